// Windows Sockets start/cleanup and the few Windows-only calls over POSIX.
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "winsock.h"
#include "winsock_seams.h"

namespace {

// Windows error codes that WSAStartup returns.
constexpr int kWsaSysNotReady = 10091;
constexpr int kWsaVerNotSupported = 10092;
constexpr int kWsaEFault = 10014;
constexpr WSAWORD kHighestVersion = MAKEWORD(2, 2);

std::atomic<int> g_references{0};
std::atomic<bool> g_startupFails{false};
std::atomic<bool> g_socketFails{false};
std::atomic<bool> g_connectFails{false};
std::atomic<int> g_closeSocketCalls{0};
std::atomic<void (*)(int)> g_connectHook{nullptr};

std::mutex g_lastAddressMutex;
std::array<std::uint8_t, 16> g_lastAddress{};

unsigned char MajorOf(WSAWORD v) { return static_cast<unsigned char>(v & 0xFF); }
unsigned char MinorOf(WSAWORD v) { return static_cast<unsigned char>(v >> 8); }

// The version Windows grants for a request: the request itself, capped at
// the highest one it knows.
WSAWORD GrantedVersion(WSAWORD requested) {
  if (MajorOf(requested) > MajorOf(kHighestVersion) ||
      (MajorOf(requested) == MajorOf(kHighestVersion) && MinorOf(requested) > MinorOf(kHighestVersion)))
    return kHighestVersion;
  return requested;
}

void RecordAddress(const sockaddr* name, int namelen) {
  std::lock_guard<std::mutex> lock(g_lastAddressMutex);
  g_lastAddress.fill(0);
  if (name && namelen > 0)
    std::memcpy(g_lastAddress.data(), name,
                std::min(g_lastAddress.size(), static_cast<std::size_t>(namelen)));
}

bool SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Whether SO_ERROR, read once a connect has finished, says that the
// connection was set up: the kernel reports a reset of an established
// connection as ECONNRESET (EPIPE once the client had seen the peer's FIN),
// a reset of the handshake itself as ECONNREFUSED. A connection reset that
// early is still one the connect made; the send or receive that meets the
// reset reports it.
bool Connected(int soError) { return soError == 0 || soError == ECONNRESET || soError == EPIPE; }

// Waits until a non-blocking connect has finished or timeoutMs has passed;
// true when it set up the connection.
bool AwaitConnect(int fd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, POLLOUT, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;  // error or time-out
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && Connected(err);
  }
}

int SetTimeout(SOCKET s, int option, int timeoutMs) {
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  return setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : SOCKET_ERROR;
}

}  // namespace

int WSAStartup(WSAWORD wVersionRequested, WSADATA* lpWSAData) {
  if (g_startupFails) return kWsaSysNotReady;
  if (!lpWSAData) return kWsaEFault;
  if (MajorOf(wVersionRequested) == 0) return kWsaVerNotSupported;
  lpWSAData->wVersion = GrantedVersion(wVersionRequested);
  lpWSAData->wHighVersion = kHighestVersion;
  ++g_references;
  return 0;
}

int WSACleanup() {
  int held = g_references.load();
  while (held > 0 && !g_references.compare_exchange_weak(held, held - 1)) {
  }
  return held > 0 ? 0 : SOCKET_ERROR;
}

int closesocket(SOCKET s) {
  ++g_closeSocketCalls;
  return close(s) == 0 ? 0 : SOCKET_ERROR;
}

SOCKET CreateSocket(int af, int type, int protocol) {
  if (g_socketFails) return INVALID_SOCKET;
  int fd = socket(af, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? INVALID_SOCKET : fd;
}

int ConnectWithTimeout(SOCKET s, const sockaddr* name, int namelen, int timeoutMs) {
  RecordAddress(name, namelen);
  if (g_connectFails) return SOCKET_ERROR;
  if (!SetBlocking(s, false)) return SOCKET_ERROR;
  bool done = connect(s, name, static_cast<socklen_t>(namelen)) == 0;
  bool pending = !done && (errno == EINPROGRESS || errno == EINTR);
  if (auto hook = g_connectHook.load()) hook(s);
  bool ok = done || (pending && AwaitConnect(s, timeoutMs));
  if (!SetBlocking(s, true)) return SOCKET_ERROR;
  return ok ? 0 : SOCKET_ERROR;
}

int SetSendTimeout(SOCKET s, int timeoutMs) { return SetTimeout(s, SO_SNDTIMEO, timeoutMs); }

int SetReceiveTimeout(SOCKET s, int timeoutMs) { return SetTimeout(s, SO_RCVTIMEO, timeoutMs); }

namespace winsock_test {

void SetStartupFails(bool fails) { g_startupFails = fails; }
void SetSocketFails(bool fails) { g_socketFails = fails; }
int ReferenceCount() { return g_references; }
void SetConnectFails(bool fails) { g_connectFails = fails; }
void SetConnectHook(void (*hook)(int)) { g_connectHook = hook; }

std::array<std::uint8_t, 16> LastConnectAddress() {
  std::lock_guard<std::mutex> lock(g_lastAddressMutex);
  return g_lastAddress;
}

int CloseSocketCalls() { return g_closeSocketCalls; }

void Reset() {
  g_startupFails = false;
  g_socketFails = false;
  g_connectFails = false;
  g_connectHook = nullptr;
}

}  // namespace winsock_test
