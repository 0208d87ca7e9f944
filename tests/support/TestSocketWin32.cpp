#include <winsock2.h>

#include "TestSocket.h"

#include <stdexcept>

namespace test_socket {

namespace {
constexpr WORD kVersion = MAKEWORD(2, 2);
constexpr int kMsPerSecond = 1000;
constexpr int kMicrosecondsPerMs = 1000;
SOCKET Sock(Handle s) { return static_cast<SOCKET>(s); }
}  // namespace

// Winsock counts its users: this reference keeps the library up whatever
// the code under test starts and cleans up.
Library::Library() {
  WSADATA data;
  if (WSAStartup(kVersion, &data) != 0) throw std::runtime_error("test_socket: WSAStartup");
}
Library::~Library() { WSACleanup(); }

Handle ListenLoopback(int backlog, int* port) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return kInvalid;
  // Not SO_REUSEADDR: on Windows it lets another socket take the same port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    return kInvalid;
  }
  *port = ntohs(addr.sin_port);
  return static_cast<Handle>(s);
}

Handle Accept(Handle listener) {
  const SOCKET s = ::accept(Sock(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kInvalid : static_cast<Handle>(s);
}

bool SendAll(Handle s, const char* data, std::size_t n) {
  while (n > 0) {
    const int sent = ::send(Sock(s), data, static_cast<int>(n), 0);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

long Receive(Handle s, std::uint8_t* buffer, std::size_t size) {
  const int n = ::recv(Sock(s), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? -2 : -1;
  return n;
}

void Close(Handle s) { ::closesocket(Sock(s)); }

void Abort(Handle s) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  ::closesocket(Sock(s));
}

// select() takes at most FD_SETSIZE sockets, far more than a test opens.
int WaitReadable(const std::vector<Handle>& handles, std::vector<bool>& readable, int waitMs) {
  readable.assign(handles.size(), false);
  fd_set set;
  FD_ZERO(&set);
  for (Handle h : handles) FD_SET(Sock(h), &set);
  timeval tv{waitMs / kMsPerSecond, (waitMs % kMsPerSecond) * kMicrosecondsPerMs};
  if (handles.empty()) {
    // select() with no sockets fails at once on Windows: wait the slice out.
    ::Sleep(static_cast<DWORD>(waitMs));
    return 0;
  }
  const int ready = ::select(0, &set, nullptr, nullptr, &tv);
  for (std::size_t i = 0; ready > 0 && i < handles.size(); ++i)
    readable[i] = FD_ISSET(Sock(handles[i]), &set) != 0;
  return ready;
}

}  // namespace test_socket
