// SIGHUP reloads the running gateway and never stops it: the configuration
// file, the accounts file and the Kannel password file are read again, and
// a change that needs a restart is named.
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits up to 10 s for `text` to appear in the gateway's standard error,
// counting from `after` bytes in.
bool ErrorsShow(const GatewayProcess& g, const std::string& text, std::size_t after = 0) {
  auto end = std::chrono::steady_clock::now() + 10s;
  do {
    std::string err = g.Errors();
    if (err.size() > after && err.find(text, after) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Sends SIGHUP and waits for the reload's last line.
bool Reload(GatewayProcess& g) {
  std::size_t before = g.Errors().size();
  if (kill(g.pid(), SIGHUP) != 0) return false;
  return ErrorsShow(g, "sorvane-gateway: reloaded\n", before);
}

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

TEST(Reload, KeepsThePidAndTakesWhatCanChange) {
  TempDir dir;
  const fs::path conf = dir.path() / "gateway.conf";
  Write(conf, "max-connections = 100\nlog-messages = yes\ndeliver-after = 0\n");
  AddAccount(dir.path(), "alice", "secret1");
  AddAccount(dir.path(), "bob", "secret2");
  GatewayProcess gateway(dir.path(), {"--config", conf.string()});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const pid_t pid = gateway.pid();
  RawClient alice(gateway.port());
  RawClient bob(gateway.port());
  ASSERT_EQ(alice.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_EQ(bob.Ask(LoginFrame("bob", "secret2")).status, 0);
  ASSERT_EQ(alice.Ask(SubmitFrame("0912345678", "before")).status, 0);

  // A restart-needing change is named; log-messages takes effect; bob's
  // removal ends his open session at once, without a login in between.
  Write(conf, "max-connections = 200\nlog-messages = no\ndeliver-after = 0\n");
  ASSERT_EQ(RunGateway({"remove-account", "bob", "--data", dir.path().string()}).exit_code, 0);
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  EXPECT_EQ(gateway.pid(), pid);
  EXPECT_EQ(kill(pid, 0), 0) << "stopped by SIGHUP";
  EXPECT_TRUE(ErrorsShow(gateway, "max-connections changed in " + conf.string() + "; restart to apply"))
      << gateway.Errors();
  EXPECT_EQ(gateway.Errors().find("log-messages changed"), std::string::npos) << gateway.Errors();
  EXPECT_EQ(bob.Ask(SubmitFrame("0987654321", "x")).status, 9);
  ASSERT_EQ(alice.Ask(SubmitFrame("0911111111", "after")).status, 0);

  // A file that no longer reads changes nothing and stops nothing.
  Write(conf, "max-connections = 200\nlog-messages = yes\nverbose = yes\n");
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  EXPECT_NE(gateway.Errors().find(conf.string() + ":3: unknown key 'verbose'"), std::string::npos);
  ASSERT_EQ(alice.Ask(SubmitFrame("0922222222", "still quiet")).status, 0);
  EXPECT_EQ(gateway.Stop(), 0);
  std::string out = gateway.Output();
  EXPECT_NE(out.find("0912345678"), std::string::npos) << out;
  EXPECT_EQ(out.find("0911111111"), std::string::npos) << out;  // log-messages no
  EXPECT_EQ(out.find("0922222222"), std::string::npos) << out;  // the bad file changed nothing
}

// A loopback stand-in for smsbox's sendsms: answers "0: Accepted" and keeps
// each request line.
class Smsbox {
 public:
  Smsbox() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Smsbox() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/sendsms"; }
  std::string Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool WaitFor(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (Requests().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_ += request.substr(0, request.find("\r\n")) + "\n";
      }
      const char reply[] = "HTTP/1.0 202 Accepted\r\nContent-Length: 24\r\n\r\n0: Accepted for delivery";
      send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string requests_;
  std::thread thread_;
};

TEST(Reload, TakesANewKannelPasswordAndKeepsTheOldOneForABadFile) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path password = dir.path() / "kannel-password";
  Write(password, "first-pw\n");
  fs::permissions(password, fs::perms(0600));
  AddAccount(data, "alice", "secret1");
  Smsbox smsbox;
  GatewayProcess gateway(data, {"--kannel", smsbox.url(), "--kannel-user", "office",
                                "--kannel-password-file", password.string(), "--dlr-listen",
                                "127.0.0.1:0"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_EQ(client.Ask(SubmitFrame("0912345678", "one")).status, 0);
  ASSERT_TRUE(smsbox.WaitFor("password=first-pw")) << smsbox.Requests();

  Write(password, "second-pw\n");
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  ASSERT_EQ(client.Ask(SubmitFrame("0912345678", "two")).status, 0);
  ASSERT_TRUE(smsbox.WaitFor("password=second-pw")) << smsbox.Requests();

  // Made readable by others: refused in the log, the password in force stays.
  Write(password, "third-pw\n");
  fs::permissions(password, fs::perms(0644));
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  EXPECT_NE(gateway.Errors().find("can be read or written by others"), std::string::npos)
      << gateway.Errors();
  EXPECT_NE(gateway.Errors().find("; the Kannel password stays as it was"), std::string::npos);
  ASSERT_EQ(client.Ask(SubmitFrame("0912345678", "three")).status, 0);
  ASSERT_TRUE(smsbox.WaitFor("text=three")) << smsbox.Requests();
  std::string requests = smsbox.Requests();
  EXPECT_EQ(requests.find("third-pw"), std::string::npos) << requests;
  auto third = requests.rfind('\n', requests.find("text=three")) + 1;
  std::string third_line = requests.substr(third, requests.find('\n', third) - third);
  EXPECT_NE(third_line.find("password=second-pw"), std::string::npos) << third_line;
  EXPECT_EQ(gateway.Stop(), 0);
  EXPECT_EQ((gateway.Output() + gateway.Errors()).find("-pw"), std::string::npos);
}

}  // namespace
}  // namespace srvtest
