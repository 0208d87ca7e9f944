// The sockets calls the gateway client shares across systems and the test
// seams they honour, built on each system's layer (winsock_layer.h).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "WinsockTestSeams.h"
#include "winsock.h"
#include "winsock_layer.h"

namespace {

// Atomic, so a test may flip a switch while another thread is inside CreateSocket or
// ConnectWithTimeout.
std::atomic<bool> g_socketFails{false};
std::atomic<bool> g_connectFails{false};

std::mutex g_lastAddressMutex;
std::array<std::uint8_t, 16> g_lastAddress{};

// Zeroes all 16 bytes before copying, so a shorter address keeps nothing of the one before: with
// namelen 8, bytes 8 to 15 read 0. A longer one is cut at 16.
void RecordAddress(const sockaddr* name, int namelen) {
  std::lock_guard<std::mutex> lock(g_lastAddressMutex);
  g_lastAddress.fill(0);
  if (name && namelen > 0)
    std::memcpy(g_lastAddress.data(), name,
                std::min(g_lastAddress.size(), static_cast<std::size_t>(namelen)));
}

}  // namespace

SOCKET CreateSocket(int af, int type, int protocol) {
  if (g_socketFails) return INVALID_SOCKET;
  return winsock_layer::OpenSocket(af, type, protocol);
}

int ConnectWithTimeout(SOCKET s, const sockaddr* name, int namelen, int timeoutMs) {
  using winsock_layer::ConnectStart;
  // Recorded ahead of the fail switch, so a test can read the address of a connect it made fail.
  RecordAddress(name, namelen);
  if (g_connectFails) return SOCKET_ERROR;
  if (!winsock_layer::SetBlocking(s, false)) return SOCKET_ERROR;
  const ConnectStart start = winsock_layer::StartConnect(s, name, namelen);
  const bool ok = start == ConnectStart::Done ||
                  (start == ConnectStart::Pending && winsock_layer::AwaitConnect(s, timeoutMs));
  // Runs after a failure or time-out too, since the caller still owns the open socket. If blocking
  // mode cannot be restored, even an established connection is reported as SOCKET_ERROR.
  if (!winsock_layer::SetBlocking(s, true)) return SOCKET_ERROR;
  return ok ? 0 : SOCKET_ERROR;
}

int SetSendTimeout(SOCKET s, int timeoutMs) {
  return winsock_layer::SetTimeout(s, winsock_layer::Direction::Send, timeoutMs);
}

int SetReceiveTimeout(SOCKET s, int timeoutMs) {
  return winsock_layer::SetTimeout(s, winsock_layer::Direction::Receive, timeoutMs);
}

namespace winsock_test {

void SetSocketFails(bool fails) { g_socketFails = fails; }
void SetConnectFails(bool fails) { g_connectFails = fails; }

std::array<std::uint8_t, 16> LastConnectAddress() {
  std::lock_guard<std::mutex> lock(g_lastAddressMutex);
  return g_lastAddress;
}

// The recorded address survives; only the next ConnectWithTimeout replaces it.
void Reset() {
  g_socketFails = false;
  g_connectFails = false;
  winsock_layer::ResetSystemSeams();
}

}  // namespace winsock_test
