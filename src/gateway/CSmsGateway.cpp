#include "CSmsGateway.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "GatewayEndpoint.h"
#include "codepage.h"

namespace {

constexpr WSAWORD kSocketsVersion = MAKEWORD(1, 1);
constexpr int kShutdownReceive = SD_RECEIVE;

// Reply texts of the failures.
constexpr const char* kStartupError = "Initialize the Winsock Error!";
constexpr const char* kSocketError = "Socket Create Error!";
constexpr const char* kConnectError = "Socket Connect Error!";
constexpr const char* kLoginSendError = "Socket Send Data Error!";
constexpr const char* kLoginReceiveError = "Socket Receive Data Error!";
constexpr const char* kRequestSendError = "socket send error!";
constexpr const char* kRequestReceiveError = "socket receive error!";

// A reply text is at most kReplyTextMax bytes, so it decodes to at most that
// many UTF-16 units, and each unit encodes back to at most two bytes.
constexpr int kWideMax = static_cast<int>(frame::kReplyTextMax);
constexpr int kAnsiMax = 2 * kWideMax;

static_assert(sizeof(sockaddr_in) == 16, "the gateway address is a 16-byte IPv4 socket address");

sockaddr_in GatewayAddress(const CString& address, const CString& port) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(std::atoi(port)));
  addr.sin_addr.s_addr = inet_addr(address);
  return addr;
}

// The reply text as the ANSI code page renders it after a round trip through
// UTF-16: valid text is unchanged, invalid sequences come back replaced.
CString ThroughCodePage(std::string_view text) {
  if (text.empty()) return CString();
  WCHAR wide[kWideMax];
  int wideLength =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide, kWideMax);
  if (wideLength <= 0) return CString();
  char ansi[kAnsiMax];
  int ansiLength =
      WideCharToMultiByte(CP_ACP, 0, wide, wideLength, ansi, kAnsiMax, nullptr, nullptr);
  return ansiLength > 0 ? CString(ansi, ansiLength) : CString();
}

}  // namespace

CSmsGateway::CSmsGateway() : m_socket(INVALID_SOCKET) {}

int CSmsGateway::Login(const CString& address, const CString& port, const CString& account,
                       const CString& password, CString& reply) {
  m_socket = INVALID_SOCKET;
  sockaddr_in addr = GatewayAddress(address, port);

  WSADATA wsaData;
  if (WSAStartup(kSocketsVersion, &wsaData) != 0) {
    reply = kStartupError;
    return kStartupFailed;
  }
  m_socket = CreateSocket(AF_INET, SOCK_STREAM, 0);
  if (m_socket == INVALID_SOCKET) {
    WSACleanup();
    reply = kSocketError;
    return kSocketFailed;
  }
  if (ConnectWithTimeout(m_socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr,
                         gateway::ConnectTimeoutMs()) != 0 ||
      !BoundWaits()) {
    Close();
    reply = kConnectError;
    return kConnectFailed;
  }
  if (!frame::BuildLogin(m_request, account.View(), password.View()) || !SendRequest()) {
    Close();
    reply = kLoginSendError;
    return kSendFailed;
  }
  if (!ReceiveReply()) {
    Close();
    reply = kLoginReceiveError;
    return kReceiveFailed;
  }
  frame::Reply r = frame::ParseReply(m_reply);
  reply = CString(r.text);
  return r.status == 0 ? kLoginAccepted : kLoginRefused;
}

int CSmsGateway::Submit(const CString& phone, const CString& message, std::uint8_t option,
                        const CString& extra, CString& reply) {
  bool built = frame::BuildSubmit(m_request, phone.View(), message.View(), option, extra.View());
  return Exchange(built, reply);
}

int CSmsGateway::Query(const CString& phone, const CString& reference, CString& reply) {
  bool built = frame::BuildQuery(m_request, phone.View(), reference.View());
  return Exchange(built, reply);
}

int CSmsGateway::Exchange(bool built, CString& reply) {
  if (!built || !SendRequest()) {
    Close();
    reply = kRequestSendError;
    return kSendFailed;
  }
  if (!ReceiveReply()) {
    Close();
    reply = kRequestReceiveError;
    return kReceiveFailed;
  }
  frame::Reply r = frame::ParseReply(m_reply);
  reply = ThroughCodePage(r.text);
  return r.status;
}

void CSmsGateway::Close() {
  if (m_socket == INVALID_SOCKET) return;
  shutdown(m_socket, kShutdownReceive);
  closesocket(m_socket);
  WSACleanup();
  m_socket = INVALID_SOCKET;
}

bool CSmsGateway::BoundWaits() {
  return SetSendTimeout(m_socket, gateway::IoTimeoutMs()) == 0 &&
         SetReceiveTimeout(m_socket, gateway::IoTimeoutMs()) == 0;
}

// The whole frame goes out. A blocking stream socket normally takes it in one
// call; should it take less, the rest follows within what is left of the
// send bound.
bool CSmsGateway::SendRequest() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(gateway::IoTimeoutMs());
  std::size_t sent = 0;
  bool shortened = false;
  while (sent < frame::kRequestSize) {
    auto n = send(m_socket, m_request + sent, frame::kRequestSize - sent, SEND_NOSIGNAL);
    if (n == SOCKET_ERROR || n == 0) break;
    sent += static_cast<std::size_t>(n);
    if (sent == frame::kRequestSize) break;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || SetSendTimeout(m_socket, static_cast<int>(left)) != 0) break;
    shortened = true;
  }
  if (shortened) SetSendTimeout(m_socket, gateway::IoTimeoutMs());
  return sent == frame::kRequestSize;
}

// One receive is the whole reply: the reply has no length field.
bool CSmsGateway::ReceiveReply() {
  std::memset(m_reply, 0, frame::kReplySize);
  auto n = recv(m_socket, m_reply, frame::kReplySize, 0);
  return n != SOCKET_ERROR && n != 0;
}
