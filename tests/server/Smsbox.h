// A loopback stand-in for Kannel smsbox's sendsms interface, for the tests
// of what the relay sends and logs. Not Kannel: the relay's tests against the
// real one are kannel_relay_test.py.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace srvtest {

// A loopback stand-in for smsbox's sendsms: answers every request with
// `answer` (by default 202 "0: Accepted for delivery"; SetAnswer changes it)
// and keeps each request line. On `port`, or a free one. Held (Hold(true)),
// it keeps the answer to the request it has read until let go, and takes no
// other meanwhile.
class Smsbox {
 public:
  static constexpr const char* kAccepted = "202 Accepted\r\nContent-Length: 24\r\n\r\n0: Accepted for delivery";
  explicit Smsbox(std::string answer = kAccepted, std::uint16_t port = 0)
      : answer_("HTTP/1.0 " + std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Smsbox() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // What every later request gets (the status line on), as `answer` above.
  void SetAnswer(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = "HTTP/1.0 " + std::move(answer);
  }
  void Hold(bool held) { held_ = held; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/sendsms"; }
  std::string Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (Requests().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        requests_ += request.substr(0, request.find("\r\n")) + "\n";
        answer = answer_;
      }
      while (held_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::string requests_;
  std::thread thread_;
};

// %XX escapes decoded (a dlr-url is percent-encoded once more in the query).
inline std::string UrlDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The dlr-url of a sendsms request line, decoded, or empty.
inline std::string DlrUrl(const std::string& request_line) {
  auto at = request_line.find("dlr-url=");
  if (at == std::string::npos) return "";
  at += std::strlen("dlr-url=");
  auto end = request_line.find_first_of("& ", at);
  return UrlDecode(request_line.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

}  // namespace srvtest
