/*
 * Plays the gateway's side of a connection on a background thread. The constructor opens the
 * listener and then starts Run, which hands one accepted connection at a time to Serve. Serve cuts
 * the byte stream into frames, records them under the mutex and sends back what the callback
 * returns. Both loops wait in short slices, so they soon notice the stop flag the destructor sets.
 */
#include <winsock.h>

#include "LoopbackPeer.h"

#include <stdexcept>

namespace {

constexpr std::size_t kFrameSize = 258;
constexpr int kSliceMs = 20;         // how often the thread looks at the stop flag
constexpr int kIdleLimitMs = 10000;  // a connection that stays silent this long is dropped

bool Readable(SOCKET s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // The whole wait goes into the microseconds field, 20 ms becoming 20000, so ms should stay below
  // 1000.
  timeval tv{0, ms * 1000};
  return select(0, &set, nullptr, nullptr, &tv) > 0;
}

}  // namespace

std::string LoopbackPeer::Status(std::uint8_t status, const std::string& text) {
  std::string b(1, static_cast<char>(status));
  b += text;
  b.push_back('\0');
  return b;
}

LoopbackPeer::LoopbackPeer(Answer answer) : m_answer(std::move(answer)) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) throw std::runtime_error("WSAStartup");
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = inet_addr("127.0.0.1");
  int len = sizeof addr;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s, 4) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("listen");
  m_listener = s;
  m_port = ntohs(addr.sin_port);
  // Started last, because Run uses m_listener at once.
  m_thread = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer() {
  m_stop = true;
  // The thread must have ended before the listener it polls is closed.
  m_thread.join();
  closesocket(m_listener);
  WSACleanup();
}

std::string LoopbackPeer::Port() const { return std::to_string(m_port); }

std::vector<std::string> LoopbackPeer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void LoopbackPeer::Run() {
  while (!m_stop) {
    if (!Readable(m_listener, kSliceMs)) continue;
    SOCKET c = accept(m_listener, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    Serve(c);
    closesocket(c);
  }
}

void LoopbackPeer::Serve(std::uintptr_t connection) {
  SOCKET c = connection;
  std::string pending;
  int idleMs = 0;
  while (!m_stop && idleMs < kIdleLimitMs) {
    if (!Readable(c, kSliceMs)) {
      // Only silent slices add up: 500 of them in a row reach the limit.
      idleMs += kSliceMs;
      continue;
    }
    idleMs = 0;
    char buf[kFrameSize];
    int n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) return;  // the client closed
    pending.append(buf, static_cast<std::size_t>(n));
    // TCP keeps no frame boundaries: with 200 bytes pending and 258 more read, one frame is taken
    // and 200 bytes wait for the next read.
    while (pending.size() >= kFrameSize) {
      std::string frame = pending.substr(0, kFrameSize);
      pending.erase(0, kFrameSize);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the answer is sent, so a client that has its reply will find the frame
        // in Requests().
        m_requests.push_back(frame);
      }
      std::string reply = m_answer(frame);
      if (reply.empty()) return;
      send(c, reply.data(), static_cast<int>(reply.size()), 0);
    }
  }
}
