/*
 * Carries the socket interface over POSIX descriptors. Fd and FromFd convert at the boundary, so
 * every negative descriptor leaves as kInvalid. A listener's handle feeds Accept, and an accepted
 * handle serves the transfer calls until Close or Abort gives its descriptor back. Nothing is
 * remembered between calls.
 */
#include "TestSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace test_socket {

namespace {
int Fd(Handle s) { return static_cast<int>(s); }
Handle FromFd(int fd) { return fd < 0 ? kInvalid : static_cast<Handle>(fd); }
}  // namespace

Library::Library() = default;
Library::~Library() = default;

Handle ListenLoopback(int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kInvalid;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port at bind; getsockname then overwrites addr, so the
  // port is read from it only afterwards.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return kInvalid;
  }
  *port = ntohs(addr.sin_port);
  return FromFd(fd);
}

Handle Accept(Handle listener) { return FromFd(::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC)); }

bool SendAll(Handle s, const char* data, std::size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
    // default end the test process.
    ssize_t sent = ::send(Fd(s), data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

long Receive(Handle s, std::uint8_t* buffer, std::size_t size) {
  ssize_t n = ::recv(Fd(s), buffer, size, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -2;
  return n < 0 ? -1 : static_cast<long>(n);
}

void Close(Handle s) { ::close(Fd(s)); }

void Abort(Handle s) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(Fd(s));
}

int WaitReadable(const std::vector<Handle>& handles, std::vector<bool>& readable, int waitMs) {
  std::vector<pollfd> fds;
  for (Handle h : handles) fds.push_back({Fd(h), POLLIN, 0});
  const int ready = ::poll(fds.data(), fds.size(), waitMs);
  readable.assign(handles.size(), false);
  // poll reports hang-ups and errors in revents even though only POLLIN was asked for, so a closed
  // socket also counts as readable and the next Receive tells which it was.
  for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) readable[i] = fds[i].revents != 0;
  return ready;
}

}  // namespace test_socket
