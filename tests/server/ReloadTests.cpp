// SIGHUP reloads the running gateway and never stops it: the configuration
// file, the accounts file and the Kannel password file are read again, and
// a change that needs a restart is named.
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "Smsbox.h"
#include "store/StoreTestSeams.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends SIGHUP and waits for the reload's last line.
bool Reload(GatewayProcess& g) {
  std::size_t before = g.Errors().size();
  if (kill(g.pid(), SIGHUP) != 0) return false;
  return g.ErrorsShow("sorvane-gateway: reloaded\n", before);
}

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

TEST(Reload, KeepsThePidAndTakesWhatCanChange) {
  TempDir dir;
  const fs::path conf = dir.path() / "gateway.conf";
  Write(conf, "max-connections = 100\nlog-messages = yes\nsimulate = yes\ndeliver-after = 0\n");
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
  Write(conf, "max-connections = 200\nlog-messages = no\nsimulate = yes\ndeliver-after = 0\n");
  ASSERT_EQ(RunGateway({"remove-account", "bob", "--data", dir.path().string()}).exit_code, 0);
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  EXPECT_EQ(gateway.pid(), pid);
  EXPECT_EQ(kill(pid, 0), 0) << "stopped by SIGHUP";
  EXPECT_TRUE(gateway.ErrorsShow("max-connections changed in " + conf.string() + "; restart to apply"))
      << gateway.Errors();
  EXPECT_EQ(gateway.Errors().find("log-messages changed"), std::string::npos) << gateway.Errors();
  EXPECT_EQ(bob.Ask(SubmitFrame("0987654321", "x")).status, 9);
  ASSERT_EQ(alice.Ask(SubmitFrame("0911111111", "after")).status, 0);

  // A file that no longer reads changes nothing and stops nothing.
  Write(conf, "max-connections = 200\nlog-messages = yes\nsimulate = yes\nverbose = yes\n");
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  EXPECT_NE(gateway.Errors().find(conf.string() + ":4: unknown key 'verbose'"), std::string::npos);
  ASSERT_EQ(alice.Ask(SubmitFrame("0922222222", "still quiet")).status, 0);
  EXPECT_EQ(gateway.Stop(), 0);
  std::string out = gateway.Output();
  EXPECT_NE(out.find("0912345678"), std::string::npos) << out;
  EXPECT_EQ(out.find("0911111111"), std::string::npos) << out;  // log-messages no
  EXPECT_EQ(out.find("0922222222"), std::string::npos) << out;  // the bad file changed nothing
}

// The process whose command line names `data`; -1 when there is none.
pid_t FindGateway(const fs::path& data) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(data.string() + '\0') != std::string::npos &&
        cmdline.find("sorvane-gateway") != std::string::npos) {
      return std::stoi(name);
    }
  }
  return -1;
}

TEST(Reload, ASighupWhileStartingWaitsForTheLoop) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "secret1");
  { GatewayProcess first(dir.path()); }  // makes the store
  // A connection that holds the store exclusively keeps the start waiting.
  store_test::HeldLock lock(dir.path() / "messages.db", store_test::HeldLock::Kind::kExclusive);
  ASSERT_TRUE(lock.held());
  std::unique_ptr<GatewayProcess> gateway;
  std::thread start([&] { gateway = std::make_unique<GatewayProcess>(dir.path()); });
  pid_t pid = -1;
  auto end = std::chrono::steady_clock::now() + 5s;
  while ((pid = FindGateway(dir.path())) < 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);  // well into its start
  if (pid > 0) kill(pid, SIGHUP);
  std::this_thread::sleep_for(300ms);
  lock.Release();
  start.join();
  ASSERT_GT(pid, 0) << "the gateway was not found";
  ASSERT_TRUE(gateway->started()) << "ended by SIGHUP while starting: " << gateway->Errors();
  EXPECT_TRUE(gateway->ErrorsShow("sorvane-gateway: reloaded\n")) << gateway->Errors();
  EXPECT_EQ(RawClient(gateway->port()).Ask(LoginFrame("alice", "secret1")).status, 0);
}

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

// A broken accounts file at a reload keeps the accounts in force, as a
// broken configuration or password file keeps the settings: logins and open
// sessions go on, and the log says so. Once it reads again, it counts.
TEST(Reload, KeepsTheAccountsInForceForABrokenAccountsFile) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "secret1");
  AddAccount(dir.path(), "bob", "secret2");
  const fs::path accounts = dir.path() / "accounts";
  std::ifstream in(accounts);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GatewayProcess gateway(dir.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient bob(gateway.port());
  ASSERT_EQ(bob.Ask(LoginFrame("bob", "secret2")).status, 0);

  // Replaced in one step, as an editor saves it.
  auto replace = [&](const std::string& text) {
    Write(dir.path() / "edited", text);
    fs::rename(dir.path() / "edited", accounts);
  };
  replace(good + "carol-without-a-hash\n");
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  EXPECT_TRUE(gateway.ErrorsShow("the 2 account(s) read before stay in force until it is fixed"))
      << gateway.Errors();
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "secret1")).status, 0);
  EXPECT_EQ(bob.Ask(SubmitFrame("0912345678", "still in")).status, 0);

  // Fixed, without bob: his session ends, alice's logins go on.
  std::string without_bob;
  for (std::size_t at = 0, end; (end = good.find('\n', at)) != std::string::npos; at = end + 1) {
    if (good.compare(at, 4, "bob\t") != 0) without_bob += good.substr(at, end - at + 1);
  }
  replace(without_bob);
  ASSERT_TRUE(Reload(gateway)) << gateway.Errors();
  EXPECT_EQ(bob.Ask(SubmitFrame("0912345678", "out")).status, 9);
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "secret1")).status, 0);
}

}  // namespace
}  // namespace srvtest
