// CSmsGateway against the in-test gateway on loopback: results, reply texts,
// the bytes on the wire, and that every connection and sockets reference is
// given back.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CSmsGateway.h"
#include "FakeGateway.h"
#include "Frame.h"
#include "GatewayEndpoint.h"
#include "GatewayTestSeams.h"
#include "OpenDescriptors.h"
#include "WinsockTestSeams.h"

namespace {

// Drives Login, Submit, Query and Close over real loopback connections to a FakeGateway, whose
// handler picks the answer to each request. Tests compare the returned number and the reply text,
// then use ExpectClosed to check that the client let go of its socket and its sockets reference.
// The failure switches, time-outs and counters behind winsock_test and gateway_test are shared by
// the whole process, so the fixture resets them before and after a test. Reference checks are
// relative to the baseline taken in SetUp. A client must log in before it can submit or query.
constexpr const char* kLoopback = "127.0.0.1";
constexpr int kShortWaitMs = 200;  // shortened bounds for the waits that give up

// Results and texts of the client.
constexpr const char* kStartupError = "Initialize the Winsock Error!";
constexpr const char* kSocketError = "Socket Create Error!";
constexpr const char* kConnectError = "Socket Connect Error!";
constexpr const char* kLoginSendError = "Socket Send Data Error!";
constexpr const char* kLoginReceiveError = "Socket Receive Data Error!";
// Submit and Query share these texts, while Login has its own. As the result codes are the same
// for both, only the text tells a failed login from a failed request.
constexpr const char* kSendError = "socket send error!";
constexpr const char* kReceiveError = "socket receive error!";

// Copies the bytes without any conversion, so expected values in these tests are raw Big5 bytes,
// not UTF-8.
std::string Str(const CString& s) { return std::string(s.View()); }

FakeAction Answer(FakeAction::Kind kind) { return FakeAction::Of(kind); }

class GatewayClient : public testing::Test {
 protected:
  void SetUp() override {
    // A startup failure left switched on would make the WSAStartup below fail, so the reset has to
    // come first.
    winsock_test::Reset();
    gateway_test::Reset();
    // The program holds one process-wide reference while it runs.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    // Read after the fixture's own start, so that a closed client is back at exactly this count
    // and an open one is one above it.
    m_baseline = winsock_test::ReferenceCount();
  }
  void TearDown() override {
    winsock_test::Reset();
    gateway_test::Reset();
    WSACleanup();
  }

  int Login(CSmsGateway& g, CString& reply, const CString& account = "acct", const CString& password = "pw") {
    return g.Login(kLoopback, m_gateway.Port().c_str(), account, password, reply);
  }

  // Answers requests of one kind as `action` says and the rest as usual.
  void AnswerKind(int kind, FakeAction action) {
    // Captured by value, because the handler is kept and called after this function has returned.
    // Kinds are 0 for login, 1 for submit and 2 for query; the usual "1" serves as a message
    // reference.
    m_gateway.SetHandler([kind, action](const RequestFrame& f) {
      if (fake_frame::Kind(f) == kind) return action;
      if (fake_frame::Kind(f) == 0) return FakeAction::Status(0, "OK");
      return FakeAction::Status(0, "1");
    });
  }

  bool IsOpen() const { return winsock_test::ReferenceCount() == m_baseline + 1; }

  // Closed: no reference held; Close (twice) makes no socket call and gives
  // nothing back; the gateway sees the connection gone.
  void ExpectClosed(CSmsGateway& g) {
    // Call this after Close or after a failed call, and with no other client connected: the last
    // check below wants the gateway to have no open connection at all.
    EXPECT_EQ(winsock_test::ReferenceCount(), m_baseline);
    int calls = winsock_test::CloseSocketCalls();
    g.Close();
    g.Close();
    EXPECT_EQ(winsock_test::CloseSocketCalls(), calls);
    EXPECT_EQ(winsock_test::ReferenceCount(), m_baseline);
    // The gateway notices the end of a connection some time after the client closes it, so this
    // waits instead of reading the count once.
    EXPECT_TRUE(m_gateway.WaitForOpenConnections(0));
  }

  FakeGateway m_gateway;
  int m_baseline = 0;
};

// Login reduces the status byte to 0 or 1, so 255 gives 1, whereas Submit and Query hand the byte
// back as it is.
struct LoginCase {
  std::uint8_t status;
  int result;
};

TEST_F(GatewayClient, LoginResultFollowsTheStatusByteAndStaysOpen) {
  for (LoginCase c : {LoginCase{0, 0}, LoginCase{1, 1}, LoginCase{255, 1}}) {
    // Capturing the loop variable by reference works because the client is closed before the round
    // ends and the next round sets a new handler before its login.
    m_gateway.SetHandler([&](const RequestFrame&) { return FakeAction::Status(c.status, "verdict"); });
    CSmsGateway g;
    // The old text shows that Login replaces the reply instead of adding to it or leaving it.
    CString reply = "stale";
    EXPECT_EQ(Login(g, reply), c.result) << int(c.status);
    EXPECT_EQ(Str(reply), "verdict");
    // A refused login still leaves the connection open, so the caller has to close it whatever the
    // status was.
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(m_gateway.OpenConnections(), 1);
    g.Close();
    ExpectClosed(g);
  }
}

TEST_F(GatewayClient, SubmitAndQueryReturnTheStatusByteUnsigned) {
  // 200 and 255 are the telling values: read as a signed char they would come back as -56 and -1.
  for (std::uint8_t status : {0, 1, 200, 255}) {
    m_gateway.SetHandler([&](const RequestFrame& f) {
      return fake_frame::Kind(f) == 0 ? FakeAction::Status(0, "OK") : FakeAction::Status(status, "ref-42");
    });
    CSmsGateway g;
    CString reply;
    ASSERT_EQ(Login(g, reply), 0);
    EXPECT_EQ(g.Submit("0912345678", "hello", 100, "", reply), status);
    EXPECT_EQ(Str(reply), "ref-42");
    EXPECT_EQ(g.Query("0912345678", "ref-42", reply), status);
    EXPECT_EQ(Str(reply), "ref-42");
    EXPECT_TRUE(IsOpen());
    g.Close();
    ExpectClosed(g);
  }
}

// The recording peer keeps every byte: three requests are exactly three
// whole request frames laid out by hand here.
TEST_F(GatewayClient, WireBytesOfALoginASubmitAndAQuery) {
  CSmsGateway g;
  CString reply;
  ASSERT_EQ(Login(g, reply, "acct0001", "pass0001"), 0);
  ASSERT_EQ(g.Submit("0912345678", "abc", 100, "", reply), 0);
  // reply is both the reference going in and the text coming out, so the request must be built
  // from it before the answer overwrites it.
  ASSERT_EQ(g.Query("0912345678", reply, reply), 0);  // the submit's reference "1"
  g.Close();
  ASSERT_TRUE(m_gateway.WaitForOpenConnections(0));

  std::string login(frame::kRequestSize, '\0');
  // A frame starts with a zero byte, the kind and the payload length; zeros fill it up to
  // kRequestSize. Here the length is 0x12 = 18, two texts of 8 characters with a NUL each, which
  // makes 21 bytes with the header. The explicit count keeps the NULs, and the split literals stop
  // "\x12" from swallowing the hex digits of "acct".
  login.replace(0, 21, std::string("\x00\x00\x12" "acct0001\x00" "pass0001\x00", 21));
  std::string submit(frame::kRequestSize, '\0');
  // The length 0x13 is 19: 11 bytes of number, 4 of text and 4 for the value 100, sent with its
  // low byte first. The query below has 11 + 2 = 13, or 0x0D.
  submit.replace(0, 22, std::string("\x00\x01\x13" "0912345678\x00" "abc\x00" "\x64\x00\x00\x00", 22));
  std::string query(frame::kRequestSize, '\0');
  query.replace(0, 16, std::string("\x00\x02\x0D" "0912345678\x00" "1\x00", 16));
  EXPECT_EQ(m_gateway.ReceivedBytes(), login + submit + query);
}

TEST_F(GatewayClient, PortTextAndAddressGoIntoTheSocketAddress) {
  struct PortCase {
    const char* text;
    std::uint8_t high, low;
  };
  // The port is read as a leading number: blanks and a plus sign before it and letters after it
  // are accepted, and no digits give 0. Only the low 16 bits survive, so 70000 becomes 70000 -
  // 65536 = 4464, or 0x1170.
  const PortCase cases[] = {{"8000", 0x1F, 0x40}, {" 8000", 0x1F, 0x40}, {"+8000x", 0x1F, 0x40},
                            {"abc", 0, 0},        {"70000", 0x11, 0x70}};
  // The failing connect keeps the odd ports from being contacted, while the address passed to it
  // can still be read back.
  winsock_test::SetConnectFails(true);
  for (const PortCase& c : cases) {
    CSmsGateway g;
    CString reply;
    EXPECT_EQ(g.Login("127.0.0.1", c.text, "a", "b", reply), CSmsGateway::kConnectFailed);
    EXPECT_EQ(Str(reply), kConnectError);
    auto addr = winsock_test::LastConnectAddress();
    sockaddr_in in;
    std::memcpy(&in, addr.data(), sizeof in);
    EXPECT_EQ(in.sin_family, AF_INET);
    // Bytes 2 and 3 hold the port in network order, high byte first; bytes 4 to 7 hold the address
    // and the rest is padding that must be zero.
    EXPECT_EQ(addr[2], c.high) << c.text;
    EXPECT_EQ(addr[3], c.low) << c.text;
    EXPECT_EQ((std::array<std::uint8_t, 4>{addr[4], addr[5], addr[6], addr[7]}),
              (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_TRUE(std::all_of(addr.begin() + 8, addr.end(), [](std::uint8_t b) { return b == 0; }));
    ExpectClosed(g);
  }
}

TEST_F(GatewayClient, ShortReplyIsTheWholeReply) {
  // Two bytes and no NUL: the text ends with what arrived; no wait for more.
  AnswerKind(1, FakeAction{FakeAction::Reply, std::string("\x07" "A", 2), 0});
  CSmsGateway g;
  CString reply;
  ASSERT_EQ(Login(g, reply), 0);
  EXPECT_EQ(g.Submit("0912345678", "m", 100, "", reply), 7);
  EXPECT_EQ(Str(reply), "A");
  g.Close();

  // The first byte of a slowly sent reply is taken alone as the reply.
  AnswerKind(1, FakeAction{FakeAction::ReplyBytewise, std::string("\x05" "B\x00", 3), 500});
  CSmsGateway slow;
  ASSERT_EQ(Login(slow, reply), 0);
  EXPECT_EQ(slow.Submit("0912345678", "m", 100, "", reply), 5);
  EXPECT_EQ(Str(reply), "");
  slow.Close();
  ExpectClosed(slow);
}

TEST_F(GatewayClient, LongestReplyTextIs128Bytes) {
  // The gateway sends 133 bytes: the status, 128 of text and "tail". The text is cut after 128
  // even though no NUL ends it there.
  AnswerKind(2, FakeAction{FakeAction::Reply, "\x03" + std::string(128, 'r') + "tail", 0});
  CSmsGateway g;
  CString reply;
  ASSERT_EQ(Login(g, reply), 0);
  EXPECT_EQ(g.Query("0912345678", "x", reply), 3);
  EXPECT_EQ(Str(reply), std::string(128, 'r'));
  g.Close();
}

TEST_F(GatewayClient, BadBig5ReplyTextLoginVerbatimSubmitAndQueryConverted) {
  // Conversion turns each bad piece into one '?': the single byte FF, the unassigned pair A3 C0 as
  // a whole, and the lead byte A4 left alone at the end. The pairs A4 A4 and A4 E5 are valid and
  // stay, as does the "a".
  const std::string text = "\xA4\xA4\xFF" "a\xA3\xC0\xA4\xE5\xA4";
  const std::string converted = "\xA4\xA4?a?\xA4\xE5?";
  m_gateway.SetHandler([&](const RequestFrame&) { return FakeAction::Status(0, text); });
  CSmsGateway g;
  CString reply;
  ASSERT_EQ(Login(g, reply), 0);
  EXPECT_EQ(Str(reply), text);
  EXPECT_EQ(g.Submit("0912345678", "m", 100, "", reply), 0);
  EXPECT_EQ(Str(reply), converted);
  EXPECT_EQ(g.Query("0912345678", "r", reply), 0);
  EXPECT_EQ(Str(reply), converted);
  g.Close();
}

// A user-defined character (a rare character in a name) survives the reply
// text's conversion instead of turning into '?'.
TEST_F(GatewayClient, UserDefinedCharactersInReplyTextsArriveIntact) {
  // A4 A4 is an ordinary character; FA 40, 81 A1 and 8E 7E lie in the user-defined ranges of
  // CP950.
  const std::string text = "\xA4\xA4\xFA\x40\x81\xA1\x8E\x7E";
  m_gateway.SetHandler([&](const RequestFrame&) { return FakeAction::Status(0, text); });
  CSmsGateway g;
  CString reply;
  ASSERT_EQ(Login(g, reply), 0);
  EXPECT_EQ(g.Submit("0912345678", "m", 100, "", reply), 0);
  EXPECT_EQ(Str(reply), text);
  EXPECT_EQ(g.Query("0912345678", "r", reply), 0);
  EXPECT_EQ(Str(reply), text);
  g.Close();
}

TEST_F(GatewayClient, RefusedConnectionIsAConnectFailure) {
  m_gateway.RefuseConnections();
  CSmsGateway g;
  CString reply;
  // Taken beforehand so that the check below sees exactly one close made by Login itself, before
  // the caller does anything.
  int calls = winsock_test::CloseSocketCalls();
  EXPECT_EQ(Login(g, reply), CSmsGateway::kConnectFailed);
  EXPECT_EQ(Str(reply), kConnectError);
  EXPECT_EQ(winsock_test::CloseSocketCalls(), calls + 1);  // the socket was closed
  ExpectClosed(g);
}

TEST_F(GatewayClient, ConnectToAGatewayThatNeverAcceptsGivesUp) {
  // A full accept queue drops new handshakes; only the time-out ends the wait.
  int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in the address is still 0, so the system picks a free one; it is read back afterwards
  // for the connects and the login.
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> queued;
  // More connects than a backlog of 0 can hold. They are non-blocking because those that find the
  // queue full would otherwise hang the test; their results do not matter.
  for (int i = 0; i < 4; ++i) {
    int q = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(q, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(q);
  }
  // The connect bound is 10 seconds unless shortened here.
  gateway_test::SetTimeouts(kShortWaitMs, kShortWaitMs);
  CSmsGateway g;
  CString reply;
  EXPECT_EQ(g.Login(kLoopback, std::to_string(ntohs(addr.sin_port)).c_str(), "a", "b", reply), CSmsGateway::kConnectFailed);
  EXPECT_EQ(Str(reply), kConnectError);
  ExpectClosed(g);
  for (int q : queued) ::close(q);
  ::close(full);
}

TEST_F(GatewayClient, SocketFailureGivesTheReferenceBackBeforeMinus2) {
  winsock_test::SetSocketFails(true);
  CSmsGateway g;
  CString reply;
  EXPECT_EQ(Login(g, reply), CSmsGateway::kSocketFailed);
  EXPECT_EQ(Str(reply), kSocketError);
  EXPECT_EQ(m_gateway.Connections(), 0);
  ExpectClosed(g);
}

TEST_F(GatewayClient, StartupFailureHoldsNothing) {
  // A failed start must not be paired with a cleanup. That would take away the fixture's
  // reference, and ExpectClosed would find the count below the baseline.
  winsock_test::SetStartupFails(true);
  CSmsGateway g;
  CString reply;
  EXPECT_EQ(Login(g, reply), CSmsGateway::kStartupFailed);
  EXPECT_EQ(Str(reply), kStartupError);
  EXPECT_EQ(m_gateway.Connections(), 0);
  ExpectClosed(g);
}

TEST_F(GatewayClient, RequestsOnAnObjectThatIsNotOpenFailToSend) {
  CSmsGateway g;
  CString reply;
  EXPECT_EQ(g.Submit("0912345678", "m", 100, "", reply), CSmsGateway::kSendFailed);
  EXPECT_EQ(Str(reply), kSendError);
  // Cleared because Query must set the same text again; what Submit left would otherwise pass the
  // check.
  reply = "";
  EXPECT_EQ(g.Query("0912345678", "r", reply), CSmsGateway::kSendFailed);
  EXPECT_EQ(Str(reply), kSendError);
  EXPECT_EQ(m_gateway.Connections(), 0);
  ExpectClosed(g);
}

// Transport failures at each step: the result, the step's text, and a closed
// object afterwards.
struct FailureCase {
  const char* name;
  int failingKind;          // the request the gateway mistreats
  FakeAction::Kind action;  // how it mistreats it
  int result;
  const char* text;
};

// Three kinds times three mistreatments. The request has already gone out in each row, so the
// result is always a receive failure and the kind decides only the text.
const FailureCase kFailures[] = {
    {"login_closed_without_answer", 0, FakeAction::CloseWithoutReply, CSmsGateway::kReceiveFailed, kLoginReceiveError},
    {"submit_closed_without_answer", 1, FakeAction::CloseWithoutReply, CSmsGateway::kReceiveFailed, kReceiveError},
    {"query_closed_without_answer", 2, FakeAction::CloseWithoutReply, CSmsGateway::kReceiveFailed, kReceiveError},
    {"login_never_answered", 0, FakeAction::Silent, CSmsGateway::kReceiveFailed, kLoginReceiveError},
    {"submit_never_answered", 1, FakeAction::Silent, CSmsGateway::kReceiveFailed, kReceiveError},
    {"query_never_answered", 2, FakeAction::Silent, CSmsGateway::kReceiveFailed, kReceiveError},
    {"login_reset", 0, FakeAction::Reset, CSmsGateway::kReceiveFailed, kLoginReceiveError},
    {"submit_reset", 1, FakeAction::Reset, CSmsGateway::kReceiveFailed, kReceiveError},
    {"query_reset", 2, FakeAction::Reset, CSmsGateway::kReceiveFailed, kReceiveError},
};

class GatewayFailure : public GatewayClient, public testing::WithParamInterface<FailureCase> {};

// Only for kinds 1 and 2: anything other than 1 is sent as a query, so a login must not come
// through here.
int Request(CSmsGateway& g, int kind, CString& reply) {
  return kind == 1 ? g.Submit("0912345678", "msg", 100, "", reply) : g.Query("0912345678", "ref", reply);
}

TEST_P(GatewayFailure, EndsWithTheStepsResultAndClosed) {
  const FailureCase& c = GetParam();
  // Without this the rows that are never answered would each wait for the full 15 seconds of the
  // normal receive bound.
  gateway_test::SetTimeouts(kShortWaitMs, kShortWaitMs);
  AnswerKind(c.failingKind, Answer(c.action));
  CSmsGateway g;
  CString reply;
  int result = Login(g, reply);
  if (c.failingKind != 0) {
    // AnswerKind mistreats only the chosen kind, so the login before a failing submit or query has
    // to succeed.
    ASSERT_EQ(result, 0);
    result = Request(g, c.failingKind, reply);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(Str(reply), c.text);
  ExpectClosed(g);
  // After a failure the object refuses further requests without a socket.
  EXPECT_EQ(g.Submit("0912345678", "m", 100, "", reply), CSmsGateway::kSendFailed);
  EXPECT_EQ(Str(reply), kSendError);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Steps, GatewayFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The gateway goes away between requests: the next send fails (and raises
// no signal that would end the process).
TEST_F(GatewayClient, GatewayGoneBeforeARequestIsASendFailure) {
  for (int kind : {1, 2}) {
    CSmsGateway g;
    CString reply;
    ASSERT_EQ(Login(g, reply), 0);
    // Here the connection is reset before the request is sent, so sending fails; in the reset rows
    // above, the request gets out first and receiving fails.
    m_gateway.ResetConnections();
    EXPECT_EQ(Request(g, kind, reply), CSmsGateway::kSendFailed);
    EXPECT_EQ(Str(reply), kSendError);
    ExpectClosed(g);
  }
}

// Payloads past 255 bytes are refused before anything is sent.
TEST_F(GatewayClient, OversizedRequestsAreRefusedAsSendFailures) {
  // The frame has one byte for the payload length. This text alone takes 301 bytes with its NUL,
  // and the login payload would be 301 + 3 = 304.
  const std::string big(300, 'x');
  {
    CSmsGateway g;
    CString reply;
    EXPECT_EQ(Login(g, reply, big.c_str(), "pw"), CSmsGateway::kSendFailed);
    EXPECT_EQ(Str(reply), kLoginSendError);
    // Refusing a request also ends the connection, although nothing went wrong on the network.
    ExpectClosed(g);
  }
  for (int kind : {1, 2}) {
    CSmsGateway g;
    CString reply;
    ASSERT_EQ(Login(g, reply), 0);
    int result = kind == 1 ? g.Submit("0912345678", big.c_str(), 100, "", reply)
                           : g.Query("0912345678", big.c_str(), reply);
    EXPECT_EQ(result, CSmsGateway::kSendFailed);
    EXPECT_EQ(Str(reply), kSendError);
    ExpectClosed(g);
  }
  // Only the two logins ever reached the wire, each one whole frame.
  EXPECT_EQ(m_gateway.ReceivedBytes().size(), 2 * frame::kRequestSize);
}

TEST_F(GatewayClient, ManyConversationsLeaveNoDescriptorOrReferenceBehind) {
  constexpr int kRounds = 50;
  // Counted while the fixture's gateway is already running, so its own descriptors are part of the
  // starting value.
  const int descriptors = OpenDescriptors();
  gateway_test::SetTimeouts(kShortWaitMs, kShortWaitMs);
  for (int i = 0; i < kRounds; ++i) {
    CSmsGateway g;
    CString reply;
    // Brings back the usual answers; the handler left by the previous round would make this login
    // fail.
    m_gateway.SetHandler(nullptr);
    ASSERT_EQ(Login(g, reply), 0);
    ASSERT_EQ(g.Submit("0912345678", "m", 100, "", reply), 0);
    g.Close();

    AnswerKind(0, Answer(i % 2 ? FakeAction::CloseWithoutReply : FakeAction::Reset));
    CSmsGateway failing;
    EXPECT_EQ(Login(failing, reply), CSmsGateway::kReceiveFailed);
    failing.Close();
  }
  // The gateway runs in this same process, so its ends of the connections must be closed too
  // before descriptors are counted.
  ASSERT_TRUE(m_gateway.WaitForOpenConnections(0));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(winsock_test::ReferenceCount(), m_baseline);
  // Each round connects twice, once for the good client and once for the failing one: 100
  // connections for 50 rounds.
  EXPECT_EQ(m_gateway.Connections(), 2 * kRounds);
}

TEST(GatewayEndpoint, BuiltInValuesAndTheTestRedirection) {
  // This test does not use the fixture, so it clears any redirection itself, both here and at the
  // end.
  gateway_test::Reset();
  EXPECT_EQ(Str(gateway::AddressText()), SORVANE_GATEWAY_ADDRESS);
  EXPECT_EQ(Str(gateway::PortText()), "8000");
  EXPECT_EQ(gateway::ConnectTimeoutMs(), 10'000);
  EXPECT_EQ(gateway::IoTimeoutMs(), 15'000);

  gateway_test::SetEndpoint("127.0.0.2", "1234");
  // The first value bounds the connect, the second sending and receiving. A socket time-out of 0
  // means no limit, so the 0 given here must come back as something positive.
  gateway_test::SetTimeouts(50, 0);
  EXPECT_EQ(Str(gateway::AddressText()), "127.0.0.2");
  EXPECT_EQ(Str(gateway::PortText()), "1234");
  EXPECT_EQ(gateway::ConnectTimeoutMs(), 50);
  EXPECT_GT(gateway::IoTimeoutMs(), 0);  // never "wait for ever"

  gateway_test::Reset();
  EXPECT_EQ(Str(gateway::AddressText()), SORVANE_GATEWAY_ADDRESS);
  EXPECT_EQ(Str(gateway::PortText()), "8000");
  EXPECT_EQ(gateway::IoTimeoutMs(), 15'000);
}

}  // namespace
