// The gateway's descriptors apart from its connections: the listening
// socket, the signals as a descriptor, and the open-file limit.
#pragma once

#include <cstdint>
#include <string>

namespace gw {

// A non-blocking listening socket on `address`:`port` (port 0: any), the
// port it got in `bound`; -1 with `error` on failure.
int Listen(const std::string& address, std::uint16_t port, std::string& error,
           std::uint16_t& bound);
// SIGINT, SIGTERM and SIGHUP as readable data (blocked for every thread
// started later); SIGPIPE and SIGXFSZ ignored.
int SignalFd();
// The next signal waiting on `fd`: SIGHUP asks for a reload, the others
// for a stop.
enum class Signal { kNone, kStop, kReload };
Signal TakeSignal(int fd);
// Raises the open-file limit to what `max_connections` needs beside the
// `other_files` of the other parts (the report port, the relay's requests,
// the console), or sets it to `max_files` when that is given (above 0), to
// try running out of descriptors; false with `error` when it cannot.
bool SetFileLimit(int max_files, int max_connections, int other_files, std::string& error);

}  // namespace gw
