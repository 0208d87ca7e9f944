// The few socket calls the in-test gateway makes, one implementation per
// system: POSIX sockets (TestSocketPosix.cpp) or Windows Sockets
// (TestSocketWin32.cpp). Test code only; every call here is loopback-only or
// bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_socket {

using Handle = std::uintptr_t;
constexpr Handle kInvalid = ~Handle{0};

// Holds the sockets library for its lifetime (WSAStartup / WSACleanup on
// Windows, nothing on POSIX); throws when it cannot be started.
class Library {
 public:
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// A listener on 127.0.0.1 at an ephemeral port; kInvalid on failure.
Handle ListenLoopback(int backlog, int* port);
// kInvalid when no connection could be taken.
Handle Accept(Handle listener);
// The whole buffer, retrying short writes; false on failure. Never raises a
// signal when the peer has gone.
bool SendAll(Handle s, const char* data, std::size_t n);
// Bytes read (> 0), 0 when the peer closed, -1 on an error, -2 when the call
// should simply be tried again (interrupted, or no data after all).
long Receive(Handle s, std::uint8_t* buffer, std::size_t size);
void Close(Handle s);
// Closes with a zero linger time: a reset instead of a FIN.
void Abort(Handle s);
// Waits up to waitMs for any of the sockets to become readable (or closed);
// readable[i] tells for handles[i]. The number ready, 0 on time-out, < 0 on
// an error.
int WaitReadable(const std::vector<Handle>& handles, std::vector<bool>& readable, int waitMs);

}  // namespace test_socket
