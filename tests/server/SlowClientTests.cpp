// Slow or stuck clients cannot hold a connection past the idle time-out: a
// frame sent a byte at a time and replies never read both end it, while
// clients that keep to the time-out, and the slow test number's own wait,
// are served as usual.
#include <cerrno>
#include <memory>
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

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Slack on top of the idle time-out before a close counts as missed.
constexpr auto kGrace = 3s;
constexpr auto kDribbleStep = 300ms;  // well inside the idle time-out
// No write progress for this long: the gateway has stopped taking requests.
constexpr auto kStallTime = 300ms;
constexpr std::size_t kFloodCap = std::size_t{512} << 20;
constexpr int kSmallReceiveBuffer = 4096;
constexpr std::size_t kFrameSize = 258;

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

// A client that sends requests as fast as they are taken and never reads a
// reply, with a small receive buffer so that replies back up soon.
class NonReader {
 public:
  explicit NonReader(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kSmallReceiveBuffer, sizeof kSmallReceiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // EINPROGRESS
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, 5000);
  }
  ~NonReader() { close(fd_); }
  NonReader(const NonReader&) = delete;
  NonReader& operator=(const NonReader&) = delete;

  enum class Flood { kStalled, kClosed, kNeverStalled };
  // Sends `frame` over and over, `limit` bytes at most.
  Flood SendUntilStalled(const std::string& frame, std::size_t limit = kFloodCap) {
    std::size_t sent = 0;
    while (sent < limit) {
      ssize_t n = send(fd_, frame.data() + sent % frame.size(), frame.size() - sent % frame.size(),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EINTR) {
        pollfd p{fd_, POLLOUT, 0};
        int ready = poll(&p, 1, static_cast<int>(kStallTime.count()));
        if (ready == 0) return Flood::kStalled;
        if (p.revents & (POLLERR | POLLHUP)) return Flood::kClosed;
      } else {
        return Flood::kClosed;
      }
    }
    return Flood::kNeverStalled;
  }

  // True when the gateway closes (or resets) the connection within `limit`;
  // nothing is read, so the replies stay where they are.
  bool WaitClosed(Clock::duration limit) {
    pollfd p{fd_, POLLRDHUP, 0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    return poll(&p, 1, static_cast<int>(ms)) > 0;
  }

 private:
  int fd_ = -1;
};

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
      {"sends a thousand requests, all read", 1000 * kFrameSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayProcess gateway(data_.path(), {"--idle-timeout", "1", "--deliver-after", "3600"});
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    NonReader stuck(gateway.port());
    // Queries before a login: each is answered at once, from memory.
    auto flood = stuck.SendUntilStalled(QueryFrame("0912345678", "1"), c.bytes);
    if (c.bytes == kFloodCap) {
      ASSERT_NE(flood, NonReader::Flood::kNeverStalled);
    }

    auto meanwhile = LoggedIn(gateway.port());
    ASSERT_TRUE(meanwhile);
    Reply submitted = meanwhile->Ask(SubmitFrame("0912345678", "meanwhile"));
    EXPECT_EQ(submitted.status, 0);

    EXPECT_TRUE(flood == NonReader::Flood::kClosed || stuck.WaitClosed(1s + kGrace))
        << "the connection was still open with its replies unread";

    auto afterwards = LoggedIn(gateway.port());
    ASSERT_TRUE(afterwards);
    EXPECT_EQ(afterwards->Ask(QueryFrame("0912345678", submitted.text)).status, 1);
  }
}

}  // namespace
}  // namespace srvtest
