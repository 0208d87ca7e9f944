// Many clients at once are all answered correctly while one connection sits
// silent in the middle of a frame and one waits for the slow test number;
// and the connection cap and the idle time-out hold.
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 32;
constexpr int kSubmitsPerClient = 6;
// The bound of any one reply. Logins queue for the gateway's few Argon2id
// threads, so on a loaded machine the last of 34 can take many seconds; the
// bound, and the gateway's login deadline, leave room for that. That the
// gateway waits for neither the silent nor the slow connection is shown by
// order, not by time: those two are still pending once every client is
// done, and their own time-outs are set far beyond the test.
constexpr auto kReplyLimit = 60s;

struct ClientResult {
  bool ok = true;
  std::string failure;
  std::vector<std::string> references;
};

void Fail(ClientResult& r, const std::string& what) {
  if (r.ok) r.failure = what;
  r.ok = false;
}

// Login, six submits, then a query of each: every reply must be the right one.
ClientResult RunClient(std::uint16_t port, int who) {
  ClientResult result;
  RawClient client(port);
  Reply r;
  if (!client.Send(LoginFrame("alice", "secret1")) ||
      client.Receive(r, kReplyLimit) != RawClient::Outcome::kReply || r.status != 0) {
    Fail(result, "login");
    return result;
  }
  std::vector<std::string> numbers;
  for (int i = 0; i < kSubmitsPerClient; ++i) {
    numbers.push_back("09" + std::to_string(20000000 + who * 100 + i));
    if (!client.Send(SubmitFrame(numbers.back(), "client " + std::to_string(who))) ||
        client.Receive(r, kReplyLimit) != RawClient::Outcome::kReply || r.status != 0) {
      Fail(result, "submit " + std::to_string(i));
      return result;
    }
    result.references.push_back(r.text);
  }
  for (int i = 0; i < kSubmitsPerClient; ++i) {
    if (!client.Send(QueryFrame(numbers[i], result.references[i])) ||
        client.Receive(r, kReplyLimit) != RawClient::Outcome::kReply || r.status != 1) {
      Fail(result, "query " + std::to_string(i));
    }
  }
  return result;
}

TEST(Concurrency, ManyClientsWhileOthersStall) {
  TempDir data;
  AddAccount(data.path(), "alice", "secret1");
  GatewayProcess gateway(data.path(),
                         {"--deliver-after", "3600", "--slow-reply", "3600", "--idle-timeout", "3600",
                          "--login-deadline", "3600"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();

  RawClient silent(gateway.port());
  ASSERT_TRUE(silent.Send(LoginFrame("alice", "secret1").substr(0, 100)));
  RawClient slow(gateway.port());
  ASSERT_EQ(slow.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_TRUE(slow.Send(SubmitFrame("0900000111", "slow one")));

  std::vector<ClientResult> results(kClients);
  std::vector<std::thread> threads;
  for (int who = 0; who < kClients; ++who) {
    threads.emplace_back([&, who] { results[who] = RunClient(gateway.port(), who); });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> references;
  for (int who = 0; who < kClients; ++who) {
    EXPECT_TRUE(results[who].ok) << "client " << who << ": " << results[who].failure;
    references.insert(results[who].references.begin(), results[who].references.end());
  }
  EXPECT_EQ(references.size(), static_cast<std::size_t>(kClients * kSubmitsPerClient));
  Reply none;
  EXPECT_EQ(silent.Receive(none, 0ms), RawClient::Outcome::kTimeout);
  EXPECT_EQ(slow.Receive(none, 0ms), RawClient::Outcome::kTimeout);
  EXPECT_EQ(gateway.Stop(), 0);  // stops cleanly with those two still open
}

TEST(Concurrency, ConnectionsOverTheCapAreClosed) {
  TempDir data;
  AddAccount(data.path(), "alice", "secret1");
  GatewayProcess gateway(data.path(), {"--max-connections", "2"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient first(gateway.port()), second(gateway.port());
  ASSERT_EQ(first.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_EQ(second.Ask(LoginFrame("alice", "secret1")).status, 0);

  RawClient third(gateway.port());
  third.Send(LoginFrame("alice", "secret1"));
  Reply r;
  EXPECT_EQ(third.Receive(r), RawClient::Outcome::kClosed);

  first.Close();
  // The freed place is taken again once the gateway has seen the close.
  bool admitted = false;
  for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
    RawClient again(gateway.port());
    admitted = again.Ask(LoginFrame("alice", "secret1")).status == 0;
    if (!admitted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(admitted);
}

TEST(Concurrency, IdleConnectionIsClosed) {
  TempDir data;
  AddAccount(data.path(), "alice", "secret1");
  GatewayProcess gateway(data.path(), {"--idle-timeout", "0.5"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient idle(gateway.port());
  ASSERT_EQ(idle.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_TRUE(idle.Send(std::string(10, '\0')));  // a frame begun, never finished
  Reply r;
  EXPECT_EQ(idle.Receive(r), RawClient::Outcome::kClosed);
}

}  // namespace
}  // namespace srvtest
