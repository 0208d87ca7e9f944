// Runs the real sorvane-gateway for tests (the build's own, or the binary
// SORVANE_TEST_GATEWAY names, to try a test against another build): one-shot commands (add-account,
// list, bad command lines) and the gateway itself on 127.0.0.1, port 0, in a
// temporary data directory. Every wait is bounded and every process started
// is stopped (SIGTERM, then SIGKILL) before the helper goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace srvtest {

// A fresh directory (under /tmp unless told), removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& under = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  bool signalled = false;
  std::string out;
  std::string err;
};

// Runs the gateway binary with `args` to its end (at most `limit`), feeding
// `input` on standard input.
RunResult RunGateway(const std::vector<std::string>& args, const std::string& input = "",
                     std::chrono::seconds limit = std::chrono::seconds(30));
// As RunGateway, the binary started by `wrapper`: a program (found on PATH)
// and its arguments, which ends by running the words that follow them
// (unshare, env, sh -c '... exec "$@"' sh ...).
RunResult RunGatewayUnder(const std::vector<std::string>& wrapper,
                          const std::vector<std::string>& args, const std::string& input = "",
                          std::chrono::seconds limit = std::chrono::seconds(30));

// A loopback port free at this moment (for a URL that must name the port a
// server will take, or one where nothing listens).
std::uint16_t FreePort();

// The --store option and its value of a gateway's `options` (none: the
// store of the data directory), for a command on the same store.
std::vector<std::string> StoreOptionsOf(const std::vector<std::string>& options);

// Adds an account (name and password in UTF-8) to the data directory, or
// to the store `options` name with --store (a gateway's options, as
// WithStoreOn gives them), where a gateway on that store reads it.
void AddAccount(const std::filesystem::path& data, const std::string& name,
                const std::string& password, const std::vector<std::string>& options = {});

class GatewayProcess {
 public:
  // Where the gateway's standard output goes: a file the test reads, or a
  // pipe of the smallest size that nobody reads past the "listening on" line.
  enum class Stdout { kFile, kStalledPipe };
  // Where its standard error goes: a file the test reads (Errors()), or a
  // pipe of the smallest size that nobody ever reads.
  enum class Stderr { kFile, kStalledPipe };
  // Starts the gateway on 127.0.0.1:0 with `data` and `extra` options and
  // waits for its "listening on" line. The gateway runs in simulation
  // (--simulate) unless `extra` names its mode: --kannel, --simulate, or a
  // --config file, which then says it.
  GatewayProcess(const std::filesystem::path& data, std::vector<std::string> extra = {},
                 Stdout output = Stdout::kFile, Stderr errors = Stderr::kFile);
  ~GatewayProcess();
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  bool started() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  std::string Output() const;  // standard output so far (outbox lines)
  std::string Errors() const;  // empty with Stderr::kStalledPipe
  // Waits (at most `limit`) for `text` on standard error past its first
  // `after` bytes: the gateway's log lines are written by a thread of their
  // own, after the reply that followed them may have gone out.
  bool ErrorsShow(const std::string& text, std::size_t after = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void KillHard();  // SIGKILL, as a crash would
  // SIGTERM; the exit code, or -1 when it had to be killed.
  int Stop();

 private:
  bool ReadListeningLine();  // from the stalled pipe, within the start limit

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  TempDir logs_;
  int pipe_ = -1;          // kStalledPipe: the read end, kept open and not read
  int error_pipe_ = -1;    // Stderr::kStalledPipe: the read end, never read
  std::string piped_;      // kStalledPipe: what was read from it
};

// Starts the gateway with `data` and options that must name a port chosen
// beforehand (a report URL base naming the report port): `options(port)`
// with a port free at that moment. That port is free only until the gateway
// binds it; when the gateway could not bind its report port, the start is
// tried again with another port, a bounded number of times (a gateway that
// can never bind it still fails). The last try's gateway, started or not.
std::unique_ptr<GatewayProcess> StartOnFreePort(
    const std::filesystem::path& data,
    const std::function<std::vector<std::string>(std::uint16_t)>& options);

}  // namespace srvtest
