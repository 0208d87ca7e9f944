// Windows Sockets start/cleanup and the few Windows-only calls over POSIX,
// this system's part of the calls in winsock_common.cpp (winsock_layer.h),
// and the seams that reach into the sockets library itself.
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "WinsockTestSeams.h"
#include "winsock.h"
#include "winsock_layer.h"

namespace {

// Windows error codes that WSAStartup returns.
constexpr int kWsaSysNotReady = 10091;
constexpr int kWsaVerNotSupported = 10092;
constexpr int kWsaEFault = 10014;
constexpr WSAWORD kHighestVersion = MAKEWORD(2, 2);

std::atomic<int> g_references{0};
std::atomic<bool> g_startupFails{false};
std::atomic<int> g_closeSocketCalls{0};
std::atomic<void (*)(int)> g_connectHook{nullptr};

unsigned char MajorOf(WSAWORD v) { return static_cast<unsigned char>(v & 0xFF); }
unsigned char MinorOf(WSAWORD v) { return static_cast<unsigned char>(v >> 8); }

// The version Windows grants for a request: the request itself, capped at
// the highest one it knows.
WSAWORD GrantedVersion(WSAWORD requested) {
  if (MajorOf(requested) > MajorOf(kHighestVersion) ||
      (MajorOf(requested) == MajorOf(kHighestVersion) &&
       MinorOf(requested) > MinorOf(kHighestVersion)))
    return kHighestVersion;
  return requested;
}

// Whether SO_ERROR, read once a connect has finished, says that the
// connection was set up: the kernel reports a reset of an established
// connection as ECONNRESET (EPIPE once the client had seen the peer's FIN),
// a reset of the handshake itself as ECONNREFUSED. A connection reset that
// early is still one the connect made; the send or receive that meets the
// reset reports it.
bool Connected(int soError) { return soError == 0 || soError == ECONNRESET || soError == EPIPE; }

}  // namespace

namespace winsock_layer {

SOCKET OpenSocket(int af, int type, int protocol) {
  int fd = socket(af, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? INVALID_SOCKET : fd;
}

bool SetBlocking(SOCKET fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

ConnectStart StartConnect(SOCKET s, const sockaddr* name, int namelen) {
  bool done = connect(s, name, static_cast<socklen_t>(namelen)) == 0;
  bool pending = !done && (errno == EINPROGRESS || errno == EINTR);
  if (auto hook = g_connectHook.load()) hook(s);
  return done ? ConnectStart::Done : pending ? ConnectStart::Pending : ConnectStart::Failed;
}

bool AwaitConnect(SOCKET fd, int timeoutMs) {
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

int SetTimeout(SOCKET s, Direction direction, int timeoutMs) {
  const int option = direction == Direction::Send ? SO_SNDTIMEO : SO_RCVTIMEO;
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  return setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : SOCKET_ERROR;
}

void ResetSystemSeams() {
  g_startupFails = false;
  g_connectHook = nullptr;
}

}  // namespace winsock_layer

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

namespace winsock_test {

void SetStartupFails(bool fails) { g_startupFails = fails; }
int ReferenceCount() { return g_references; }
void SetConnectHook(void (*hook)(int)) { g_connectHook = hook; }
int CloseSocketCalls() { return g_closeSocketCalls; }

}  // namespace winsock_test
