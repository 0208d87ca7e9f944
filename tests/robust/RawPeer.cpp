/*
 * Plays a script of socket steps against one client on a background thread. The constructor binds
 * and listens before it starts that thread, so the port is known and a client can connect before
 * Run reaches accept. Run hands the steps to Play one by one, and a false result ends the script
 * early. Waits are cut into short slices so that m_stop, set by the destructor, is noticed soon;
 * those that last the full kBackstopMs set m_hitBackstop.
 */
#include "RawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

constexpr std::size_t kFrameSize = 258;
constexpr int kSliceMs = 10;  // how often a wait looks at the stop flag

using Clock = std::chrono::steady_clock;

// Rounds down, so 0.9 ms left gives 0, and a deadline already passed gives 0 rather than a
// negative number.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Closing with a zero linger time sends a reset instead of a FIN.
void Abort(int fd) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace

// The length is given because the text starts with a NUL; without it the string would be empty. 1
// + 4 + 1 = 6 bytes.
const std::string RawPeer::kLateReply("\0late\0", 6);

RawPeer::RawPeer(std::vector<PeerStep> script) {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("RawPeer: socket");
  // The port stays 0, so bind picks a free one and getsockname reads it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listenFd, 1) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(m_listenFd);
    throw std::runtime_error("RawPeer: bind/listen");
  }
  m_port = ntohs(addr.sin_port);
  m_thread = std::thread([this, s = std::move(script)]() mutable { Run(std::move(s)); });
}

RawPeer::~RawPeer() {
  // The flag must be set before the join, or the join would wait for the script to run out. The
  // listening socket is closed last because Run may still be polling it.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listenFd >= 0) ::close(m_listenFd);
}

void RawPeer::Finish() {
  if (m_thread.joinable()) m_thread.join();
}

void RawPeer::Run(std::vector<PeerStep> script) {
  pollfd p{m_listenFd, POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(kBackstopMs);
  while (!m_stop && ::poll(&p, 1, kSliceMs) == 0) {
    if (MsLeft(deadline) == 0) {
      m_hitBackstop = true;
      return;
    }
  }
  if (m_stop) return;
  int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  for (const PeerStep& step : script) {
    // Abort has already closed fd, so this returns instead of reaching the wait and the close
    // below.
    if (step.kind == PeerStep::Reset) {
      Abort(fd);
      return;
    }
    if (step.kind == PeerStep::Close) break;
    if (!Play(fd, step)) break;
  }
  if (script.empty() || script.back().kind != PeerStep::Close) WaitForClientClose(fd);
  ::close(fd);
}

bool RawPeer::Play(int fd, const PeerStep& step) {
  switch (step.kind) {
    case PeerStep::ReadRequest:
      return ReadFrame(fd);
    case PeerStep::Send:
      return SendAll(fd, step.bytes.data(), step.bytes.size());
    case PeerStep::Dribble:
      for (std::size_t i = 0; i < step.bytes.size(); ++i) {
        // ClientClosed serves as the delay between bytes and as the watch for a close. There is no
        // delay before the first byte: 3 bytes at 20 ms take 40 ms.
        if (i > 0 && (ClientClosed(fd, step.ms) || m_stop)) return false;
        if (!SendAll(fd, &step.bytes[i], 1)) return false;
      }
      return true;
    case PeerStep::Pause:
      return Wait(step.ms);
    case PeerStep::Hold:
      if (ClientClosed(fd, kBackstopMs)) return false;
      // ClientClosed also returns false when stopped, so this check keeps an early stop from
      // counting as a backstop hit.
      if (m_stop) return false;
      m_hitBackstop = true;
      return SendAll(fd, kLateReply.data(), kLateReply.size());
    case PeerStep::Reset:
    case PeerStep::Close:
      break;
  }
  return false;
}

bool RawPeer::ReadFrame(int fd) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kBackstopMs);
  char buf[kFrameSize];
  std::size_t got = 0;
  while (got < kFrameSize) {
    pollfd p{fd, POLLIN, 0};
    if (m_stop) return false;
    if (MsLeft(deadline) == 0) {
      m_hitBackstop = true;
      return false;
    }
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    ssize_t n = ::recv(fd, buf + got, kFrameSize - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  // Reached only with all 258 bytes read; a frame cut short by a close is not counted.
  ++m_requests;
  return true;
}

bool RawPeer::SendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // could end the whole test program.
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool RawPeer::Wait(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!m_stop && MsLeft(deadline) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMs, MsLeft(deadline))));
  return !m_stop;
}

// Reads and drops whatever the client still sends until it closes its end.
bool RawPeer::ClientClosed(int fd, int waitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  char sink[512];
  while (!m_stop && MsLeft(deadline) > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    // An error such as a reset counts as closed, just like an orderly end of stream.
    if (n <= 0) return true;
  }
  return false;
}

void RawPeer::WaitForClientClose(int fd) {
  if (!ClientClosed(fd, kBackstopMs) && !m_stop) m_hitBackstop = true;
}
