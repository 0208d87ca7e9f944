/*
 * Sets up the process-wide resources an event loop needs: a listening socket, a descriptor that
 * delivers signals, and enough open files. SignalFd has to run before other threads start, because
 * they inherit its signal mask; TakeSignal then reads from the descriptor it returned. Listen and
 * SetFileLimit report failure through `error`.
 */
#include "Sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gw {
namespace {

constexpr int kListenBacklog = 128;
constexpr rlim_t kSpareFiles = 32;  // listener, epoll, signals, store, accounts...

}  // namespace

int Listen(const std::string& address, std::uint16_t port, std::string& error,
           std::uint16_t& bound) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restarted gateway bind while connections of the previous run still linger in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    // The text is built before close, which could overwrite errno.
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
            std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return fd;
}

int SignalFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // a reload (systemctl reload, logrotate), never a stop
  // Unblocked, these signals would take their default action and end the process instead of
  // waiting on the descriptor.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write then fails (EFBIG) instead of ending the
  // gateway: the store takes it as a full disk (status 4, nothing lost).
  std::signal(SIGXFSZ, SIG_IGN);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

Signal TakeSignal(int fd) {
  signalfd_siginfo info{};
  ssize_t n = read(fd, &info, sizeof info);
  // The descriptor does not block, so with no signal waiting the read fails and gives kNone.
  if (n != static_cast<ssize_t>(sizeof info)) return Signal::kNone;
  return info.ssi_signo == SIGHUP ? Signal::kReload : Signal::kStop;
}

bool SetFileLimit(int max_files, int max_connections, int other_files, std::string& error) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (max_files > 0) {
    // Capped at the hard limit: 5000 asked for under a hard limit of 4096 gives 4096.
    limit.rlim_cur = std::min(static_cast<rlim_t>(max_files), limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
    error = "--max-files: " + std::string(std::strerror(errno));
    return false;
  }
  // For example, 256 connections and 10 other files need 256 + 10 + 32 = 298.
  rlim_t needed = static_cast<rlim_t>(max_connections) + static_cast<rlim_t>(other_files) +
                  kSpareFiles;
  if (limit.rlim_cur >= needed) return true;
  // Only the soft limit moves, and raising it up to the hard limit needs no privilege.
  if (limit.rlim_max >= needed) {
    limit.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
  }
  error = "--max-connections " + std::to_string(max_connections) + " needs " +
          std::to_string(needed) + " open files; the limit is " + std::to_string(limit.rlim_max);
  return false;
}

}  // namespace gw
