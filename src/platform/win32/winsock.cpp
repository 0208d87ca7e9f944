// The calls the gateway client shares with the POSIX build, over Windows
// Sockets 1.1, and the test seams of winsock_seams.h. WSAStartup, send, recv
// and the rest are wsock32's own.
#include <winsock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "winsock.h"
#include "winsock_seams.h"

namespace {

std::atomic<bool> g_socketFails{false};
std::atomic<bool> g_connectFails{false};

std::mutex g_lastAddressMutex;
std::array<std::uint8_t, 16> g_lastAddress{};

void RecordAddress(const sockaddr* name, int namelen) {
  std::lock_guard<std::mutex> lock(g_lastAddressMutex);
  g_lastAddress.fill(0);
  if (name && namelen > 0)
    std::memcpy(g_lastAddress.data(), name,
                std::min(g_lastAddress.size(), static_cast<std::size_t>(namelen)));
}

bool SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// Waits until a non-blocking connect has finished or timeoutMs has passed;
// true when it finished without error. Windows reports a failed connect in
// the exception set, a finished one in the write set.
bool AwaitConnect(SOCKET s, int timeoutMs) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  if (select(0, nullptr, &writable, &failed, &tv) <= 0) return false;
  return FD_ISSET(s, &writable) && !FD_ISSET(s, &failed);
}

int SetTimeout(SOCKET s, int option, int timeoutMs) {
  DWORD ms = static_cast<DWORD>(timeoutMs);
  return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) == 0
             ? 0
             : SOCKET_ERROR;
}

}  // namespace

SOCKET CreateSocket(int af, int type, int protocol) {
  if (g_socketFails) return INVALID_SOCKET;
  SOCKET s = socket(af, type, protocol);
  if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

int ConnectWithTimeout(SOCKET s, const sockaddr* name, int namelen, int timeoutMs) {
  RecordAddress(name, namelen);
  if (g_connectFails) return SOCKET_ERROR;
  if (!SetBlocking(s, false)) return SOCKET_ERROR;
  bool ok = connect(s, name, namelen) == 0 ||
            (WSAGetLastError() == WSAEWOULDBLOCK && AwaitConnect(s, timeoutMs));
  if (!SetBlocking(s, true)) return SOCKET_ERROR;
  return ok ? 0 : SOCKET_ERROR;
}

int SetSendTimeout(SOCKET s, int timeoutMs) { return SetTimeout(s, SO_SNDTIMEO, timeoutMs); }

int SetReceiveTimeout(SOCKET s, int timeoutMs) { return SetTimeout(s, SO_RCVTIMEO, timeoutMs); }

// The seams that reach into the sockets library itself (SetStartupFails,
// ReferenceCount, CloseSocketCalls) exist only over the POSIX shim: here
// WSAStartup, WSACleanup and closesocket are the system's own, so a test that
// needs them does not link.
namespace winsock_test {

void SetSocketFails(bool fails) { g_socketFails = fails; }
void SetConnectFails(bool fails) { g_connectFails = fails; }

std::array<std::uint8_t, 16> LastConnectAddress() {
  std::lock_guard<std::mutex> lock(g_lastAddressMutex);
  return g_lastAddress;
}

void Reset() {
  g_socketFails = false;
  g_connectFails = false;
}

}  // namespace winsock_test
