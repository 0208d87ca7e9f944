/*
 * Starts the gateway binary as a child process, its standard streams on files in a temporary
 * directory or on pipes, and learns what it did from those streams and its exit status. One-shot
 * commands wait for the end and return both outputs; a GatewayProcess waits for the "listening on"
 * line and takes its port from there. pid_ is non-negative just while a child is left to reap, so
 * stopping or killing twice does not signal a process id that is no longer ours.
 */
#include "GatewayProcess.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace srvtest {
namespace {

using namespace std::chrono_literals;
constexpr auto kStartLimit = 15s;
constexpr auto kStopLimit = 10s;
constexpr auto kPollStep = 10ms;
constexpr const char* kListening = "listening on ";
constexpr int kSmallestPipe = 4096;  // one page
// Starts tried with a fresh port when the one chosen was taken before the
// gateway bound it; a gateway that fails for another reason fails at once.
constexpr int kPortTries = 5;
// Searched for in the gateway's standard error by StartOnFreePort; it has to match the gateway's
// own wording, or a taken port is not tried again.
constexpr const char* kReportPortTaken = "cannot take delivery reports on ";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The binary under test: the build's own unless SORVANE_TEST_GATEWAY names
// another (an older build, to see a test fail against it).
std::string GatewayExe() {
  const char* other = std::getenv("SORVANE_TEST_GATEWAY");
  // A variable set to nothing counts as not set.
  return other && *other ? other : SORVANE_GATEWAY_EXE;
}

// Starts the binary (under `wrapper`, when given) with stdin, stdout and
// stderr on the given files (or stdout on `out_fd`, stderr on `err_fd`).
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err, int out_fd = -1,
            int err_fd = -1, const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> all = wrapper;
  all.push_back(GatewayExe());
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, so it must be complete before they are taken: a
  // later push_back could move the strings. With a wrapper, argv[0] is the wrapper's program and
  // the gateway's path is one of its arguments.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (out_fd >= 0) {
    // The duplicate on descriptor 1 does not carry close-on-exec, so a pipe end opened with
    // O_CLOEXEC reaches the gateway as its standard output and under no other number.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  // posix_spawnp returns its error and may leave pid unspecified then, so -1 is set again for the
  // callers' check.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` up to `limit`; true with `status` when it ended.
bool WaitFor(pid_t pid, std::chrono::steady_clock::duration limit, int& status) {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(kPollStep);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Whether the options say the gateway's mode themselves (a --simulate=no
// too, or a configuration file that may set it).
bool NamesMode(const std::vector<std::string>& options) {
  for (const auto& o : options) {
    for (const char* mode : {"--kannel", "--simulate", "--config"}) {
      // The "=" keeps longer names out: "--simulate=no" matches, "--simulated" does not.
      if (o == mode || o.starts_with(std::string(mode) + "=")) return true;
    }
  }
  return false;
}

// An end by signal has no exit code and gives -1.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The -1 returned stands in for the exit code, which lets Stop pass it straight on.
int KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);  // SIGKILL cannot be ignored: this returns at once
  return -1;
}

}  // namespace

TempDir::TempDir(const std::filesystem::path& under) {
  // mkdtemp writes the chosen name over the X's in place. When it fails path_ stays empty, and the
  // destructor then removes nothing.
  std::string pattern = (under / "sorvane-server-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

RunResult RunGateway(const std::vector<std::string>& args, const std::string& input,
                     std::chrono::seconds limit) {
  return RunGatewayUnder({}, args, input, limit);
}

RunResult RunGatewayUnder(const std::vector<std::string>& wrapper,
                          const std::vector<std::string>& args, const std::string& input,
                          std::chrono::seconds limit) {
  TempDir io;
  // The unnamed stream is closed at the end of this statement, so the input is all in the file
  // before the child opens it. With files on both sides, a child with much output does not block
  // while nobody reads.
  std::ofstream(io.path() / "in", std::ios::binary) << input;
  RunResult r;
  pid_t pid = Spawn(args, io.path() / "in", io.path() / "out", io.path() / "err", -1, -1, wrapper);
  if (pid < 0) return r;
  int status = 0;
  if (WaitFor(pid, limit, status)) {
    r.exit_code = ExitCode(status);
    r.signalled = WIFSIGNALED(status);
  } else {
    KillAndReap(pid);
    // A timeout is reported like a death by signal, exit_code staying -1; what the process wrote
    // until then is still returned.
    r.signalled = true;
  }
  r.out = ReadFile(io.path() / "out");
  r.err = ReadFile(io.path() / "err");
  return r;
}

std::uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed address makes the kernel choose a free port, which getsockname reads
  // back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::unique_ptr<GatewayProcess> StartOnFreePort(
    const std::filesystem::path& data,
    const std::function<std::vector<std::string>(std::uint16_t)>& options) {
  std::unique_ptr<GatewayProcess> gateway;
  for (int i = 0; i < kPortTries; ++i) {
    const std::uint16_t port = FreePort();
    gateway = std::make_unique<GatewayProcess>(data, options(port));
    // Only a report port taken by someone else is worth another round; success or a different
    // failure ends the loop with this gateway.
    if (gateway->started() || gateway->Errors().find(kReportPortTaken) == std::string::npos) break;
  }
  return gateway;
}

std::vector<std::string> StoreOptionsOf(const std::vector<std::string>& options) {
  std::vector<std::string> store;
  // Written as i + 1 < size, the test holds for an empty list and passes over a last --store with
  // no value. A later --store replaces an earlier one.
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == "--store") store = {"--store", options[i + 1]};
  }
  return store;
}

void AddAccount(const std::filesystem::path& data, const std::string& name,
                const std::string& password, const std::vector<std::string>& options) {
  std::vector<std::string> args{"add-account", name, "--data", data.string()};
  const std::vector<std::string> store = StoreOptionsOf(options);
  args.insert(args.end(), store.begin(), store.end());
  RunGateway(args, password + "\n");
}

GatewayProcess::GatewayProcess(const std::filesystem::path& data, std::vector<std::string> extra,
                               Stdout output, Stderr errors) {
  // Spawn opens standard input without creating it, so the empty file must exist first.
  std::ofstream(logs_.path() / "in").flush();
  std::vector<std::string> args{"--data", data.string(), "--listen", "127.0.0.1:0"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!NamesMode(extra)) args.push_back("--simulate");
  int err_fd = -1;
  if (errors == Stderr::kStalledPipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    // With so small a buffer, a few dozen log lines are enough to fill the pipe.
    fcntl(ends[0], F_SETPIPE_SZ, kSmallestPipe);
    error_pipe_ = ends[0];
    err_fd = ends[1];
  }
  if (output == Stdout::kStalledPipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      if (err_fd >= 0) close(err_fd);
      return;
    }
    fcntl(ends[0], F_SETPIPE_SZ, kSmallestPipe);
    pid_ = Spawn(args, logs_.path() / "in", logs_.path() / "out", logs_.path() / "err", ends[1],
                 err_fd);
    // The parent's copy of the write end has to go: while it is open, a gateway that died would
    // not show as end of file, and ReadListeningLine would wait out the whole start limit.
    close(ends[1]);
    if (err_fd >= 0) close(err_fd);
    pipe_ = ends[0];
    if (pid_ >= 0 && !ReadListeningLine()) Stop();
    return;
  }
  pid_ = Spawn(args, logs_.path() / "in", logs_.path() / "out", logs_.path() / "err", -1, err_fd);
  if (err_fd >= 0) close(err_fd);
  if (pid_ < 0) return;
  auto end = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < end) {
    std::string out = Output();
    auto at = out.find(kListening);
    auto eol = out.find('\n', at);
    if (at != std::string::npos && eol != std::string::npos) {
      std::string address = out.substr(at, eol - at);
      port_ = static_cast<std::uint16_t>(std::atoi(address.substr(address.rfind(':') + 1).c_str()));
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up: see Errors()
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

bool GatewayProcess::ReadListeningLine() {
  auto end = std::chrono::steady_clock::now() + kStartLimit;
  while (piped_.find('\n') == std::string::npos) {
    // The time left is worked out anew for each byte, so the whole line shares one limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{pipe_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char c;
    if (read(pipe_, &c, 1) != 1) return false;  // one byte at a time: nothing past the line
    piped_ += c;
  }
  auto at = piped_.find(kListening);
  if (at == std::string::npos) return false;
  port_ = static_cast<std::uint16_t>(std::atoi(piped_.substr(piped_.rfind(':') + 1).c_str()));
  return true;
}

GatewayProcess::~GatewayProcess() {
  // The gateway ends before the read ends are closed; otherwise a write during its shutdown would
  // meet a pipe without a reader and could raise SIGPIPE.
  Stop();
  if (pipe_ >= 0) close(pipe_);
  if (error_pipe_ >= 0) close(error_pipe_);
}

std::string GatewayProcess::Output() const {
  return pipe_ >= 0 ? piped_ : ReadFile(logs_.path() / "out");
}
std::string GatewayProcess::Errors() const {
  return error_pipe_ >= 0 ? std::string() : ReadFile(logs_.path() / "err");
}

bool GatewayProcess::ErrorsShow(const std::string& text, std::size_t after,
                                std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    std::string err = Errors();
    // A match has to begin at or past `after`; passing the size of an earlier Errors() leaves out
    // what was logged before.
    if (err.size() > after && err.find(text, after) != std::string::npos) return true;
    std::this_thread::sleep_for(kPollStep);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void GatewayProcess::KillHard() {
  if (pid_ < 0) return;
  KillAndReap(pid_);
  pid_ = -1;
}

int GatewayProcess::Stop() {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // A gateway that SIGTERM itself kills also gives -1, by way of ExitCode; 0 or more means it
  // exited by itself within the stop limit.
  int code = WaitFor(pid_, kStopLimit, status) ? ExitCode(status) : KillAndReap(pid_);
  pid_ = -1;
  return code;
}

}  // namespace srvtest
