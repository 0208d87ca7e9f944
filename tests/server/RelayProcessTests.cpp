// The relay mode of the real gateway against a stand-in for Kannel's sendsms
// interface on loopback: what a failing machine or a hostile local client
// would find (core dumps, the report port under slow clients, the report
// URL Kannel is given).
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

// Characters that the sendsms query percent-encodes, so that the plain and
// the encoded form differ and both can be looked for.
constexpr const char* kKannelPassword = "Kp!7f3#q9Zx-relay";
constexpr const char* kKannelPasswordEncoded = "Kp%217f3%23q9Zx-relay";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Kannel's sendsms interface as far as the relay sees it: every request is
// answered "202 0: Accepted for delivery" and its request line kept.
class FakeSendsms {
 public:
  FakeSendsms() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeSendsms() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/sendsms"; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buffer[4096];
      auto end = std::chrono::steady_clock::now() + 5s;
      while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 100) <= 0) continue;
        ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string answer =
          "HTTP/1.1 202 Accepted\r\nContent-Type: text/plain\r\nContent-Length: 27\r\n"
          "Connection: close\r\n\r\n0: Accepted for delivery\r\n\r\n";
      send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A data directory with one account and the Kannel password file.
struct RelayData {
  TempDir dir;
  std::filesystem::path password_file = dir.path() / "kannel-password";
  std::filesystem::path data = dir.path() / "data";

  RelayData() {
    std::ofstream(password_file) << kKannelPassword << "\n";
    std::filesystem::permissions(password_file, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
    AddAccount(data, "alice", "secret1");
  }
  std::vector<std::string> Options(const std::string& kannel_url,
                                   std::vector<std::string> extra = {}) const {
    std::vector<std::string> o{"--kannel", kannel_url, "--kannel-user", "office",
                               "--kannel-password-file", password_file.string(),
                               "--dlr-listen", "127.0.0.1:0"};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }
};

// Logs in, sends one message and waits until the gateway has printed that
// Kannel accepted it.
bool SendOneThroughKannel(GatewayProcess& gateway) {
  RawClient client(gateway.port());
  if (client.Ask(LoginFrame("alice", "secret1")).status != 0) return false;
  if (client.Ask(SubmitFrame("0912345678", "hello")).status != 0) return false;
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (gateway.Output().find(" accepted by Kannel") != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The value columns of one line of /proc/PID/limits.
std::string LimitLine(pid_t pid, const std::string& name) {
  std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
  auto at = limits.find(name);
  if (at == std::string::npos) return "";
  return limits.substr(at, limits.find('\n', at) - at);
}

// Sets RLIMIT_CORE as `ulimit -c unlimited` would for the processes started
// while it lives, and puts the old limit back.
class UnlimitedCores {
 public:
  UnlimitedCores() {
    getrlimit(RLIMIT_CORE, &saved_);
    rlimit all{saved_.rlim_max, saved_.rlim_max};
    setrlimit(RLIMIT_CORE, &all);
  }
  ~UnlimitedCores() { setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

// The core file limit of the running gateway is zero, whatever it started
// with.
TEST(RelayCoreDumps, AreOffAtStart) {
  FakeSendsms kannel;
  RelayData data;
  UnlimitedCores unlimited;
  GatewayProcess gateway(data.data, data.Options(kannel.Url()));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  std::string line = LimitLine(gateway.pid(), "Max core file size");
  EXPECT_NE(line.find(" 0 "), std::string::npos) << line;
  EXPECT_EQ(line.find("unlimited"), std::string::npos) << line;
}

// As root would see it with gdb: the gateway is not dumpable, and a dump
// taken anyway (gcore honours MADV_DONTDUMP as the kernel does) holds the
// Kannel password in neither form, also after a message went to Kannel.
TEST(RelayCoreDumps, HoldNoKannelPassword) {
  if (std::system("command -v gdb > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gdb";
  FakeSendsms kannel;
  RelayData data;
  GatewayProcess gateway(data.data, data.Options(kannel.Url()));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  ASSERT_TRUE(SendOneThroughKannel(gateway)) << gateway.Output() << gateway.Errors();
  ASSERT_FALSE(kannel.Requests().empty());
  ASSERT_NE(kannel.Requests()[0].find(kKannelPasswordEncoded), std::string::npos)
      << "the password went to Kannel";

  auto core = data.dir.path() / "core";
  auto said = data.dir.path() / "gdb.out";
  std::string command = "timeout 120 gdb -nx -batch -p " + std::to_string(gateway.pid()) +
                        " -ex 'print (int)prctl(3, 0, 0, 0, 0)' -ex 'gcore " + core.string() +
                        "' > " + said.string() + " 2>&1";
  std::system(command.c_str());
  std::string gdb = ReadFile(said);
  if (gdb.find("ptrace") != std::string::npos && !std::filesystem::exists(core)) {
    GTEST_SKIP() << "gdb may not attach here: " << gdb;
  }
  EXPECT_NE(gdb.find("$1 = 0"), std::string::npos) << "PR_GET_DUMPABLE: " << gdb;
  std::string dump = ReadFile(core);
  ASSERT_GT(dump.size(), 0u) << gdb;
  EXPECT_EQ(dump.find(kKannelPassword), std::string::npos);
  EXPECT_EQ(dump.find(kKannelPasswordEncoded), std::string::npos);
}

}  // namespace
}  // namespace srvtest
