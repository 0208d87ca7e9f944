// The gateway client over the system's Windows Sockets 1.1, against the
// in-test gateway: the wire bytes, the results, and the failure steps.
#include <gtest/gtest.h>

#include <string>

#include "CSmsGateway.h"
#include "FakeGateway.h"
#include "Frame.h"
#include "winsock.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The sockets library is started for the process, as the program does.
class GatewayClient : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &m_data), 0); }
  void TearDown() override { WSACleanup(); }

 private:
  WSADATA m_data{};
};

// A request frame laid out by hand, to compare with what went out.
std::string Frame(char kind, const std::string& payload) {
  // Starts as all NULs, so the comparison also covers the padding behind the payload. The length
  // goes into a single byte, so a payload here may hold at most 255 bytes.
  std::string f(frame::kRequestSize, '\0');
  f[frame::kKindOffset] = kind;
  f[frame::kLengthOffset] = static_cast<char>(payload.size());
  f.replace(frame::kPayloadOffset, payload.size(), payload);
  return f;
}

std::string Bytes(const RequestFrame& f) { return std::string(f.begin(), f.end()); }

TEST_F(GatewayClient, LoginSendsTheFrameAndFollowsTheStatusByte) {
  struct Case {
    std::uint8_t status;
    int result;
  };
  // Login reduces the status to 0 or 1: 255 must give 1, not 255 or -1. Peer and client are new in
  // each pass, so exactly one request is recorded, and the handler's reference to c stays valid.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{255, 1}}) {
    FakeGateway peer;
    peer.SetHandler([&](const RequestFrame&) { return FakeAction::Status(c.status, "hello"); });
    CSmsGateway gw;
    CString reply;
    EXPECT_EQ(gw.Login(kLoopback, peer.Port().c_str(), "account1", "pass1234", reply), c.result);
    EXPECT_STREQ(reply, "hello");
    gw.Close();
    ASSERT_EQ(peer.Requests().size(), 1u);
    // The explicit length keeps the embedded NULs, where a plain char pointer would stop at the
    // first: 8 + 1 + 8 + 1 = 18.
    EXPECT_EQ(Bytes(peer.Requests()[0]), Frame(0, std::string("account1\0pass1234\0", 18)));
  }
}

TEST_F(GatewayClient, SubmitAndQueryReturnTheStatusByteAndTheReplyText) {
  FakeGateway peer;
  peer.SetHandler([](const RequestFrame& f) {
    // The login has to succeed before the other two requests, and it takes index 0 in the recorded
    // list. Status 200 then shows that Submit and Query hand the byte back unreduced and unsigned.
    if (fake_frame::Kind(f) == frame::kLogin) return FakeAction::Status(0, "OK");
    return FakeAction::Status(200, fake_frame::Kind(f) == frame::kSubmit ? "\xb6\xc7\xb0\x65 17" : "done");
  });
  CSmsGateway gw;
  CString reply;
  ASSERT_EQ(gw.Login(kLoopback, peer.Port().c_str(), "a", "p", reply), 0);
  EXPECT_EQ(gw.Submit("0912345678", "hi", 100, "", reply), 200);
  EXPECT_STREQ(reply, "\xb6\xc7\xb0\x65 17");
  EXPECT_EQ(gw.Query("0912345678", "17", reply), 200);
  EXPECT_STREQ(reply, "done");
  gw.Close();
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // 10 + 1 + 2 + 1 + 4 = 18 bytes: the argument 100 goes out as 0x64 with three zero bytes behind
  // it.
  EXPECT_EQ(Bytes(requests[1]), Frame(1, std::string("0912345678\0hi\0\x64\0\0\0", 18)));
  // The literal is split because "\017" would be read as one octal escape instead of a NUL
  // followed by "17".
  EXPECT_EQ(Bytes(requests[2]), Frame(2, std::string("0912345678\0" "17\0", 14)));
}

TEST_F(GatewayClient, GatewayClosingInsteadOfAnsweringIsAReceiveFailure) {
  FakeGateway peer;
  // The handler is given a request, so connecting and sending have already worked by then and the
  // failure belongs to the receive step.
  peer.SetHandler([](const RequestFrame&) { return FakeAction::Of(FakeAction::CloseWithoutReply); });
  CSmsGateway gw;
  CString reply;
  EXPECT_EQ(gw.Login(kLoopback, peer.Port().c_str(), "a", "p", reply), CSmsGateway::kReceiveFailed);
  EXPECT_STREQ(reply, "Socket Receive Data Error!");
  gw.Close();
}

TEST_F(GatewayClient, RefusedConnectionIsAConnectFailure) {
  std::string port;
  {
    // The inner scope destroys this gateway before Login runs, leaving a port number that was just
    // in use and where nobody is expected to listen.
    FakeGateway gone;
    port = gone.Port();
  }
  CSmsGateway gw;
  CString reply;
  EXPECT_EQ(gw.Login(kLoopback, port.c_str(), "a", "p", reply), CSmsGateway::kConnectFailed);
  EXPECT_STREQ(reply, "Socket Connect Error!");
  gw.Close();
}

TEST_F(GatewayClient, RequestsOnAnObjectThatIsNotOpenFailToSend) {
  // The fixture has started the sockets library, so what is missing here is only the connection
  // that Login would have made.
  CSmsGateway gw;
  CString reply;
  EXPECT_EQ(gw.Submit("0912345678", "hi", 100, "", reply), CSmsGateway::kSendFailed);
  EXPECT_STREQ(reply, "socket send error!");
}

}  // namespace
