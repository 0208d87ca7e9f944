// CSmsGateway against peers that misbehave on purpose: silent, dribbling,
// resetting mid-reply, flooding garbage, hanging up at once. The client must
// give up within its shortened bounds (never through the peer's backstop),
// keep every reply text within 128 bytes, write nothing past its buffers
// (these tests also run under AddressSanitizer), and give back every sockets
// reference and descriptor.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CSmsGateway.h"
#include "FakeGateway.h"
#include "Frame.h"
#include "GatewayTestSeams.h"
#include "OpenDescriptors.h"
#include "WinsockTestSeams.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// The client's shortened bounds; every pause a peer makes to outlast them is
// far longer, so only the client's own bound can end its wait.
constexpr int kConnectBoundMs = 500;
constexpr int kIoBoundMs = 150;
constexpr int kOutlastMs = 1000;
constexpr std::size_t kReplySize = frame::kReplySize;
constexpr std::size_t kReplyTextMax = frame::kReplyTextMax;
constexpr std::size_t kGarbageSize = 4096;

constexpr const char* kLoginSendError = "Socket Send Data Error!";
constexpr const char* kLoginReceiveError = "Socket Receive Data Error!";
constexpr const char* kSendError = "socket send error!";
constexpr const char* kReceiveError = "socket receive error!";

const std::string kLoginOk = FakeAction::Status(0, "OK").bytes;

std::string Str(const CString& s) { return std::string(s.View()); }

bool IsPrefix(const std::string& prefix, const std::string& of) { return of.compare(0, prefix.size(), prefix) == 0; }

// The reply text the client reads from one receive of `bytes`: from byte 1
// to the first NUL, at most 128 bytes.
std::string TextOf(const std::string& bytes) {
  std::string text = bytes.substr(1, kReplyTextMax);
  return text.substr(0, text.find('\0'));
}

std::string Garbage(bool withNuls) {
  std::string g(kGarbageSize, '\0');
  std::mt19937 random(7);
  for (std::size_t i = 0; i < g.size(); ++i)
    g[i] = withNuls ? static_cast<char>(random()) : static_cast<char>(1 + i % 255);
  return g;
}

// Steps of the in-test gateway's script.
FakeAction Read() { return FakeAction::Of(FakeAction::ReadRequest); }
FakeAction Send(const std::string& bytes) { return {FakeAction::Reply, bytes}; }
FakeAction Hold() { return FakeAction::Of(FakeAction::Hold); }

class HostilePeer : public testing::Test {
 protected:
  void SetUp() override {
    winsock_test::Reset();
    gateway_test::Reset();
    gateway_test::SetTimeouts(kConnectBoundMs, kIoBoundMs);
    // The program holds one process-wide reference while it runs.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    m_references = winsock_test::ReferenceCount();
    m_descriptors = OpenDescriptors();
  }
  void TearDown() override {
    gateway_test::Reset();
    WSACleanup();
  }

  // A fresh in-test gateway that plays `script` on the client's connection.
  void StartPeer(std::vector<FakeAction> script) {
    m_peer = std::make_unique<FakeGateway>();
    m_peer->SetScript(std::move(script));
  }

  int Login(CSmsGateway& g, CString& reply) {
    return g.Login(kLoopback, m_peer->Port().c_str(), "acct", "pw", reply);
  }

  // Closes the client, lets the peer see it and end, and checks that nothing
  // of either is left and that no wait of the peer ran into its backstop
  // (which would mean the client held on, or kept its socket open).
  void ExpectNothingLeft(CSmsGateway& g) {
    g.Close();
    EXPECT_EQ(winsock_test::ReferenceCount(), m_references);
    EXPECT_TRUE(m_peer->WaitForOpenConnections(0, FakeGateway::kBackstopMs));
    EXPECT_FALSE(m_peer->HitBackstop());
    m_peer.reset();
    EXPECT_EQ(OpenDescriptors(), m_descriptors);
  }

  // A failed step leaves the object closed with the step's text.
  void ExpectFailed(int result, const CString& reply, const char* sendText, const char* receiveText) {
    ASSERT_TRUE(result == CSmsGateway::kSendFailed || result == CSmsGateway::kReceiveFailed) << result;
    EXPECT_EQ(Str(reply), result == CSmsGateway::kSendFailed ? sendText : receiveText);
    EXPECT_EQ(winsock_test::ReferenceCount(), m_references);
  }

  std::unique_ptr<FakeGateway> m_peer;
  int m_references = 0;
  int m_descriptors = 0;
};

// A peer that holds a request unanswered: the wait ends by the client's own
// bound, as a receive failure, and the object is closed.
struct SilentCase {
  const char* name;
  std::vector<FakeAction> script;
  int requests;  // how many requests the client makes, the last unanswered
};

TEST_F(HostilePeer, SilencesEndByTheClientsBound) {
  const SilentCase cases[] = {
      {"never reads the login", {Hold()}, 1},
      {"reads the login, never answers", {Read(), Hold()}, 1},
      {"answers the login, holds the submit", {Read(), Send(kLoginOk), Read(), Hold()}, 2},
      {"answers the login, holds the query", {Read(), Send(kLoginOk), Read(), Hold()}, 3},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartPeer(c.script);
    CSmsGateway g;
    CString reply = "stale";
    int result = Login(g, reply);
    if (c.requests == 1) {
      EXPECT_EQ(result, CSmsGateway::kReceiveFailed);
      EXPECT_EQ(Str(reply), kLoginReceiveError);
    } else {
      ASSERT_EQ(result, 0);
      result = c.requests == 2 ? g.Submit("0912345678", "m", 100, "", reply) : g.Query("0912345678", "1", reply);
      EXPECT_EQ(result, CSmsGateway::kReceiveFailed);
      EXPECT_EQ(Str(reply), kReceiveError);
    }
    EXPECT_EQ(winsock_test::ReferenceCount(), m_references);
    ExpectNothingLeft(g);
  }
}

// One byte at a time with pauses: the first receive is the whole reply, the
// text is a start of what the peer meant to send, and a pause longer than
// the bound makes the next request a receive failure rather than a hang.
TEST_F(HostilePeer, DribbledReplyIsTakenFromTheFirstReceive) {
  const std::string full = std::string("\x01", 1) + std::string(kReplyTextMax, 'd');
  StartPeer({Read(), {FakeAction::ReplyBytewise, full, kOutlastMs}});
  CSmsGateway g;
  CString reply;
  EXPECT_EQ(Login(g, reply), 1);
  EXPECT_TRUE(IsPrefix(Str(reply), TextOf(full))) << Str(reply);
  EXPECT_EQ(g.Submit("0912345678", "m", 100, "", reply), CSmsGateway::kReceiveFailed);
  EXPECT_EQ(Str(reply), kReceiveError);
  ExpectNothingLeft(g);
}

// Every reply dribbled with short pauses, as the handler's answer: each
// request returns with the first byte as status and a text within bounds,
// whatever part of the dribble its receive happened to get.
TEST_F(HostilePeer, FastDribbleNeverOverrunsTheText) {
  FakeGateway gateway;
  const std::string full = std::string("\x00", 1) + std::string(kReplySize - 1, 't');
  gateway.SetHandler([&](const RequestFrame&) { return FakeAction{FakeAction::ReplyBytewise, full, 2}; });
  const int descriptors = OpenDescriptors();
  {
    CSmsGateway g;
    CString reply;
    ASSERT_EQ(g.Login(kLoopback, gateway.Port().c_str(), "acct", "pw", reply), 0);
    EXPECT_TRUE(IsPrefix(Str(reply), TextOf(full)));
    for (int i = 0; i < 4; ++i) {
      int result = i % 2 ? g.Query("0912345678", "1", reply) : g.Submit("0912345678", "m", 100, "", reply);
      // The dribble of an earlier reply may still be arriving: the status
      // is then one of its text bytes.
      EXPECT_TRUE(result == 0 || result == 't' || result == CSmsGateway::kReceiveFailed) << result;
      EXPECT_LE(reply.View().size(), kReplyTextMax);
      if (result < 0) break;
    }
    g.Close();
  }
  EXPECT_EQ(winsock_test::ReferenceCount(), m_references);
  EXPECT_TRUE(gateway.WaitForOpenConnections(0));
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Part of a reply, then a reset: the part that arrived is the reply, and the
// next request fails and leaves the object closed.
TEST_F(HostilePeer, ResetMidReply) {
  const std::string part = std::string("\x00", 1) + std::string(60, 'p');  // no NUL: cut short
  const FakeAction pause{FakeAction::Pause, {}, 50};
  const FakeAction reset = FakeAction::Of(FakeAction::Reset);
  for (bool duringSubmit : {false, true}) {
    SCOPED_TRACE(duringSubmit ? "during the submit reply" : "during the login reply");
    if (duringSubmit)
      StartPeer({Read(), Send(kLoginOk), Read(), Send(part), pause, reset});
    else
      StartPeer({Read(), Send(part), pause, reset});
    CSmsGateway g;
    CString reply;
    ASSERT_EQ(Login(g, reply), 0);
    if (duringSubmit) {
      EXPECT_EQ(Str(reply), "OK");
      ASSERT_EQ(g.Submit("0912345678", "m", 100, "", reply), 0);
    }
    EXPECT_EQ(Str(reply), TextOf(part));
    int result = g.Query("0912345678", "1", reply);
    ExpectFailed(result, reply, kSendError, kReceiveError);
    ExpectNothingLeft(g);
  }
}

// 4 KiB of garbage, before the request is even read or as its answer: every
// receive takes exactly 129 bytes of it, each request returns the byte that
// its receive starts with, every text stays within 128 bytes, and once the
// garbage is used up the next wait ends by the bound.
TEST_F(HostilePeer, GarbageFloodIsReadInWholeReplies) {
  for (bool withNuls : {false, true}) {
    for (bool beforeRequest : {false, true}) {
      SCOPED_TRACE(std::string(withNuls ? "with NULs" : "no NULs") + (beforeRequest ? ", unasked" : ", as answer"));
      const std::string garbage = Garbage(withNuls);
      if (beforeRequest)
        StartPeer({Send(garbage), Hold()});
      else
        StartPeer({Read(), Send(garbage), Hold()});
      CSmsGateway g;
      CString reply;
      const std::string first = garbage.substr(0, kReplySize);
      EXPECT_EQ(Login(g, reply), first[0] == 0 ? 0 : 1);
      EXPECT_EQ(Str(reply), TextOf(first));  // Login hands its text back unconverted
      std::size_t offset = kReplySize;
      for (int i = 0; offset < garbage.size(); ++i, offset += kReplySize) {
        int result = i % 2 ? g.Query("0912345678", "1", reply) : g.Submit("0912345678", "m", 100, "", reply);
        ASSERT_EQ(result, static_cast<std::uint8_t>(garbage[offset])) << "at " << offset;
        EXPECT_LE(reply.View().size(), kReplyTextMax);
      }
      EXPECT_EQ(g.Submit("0912345678", "m", 100, "", reply), CSmsGateway::kReceiveFailed);
      EXPECT_EQ(Str(reply), kReceiveError);
      ExpectNothingLeft(g);
    }
  }
}

// The client's socket, caught by the sockets shim's connect hook, so that a
// test can wait until the peer's reset has landed on it before the client
// takes its next step: the order is then an event, not luck.
std::atomic<int> g_clientSocket{-1};

void CatchSocket(int fd) { g_clientSocket = fd; }

// True once the socket shows the peer's reset (an error or a hang-up);
// bounded by the peer's backstop.
bool WaitForReset(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FakeGateway::kBackstopMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLERR | POLLHUP))) return true;
  }
  return false;
}

// The peer accepts and resets while the client is still checking its connect.
void CatchSocketAndWaitForReset(int fd) {
  CatchSocket(fd);
  EXPECT_TRUE(WaitForReset(fd)) << "the peer's reset never arrived";
}

// A peer that hangs up at once, or between requests: a failure of the step
// that meets it, never a crash or a signal, and nothing held afterwards. A
// connection that was set up counts as connected even when the peer resets
// it before the client has checked its connect: the login's send meets the
// reset (kSendFailed), or its receive when the login went out first
// (kReceiveFailed); it is never reported as a failed connect.
TEST_F(HostilePeer, HangUps) {
  enum When { AnyTime, DuringConnectCheck, BeforeSubmit };
  enum Meets { SendOrReceive, SendStep, ReceiveStep };  // the step that fails
  struct HangUp {
    const char* name;
    std::vector<FakeAction> script;
    When resetLands;
    bool afterLogin;
    Meets meets;
  };
  const FakeAction close = FakeAction::Of(FakeAction::CloseWithoutReply);
  const FakeAction reset = FakeAction::Of(FakeAction::Reset);
  const HangUp cases[] = {
      {"closes on accept", {close}, AnyTime, false, ReceiveStep},
      {"resets on accept", {reset}, AnyTime, false, SendOrReceive},
      {"resets on accept, while the connect is checked", {reset}, DuringConnectCheck, false, SendStep},
      {"resets once it has read the login", {Read(), reset}, AnyTime, false, ReceiveStep},
      {"closes after answering the login", {Read(), Send(kLoginOk), close}, AnyTime, true, ReceiveStep},
      {"resets after answering the login", {Read(), Send(kLoginOk), reset}, AnyTime, true, SendOrReceive},
      {"resets after answering the login, before the submit", {Read(), Send(kLoginOk), reset}, BeforeSubmit, true,
       SendStep},
      {"resets once it has read the submit", {Read(), Send(kLoginOk), Read(), reset}, AnyTime, true, ReceiveStep},
  };
  for (const HangUp& c : cases) {
    SCOPED_TRACE(c.name);
    g_clientSocket = -1;
    winsock_test::SetConnectHook(c.resetLands == DuringConnectCheck ? CatchSocketAndWaitForReset : CatchSocket);
    StartPeer(c.script);
    CSmsGateway g;
    CString reply;
    int result = Login(g, reply);
    const char* sendText = kLoginSendError;
    const char* receiveText = kLoginReceiveError;
    if (c.afterLogin) {
      ASSERT_EQ(result, 0);
      if (c.resetLands == BeforeSubmit) {
        ASSERT_TRUE(WaitForReset(g_clientSocket)) << "the peer's reset never arrived";
      }
      result = g.Submit("0912345678", "m", 100, "", reply);
      sendText = kSendError;
      receiveText = kReceiveError;
    }
    ExpectFailed(result, reply, sendText, receiveText);
    if (c.meets == SendStep) {
      EXPECT_EQ(result, CSmsGateway::kSendFailed);
    } else if (c.meets == ReceiveStep) {
      EXPECT_EQ(result, CSmsGateway::kReceiveFailed);
    }
    if (c.afterLogin) {
      // A closed object refuses the next request without touching a socket.
      EXPECT_EQ(g.Query("0912345678", "1", reply), CSmsGateway::kSendFailed);
      EXPECT_EQ(Str(reply), kSendError);
    }
    ExpectNothingLeft(g);
  }
}

}  // namespace
