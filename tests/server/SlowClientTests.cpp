// Slow or stuck clients cannot hold a connection past the idle time-out: a
// frame sent a byte at a time and replies never read both end it, while
// clients that keep to the time-out, and the slow test number's own wait,
// are served as usual.
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Frame.h"
#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Slack on top of the idle time-out before a close counts as missed.
constexpr auto kGrace = 3s;
constexpr auto kDribbleStep = 300ms;  // well inside the idle time-out
// No write progress for this long: the gateway has stopped taking requests.
constexpr auto kStallTime = 300ms;
constexpr std::size_t kFloodCap = std::size_t{512} << 20;
constexpr int kSmallReceiveBuffer = 4096;  // so that unread replies back up soon

class SlowClients : public ::testing::Test {
 protected:
  void SetUp() override { AddAccount(data_.path(), "alice", "secret1"); }

  TempDir data_;
};

// Logs in on a fresh connection; the connection, or null when that failed.
std::unique_ptr<RawClient> LoggedIn(std::uint16_t port) {
  auto c = std::make_unique<RawClient>(port);
  if (c->Ask(LoginFrame("alice", "secret1")).status != 0) return nullptr;
  return c;
}

TEST_F(SlowClients, DribbledFrameIsClosedWithinTheTimeOut) {
  GatewayProcess gateway(data_.path(), {"--idle-timeout", "1"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  auto client = LoggedIn(gateway.port());
  ASSERT_TRUE(client);

  std::string frame = SubmitFrame("0912345678", "trickle");
  auto bound = Clock::now() + 1s + kGrace;
  bool closed = false;
  Reply r;
  for (std::size_t i = 0; i < frame.size() && !closed && Clock::now() < bound; ++i) {
    closed = !client->Send(frame.substr(i, 1)) ||
             client->Receive(r, kDribbleStep) == RawClient::Outcome::kClosed;
  }
  EXPECT_TRUE(closed) << "a byte every " << kDribbleStep.count() << " ms kept the connection";
}

// The time-out runs from a frame's first byte: a pause between requests and
// a frame in pieces, each shorter than it, add up to more and are fine.
TEST_F(SlowClients, FrameInPiecesAfterAPauseIsServed) {
  GatewayProcess gateway(data_.path(), {"--idle-timeout", "4"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  auto client = LoggedIn(gateway.port());
  ASSERT_TRUE(client);
  std::this_thread::sleep_for(2500ms);
  std::string frame = SubmitFrame("0912345678", "pieces");
  ASSERT_TRUE(client->Send(frame.substr(0, 1)));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(client->Ask(frame.substr(1)).status, 0);
}

// The slow number's wait is the gateway's: a time-out shorter than it does
// not end the connection, which goes on after the late reply.
TEST_F(SlowClients, SlowNumberWaitDoesNotCountAsIdle) {
  GatewayProcess gateway(data_.path(), {"--idle-timeout", "1", "--slow-reply", "3",
                                        "--deliver-after", "3600"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  auto client = LoggedIn(gateway.port());
  ASSERT_TRUE(client);
  // An ordinary submit first, for the query after the late reply.
  Reply submitted = client->Ask(SubmitFrame("0912345678", "late"));
  ASSERT_EQ(submitted.status, 0);
  ASSERT_EQ(client->Ask(SubmitFrame("0900000111", "slow")).status, 0);
  EXPECT_EQ(client->Ask(QueryFrame("0912345678", submitted.text)).status, 1);
}

// Two clients that stop reading replies: one floods until the gateway stops
// taking its requests, so that requests wait unread; one sends a thousand,
// which the gateway reads in full, so that only replies wait, in the
// gateway's send queue behind the client's full receive buffer. Either
// connection ends within the time-out, seen by the client, while another
// client is served.
TEST_F(SlowClients, RepliesNeverReadAreClosedWhileOthersAreServed) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"floods until the gateway stops reading", kFloodCap},
      {"sends a thousand requests, all read", 1000 * frame::kRequestSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayProcess gateway(data_.path(), {"--idle-timeout", "1", "--deliver-after", "3600"});
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient stuck(gateway.port(), nullptr, kSmallReceiveBuffer);
    ASSERT_TRUE(stuck.connected());
    // Queries before a login: each is answered at once, from memory.
    auto flood = stuck.SendUntilStalled(QueryFrame("0912345678", "1"), c.bytes, kStallTime);
    if (c.bytes == kFloodCap) {
      ASSERT_NE(flood, RawClient::Flood::kNeverStalled);
    }

    auto meanwhile = LoggedIn(gateway.port());
    ASSERT_TRUE(meanwhile);
    Reply submitted = meanwhile->Ask(SubmitFrame("0912345678", "meanwhile"));
    EXPECT_EQ(submitted.status, 0);

    EXPECT_TRUE(flood == RawClient::Flood::kClosed || stuck.WaitClosed(1s + kGrace))
        << "the connection was still open with its replies unread";

    auto afterwards = LoggedIn(gateway.port());
    ASSERT_TRUE(afterwards);
    EXPECT_EQ(afterwards->Ask(QueryFrame("0912345678", submitted.text)).status, 1);
  }
}

}  // namespace
}  // namespace srvtest
