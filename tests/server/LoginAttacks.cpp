#include "LoginAttacks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Frame.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHostsPerBlock = 254;  // .1 to .254
constexpr int kPollMs = 20;

int Connect(std::uint16_t port, const std::string& source, bool nonblocking) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset: thousands of connections leave no TIME_WAIT behind
// to hold ports that other tests bind.
void Reset(int fd) {
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The status of an HTTP answer's first line, once it is all there.
int HttpStatus(const std::string& head) {
  auto space = head.find(' ');
  if (!head.starts_with("HTTP/1.") || space == std::string::npos || head.size() < space + 4) return -1;
  return std::stoi(head.substr(space + 1, 3));
}

// The first byte of a dialog reply, or the HTTP status, within `limit`.
int ReadStatus(int fd, bool http, std::chrono::milliseconds limit) {
  std::string got;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (!http && !got.empty()) return static_cast<unsigned char>(got[0]);
    if (http && got.find("\r\n") != std::string::npos) return HttpStatus(got);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
    char buffer[512];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return -1;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return -1;
}

}  // namespace

std::string FreshAddresses::Next() {
  std::uint32_t i = next_++;
  std::uint32_t block = i / kHostsPerBlock;
  return "127." + std::to_string(first_byte_ + block / 256) + "." + std::to_string(block % 256) +
         "." + std::to_string(1 + i % kHostsPerBlock);
}

LoginFlood::LoginFlood(std::uint16_t port, int concurrent, std::chrono::milliseconds give_up,
                       int first_byte)
    : port_(port), concurrent_(concurrent), give_up_(give_up), sources_(first_byte),
      thread_([this] { Run(); }) {}

LoginFlood::~LoginFlood() { Stop(); }

LoginFlood::Counts LoginFlood::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return counts_;
}

void LoginFlood::Run() {
  struct Slot {
    int fd = -1;
    bool sent = false;
    Clock::time_point since;
  };
  std::vector<Slot> slots(static_cast<std::size_t>(concurrent_));
  std::vector<pollfd> polled(slots.size());
  std::uint64_t name = 0;
  while (!stop_) {
    auto now = Clock::now();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (s.fd >= 0 && now - s.since > give_up_) {
        Reset(s.fd);
        s.fd = -1;
      }
      if (s.fd < 0) {
        s.fd = Connect(port_, sources_.Next(), true);
        s.sent = false;
        s.since = now;
        if (s.fd >= 0) ++counts_.connections;
      }
      polled[i] = {s.fd, static_cast<short>(s.sent ? POLLIN : POLLOUT), 0};
    }
    if (poll(polled.data(), polled.size(), kPollMs) <= 0) continue;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      short got = polled[i].revents;
      if (s.fd < 0 || got == 0) continue;
      if (!s.sent && (got & POLLOUT) && !(got & (POLLERR | POLLHUP))) {
        std::string frame = LoginFrame("m" + std::to_string(name++), "x1y2z3");
        s.sent = SendAll(s.fd, frame.data(), frame.size());
        if (s.sent) continue;
      }
      char reply[frame::kReplySize];
      ssize_t n = s.sent && (got & POLLIN) ? recv(s.fd, reply, sizeof reply, MSG_DONTWAIT) : 0;
      if (n > 0) {
        ++counts_.answered;
        switch (static_cast<unsigned char>(reply[0])) {
          case 0: ++counts_.accepted; break;
          case 1: ++counts_.refused; break;
          default: ++counts_.try_later; break;
        }
      } else {
        ++counts_.closed;
      }
      Reset(s.fd);
      s.fd = -1;
    }
  }
  for (Slot& s : slots) {
    if (s.fd >= 0) Reset(s.fd);
  }
}

std::string SignInRequest(std::uint16_t port, const std::string& name, const std::string& password) {
  std::string body = "name=" + name + "&password=" + password;
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  return "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: " + origin + "\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

HttpConnection::HttpConnection(std::uint16_t port, const std::string& source)
    : fd_(Connect(port, source, false)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) Reset(fd_);
}

bool HttpConnection::Send(const std::string& bytes) {
  return fd_ >= 0 && SendAll(fd_, bytes.data(), bytes.size());
}

int HttpConnection::Status(std::chrono::milliseconds limit) {
  return fd_ >= 0 ? ReadStatus(fd_, true, limit) : -1;
}

int SignIn(std::uint16_t port, const std::string& source, const std::string& name,
           const std::string& password) {
  HttpConnection c(port, source);
  return c.Send(SignInRequest(port, name, password)) ? c.Status() : -1;
}

std::vector<int> ReleaseTogether(std::uint16_t port, const std::vector<HeldRequest>& requests,
                                 bool http) {
  std::vector<int> fds;
  for (const HeldRequest& r : requests) {
    int fd = Connect(port, r.source, false);
    if (fd >= 0 && !SendAll(fd, r.bytes.data(), r.bytes.size() - 1)) {
      close(fd);
      fd = -1;
    }
    fds.push_back(fd);
  }
  // Every connection taken and its head read before the last bytes go.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] >= 0) SendAll(fds[i], &requests[i].bytes.back(), 1);
  }
  std::vector<int> statuses;
  for (int fd : fds) {
    statuses.push_back(fd >= 0 ? ReadStatus(fd, http, std::chrono::seconds(30)) : -1);
    if (fd >= 0) Reset(fd);
  }
  return statuses;
}

void AddCheapAccount(const std::filesystem::path& data, const std::string& name,
                     const std::string& password) {
  char hash[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 ||
      crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0) {
    return;
  }
  std::ofstream(data / "accounts", std::ios::app) << name << '\t' << hash << '\n';
}

std::size_t CountLines(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

double PeakMemoryMiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

}  // namespace srvtest
