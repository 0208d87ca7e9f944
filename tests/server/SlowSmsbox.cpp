/*
 * Runs a loopback HTTP server with one thread per connection, so that many sendsms requests can
 * wait for their answers at the same time. The constructor binds and starts the accepting thread,
 * which gives each connection to Serve on a new thread. Serve notes a request's arrival before it
 * waits out a hold, so a test can learn through Seen, WaitUntil or WaitForAll what came while the
 * answers are still kept back. One mutex guards the arrivals and the thread list. SendReport
 * stands apart from the class: as a client, it calls a report URL back.
 */
#include "SlowSmsbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Smsbox.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

// Bounds one poll, so that the accepting loop gets back to its stop flag, and ReadUntil to its
// time limit, though nothing comes.
constexpr int kPollMs = 50;
constexpr auto kReadLimit = 5s;  // for a request's head, or an answer's status line
constexpr auto kWaitStep = 10ms;
constexpr int kBacklog = 512;  // a relay's whole window may connect at once
constexpr const char* kAnswer =
    "HTTP/1.0 202 Accepted\r\nContent-Length: 24\r\n\r\n0: Accepted for delivery";

// A connection to 127.0.0.1:`port`, or -1.
int Connect(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads from `fd` until `end` is in what came, the peer closes or the
// read limit passes.
std::string ReadUntil(int fd, const std::string& end) {
  std::string text;
  const auto limit = std::chrono::steady_clock::now() + kReadLimit;
  char buffer[4096];
  // Searches all that came, not the latest piece alone: the end mark may be split between two
  // reads.
  while (text.find(end) == std::string::npos && std::chrono::steady_clock::now() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The number after `key` in `text` (as "ref=" in a report URL), or 0.
long long NumberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + key.size());
}

}  // namespace

SlowSmsbox::SlowSmsbox() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which has the kernel choose a free one; getsockname reads it back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, kBacklog) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    return;
  }
  port_ = ntohs(a.sin_port);
  accepting_ = std::thread([this] { Accept(); });
}

SlowSmsbox::~SlowSmsbox() {
  // Also ends the hold loop in Serve, so that held connections do not keep the joins below
  // waiting.
  stop_ = true;
  if (accepting_.joinable()) accepting_.join();
  for (auto& t : serving_) t.join();  // the accepting thread, which adds to them, is done
  close(fd_);
}

std::string SlowSmsbox::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/sendsms";
}

SlowSmsbox::Arrivals SlowSmsbox::Seen() {
  // The caller gets a copy made under the lock and can walk it while Serve goes on adding.
  std::lock_guard lock(mutex_);
  return seen_;
}

bool SlowSmsbox::WaitUntil(const std::function<bool(const Arrivals&)>& done,
                           std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // Tested before the clock, so even a limit of 0 gets one look.
  while (!done(Seen())) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(kWaitStep);
  }
  return true;
}

bool SlowSmsbox::WaitForAll(const std::set<std::int64_t>& references,
                            std::chrono::milliseconds limit) {
  return WaitUntil(
      [&](const Arrivals& seen) {
        for (std::int64_t r : references) {
          if (!seen.contains(r)) return false;
        }
        return true;
      },
      limit);
}

void SlowSmsbox::Accept() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard lock(mutex_);
    serving_.emplace_back([this, c] { Serve(c); });
  }
}

void SlowSmsbox::Serve(int connection) {
  const std::string head = ReadUntil(connection, "\r\n\r\n");
  const std::string report_url = DlrUrl(head.substr(0, head.find("\r\n")));
  const long long reference = NumberAfter(report_url, "?ref=");
  // A request without a positive reference is not noted, but is answered like the others.
  if (reference > 0) {
    Arrival arrival;
    arrival.report_port = static_cast<std::uint16_t>(NumberAfter(report_url, "127.0.0.1:"));
    arrival.report_url = report_url;
    arrival.at = Clock::now();
    // Released at the end of this block, before the hold loop; a held connection does not block
    // Seen or other arrivals.
    std::lock_guard lock(mutex_);
    seen_[reference].push_back(std::move(arrival));
  }
  while (held_ && !stop_) std::this_thread::sleep_for(kWaitStep);
  // With MSG_NOSIGNAL, a peer that has closed gives an error here instead of a SIGPIPE that would
  // end the test process.
  send(connection, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL);
  close(connection);
}

int SendReport(const std::string& report_url, int kind, std::uint16_t port) {
  std::string url = report_url;
  const auto type = url.find("%d");
  if (type != std::string::npos) url.replace(type, 2, std::to_string(kind));
  const auto time = url.find("%T");
  if (time != std::string::npos) url.replace(time, 2, std::to_string(std::time(nullptr)));
  // Starts past "://", so that the slashes of the scheme are not taken for the path.
  const auto path = url.find('/', url.find("://") + 3);
  if (path == std::string::npos) return 0;
  const int fd =
      Connect(port != 0 ? port : static_cast<std::uint16_t>(NumberAfter(url, "127.0.0.1:")));
  if (fd < 0) return 0;
  const std::string request = "GET " + url.substr(path) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    answer = ReadUntil(fd, "\r\n");
  }
  close(fd);
  if (!answer.starts_with("HTTP/1.")) return 0;
  // In "HTTP/1.1 200 OK" the first space is at 8, so atoi reads from 9 and gives 200.
  return std::atoi(answer.c_str() + answer.find(' ') + 1);
}

}  // namespace srvtest
