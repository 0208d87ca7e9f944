// Logins under attack against the real gateway: guesses of one name whose
// last bytes arrive together, a flood of logins from fresh addresses around
// a client that logged in before, another account logging in from 20,000
// addresses, and guesses under ever new names from a shared address.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "LoginAttacks.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDialogBound = 15s;  // the dialog gives up on a reply after this long

// One login on a connection of its own: its status, -1 for none in time.
// The connection ends with a reset, so that thousands of them leave no
// TIME_WAIT behind to hold ports other tests bind.
int Login(std::uint16_t port, const std::string& from, const std::string& name,
          const std::string& password) {
  RawClient client(port, from.c_str());
  Reply r;
  bool answered = client.Send(LoginFrame(name, password)) &&
                  client.Receive(r, kDialogBound) == RawClient::Outcome::kReply;
  client.Reset();
  return answered ? r.status : -1;
}

class LoginAttacks : public ::testing::Test {
 protected:
  void SetUp() override { AddAccount(data_.path(), "alice", "secret1"); }
  TempDir data_;
};

// Serially a name gets three checks before its wait; 64 guesses taken at the
// same moment got one per worker and more. Now the rest find the name
// waiting once the three have failed.
TEST_F(LoginAttacks, GuessesSentTogetherGetTheChecksOfSerialOnes) {
  GatewayProcess gateway(data_.path(), {"--login-backoff", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  std::vector<HeldRequest> guesses;
  for (int i = 0; i < 64; ++i) {
    guesses.push_back({"127.0.1." + std::to_string(1 + i), LoginFrame("alice", "g" + std::to_string(i))});
  }
  std::vector<int> statuses = ReleaseTogether(gateway.port(), guesses, false);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 1), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 4), 61);
  ASSERT_TRUE(gateway.ErrorsShow("logins for this account wait 60 s")) << gateway.Errors();
  EXPECT_EQ(CountLines(gateway.Errors(), " failed login from "), 3u) << gateway.Errors();
  EXPECT_EQ(Login(gateway.port(), "127.0.0.7", "alice", "secret1"), 4);
}

// 600 logins under made-up names, each from an address never seen before,
// under way at any time, took every check and every place; a client that
// logged in from its address before got 1 login in 100. Now it goes first.
TEST_F(LoginAttacks, AKnownClientLogsInThroughAFloodFromFreshAddresses) {
  constexpr int kTries = 40;
  constexpr auto kTriesBound = 90s;
  GatewayProcess gateway(data_.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  ASSERT_EQ(Login(gateway.port(), "127.0.0.1", "alice", "secret1"), 0);
  LoginFlood flood(gateway.port(), 600);
  std::this_thread::sleep_for(1s);
  int tried = 0, accepted = 0;
  for (auto end = Clock::now() + kTriesBound; tried < kTries && Clock::now() < end; ++tried) {
    accepted += Login(gateway.port(), "127.0.0.1", "alice", "secret1") == 0;
    std::this_thread::sleep_for(100ms);
  }
  LoginFlood::Counts counts = flood.Stop();
  EXPECT_EQ(tried, kTries);
  EXPECT_GE(accepted * 10, tried * 9) << accepted << " of " << tried;
  EXPECT_GT(counts.answered, 100u) << "the flood did not get through";
  EXPECT_EQ(counts.accepted, 0u);
}

// Another account logging in from 20,000 addresses filled the one table of
// known addresses and pushed out the owner's, whose name was being guessed
// at meanwhile: the owner was held by that wait from then on.
TEST_F(LoginAttacks, AnotherAccountFromManyAddressesLeavesTheOwnersKnown) {
  constexpr int kAddresses = 20000;
  constexpr int kThreads = 8;
  AddCheapAccount(data_.path(), "bob", "pw2");
  GatewayProcess gateway(data_.path(), {"--login-backoff", "300"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  ASSERT_EQ(Login(gateway.port(), "127.0.0.5", "alice", "secret1"), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Login(gateway.port(), "127.0.0.9", "alice", "g" + std::to_string(i)), 1);
  ASSERT_EQ(Login(gateway.port(), "127.0.0.6", "alice", "secret1"), 4);  // her name waits

  FreshAddresses fresh;
  std::vector<std::string> sources;
  for (int i = 0; i < kAddresses; ++i) sources.push_back(fresh.Next());
  std::atomic<int> next{0}, accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < kAddresses;) accepted += Login(gateway.port(), sources[i], "bob", "pw2") == 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, kAddresses);
  EXPECT_EQ(Login(gateway.port(), "127.0.0.5", "alice", "secret1"), 0);
  EXPECT_EQ(Login(gateway.port(), "127.0.0.6", "alice", "secret1"), 4);
}

// Guesses under a new name each time from an address that people share
// made the address wait, and its known user with it. Now she passes, while
// the guesses stay bounded, and so do guesses of her own name from there.
TEST_F(LoginAttacks, NewNamesFromASharedAddressLeaveItsKnownUserIn) {
  GatewayProcess gateway(data_.path(), {"--login-backoff", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const std::string shared = "127.0.0.1";
  ASSERT_EQ(Login(gateway.port(), shared, "alice", "secret1"), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Login(gateway.port(), shared, "n" + std::to_string(i), "x"), 1);
  EXPECT_EQ(Login(gateway.port(), shared, "n10", "x"), 4);
  for (int i = 0; i < 3; ++i) {
    RawClient client(gateway.port(), shared.c_str());
    EXPECT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0) << "login " << i;
    EXPECT_EQ(client.Ask(SubmitFrame("0912345678", "still mine")).status, 0);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(gateway.port(), shared, "alice", "g" + std::to_string(i)), 1);
  EXPECT_EQ(Login(gateway.port(), shared, "alice", "secret1"), 4);
}

}  // namespace
}  // namespace srvtest
