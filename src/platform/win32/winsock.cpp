// This system's part of the calls in winsock_common.cpp (winsock_layer.h),
// over Windows Sockets 1.1. WSAStartup, send, recv and the rest are
// wsock32's own.
#include <winsock.h>

#include "winsock.h"
#include "winsock_layer.h"

namespace winsock_layer {

SOCKET OpenSocket(int af, int type, int protocol) {
  SOCKET s = socket(af, type, protocol);
  if (s != INVALID_SOCKET)
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

bool SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

ConnectStart StartConnect(SOCKET s, const sockaddr* name, int namelen) {
  if (connect(s, name, namelen) == 0) return ConnectStart::Done;
  return WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::Pending : ConnectStart::Failed;
}

// Windows reports a failed connect in the exception set, a finished one in
// the write set.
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

int SetTimeout(SOCKET s, Direction direction, int timeoutMs) {
  const int option = direction == Direction::Send ? SO_SNDTIMEO : SO_RCVTIMEO;
  DWORD ms = static_cast<DWORD>(timeoutMs);
  return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) == 0
             ? 0
             : SOCKET_ERROR;
}

// The seams that reach into the sockets library itself (SetStartupFails,
// SetConnectHook, ReferenceCount, CloseSocketCalls) exist only over the POSIX
// layer: here WSAStartup, WSACleanup and closesocket are the system's own, so
// a test that needs them does not link.
void ResetSystemSeams() {}

}  // namespace winsock_layer
