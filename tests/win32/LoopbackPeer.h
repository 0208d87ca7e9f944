// A scripted gateway for the Windows tests: listens on 127.0.0.1 on an
// ephemeral port, serves one connection after another on its own thread,
// reads 258-byte request frames and answers each as told. Every wait inside
// it is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackPeer {
 public:
  // The reply bytes for a request frame; nullopt-like empty: close the
  // connection instead of answering.
  using Answer = std::function<std::string(const std::string& frame)>;

  explicit LoopbackPeer(Answer answer);
  ~LoopbackPeer();  // stops and joins; bounded
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::string Port() const;
  std::vector<std::string> Requests() const;  // every whole frame received

  // The status byte, the text and one NUL.
  static std::string Status(std::uint8_t status, const std::string& text);

 private:
  void Run();
  void Serve(std::uintptr_t connection);

  Answer m_answer;
  std::uintptr_t m_listener;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};
