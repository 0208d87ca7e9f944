// A loopback peer that misbehaves on purpose: it accepts one connection on
// 127.0.0.1 (ephemeral port) and plays a script of steps on it, on a thread
// of its own. Every wait inside it is bounded by kBackstopMs; a peer that is
// still holding a request at the backstop answers kLateReply, so a client
// that did not give up on its own reads an answer instead of an error.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct PeerStep {
  enum Kind {
    ReadRequest,  // read one whole 258-byte request frame
    Send,         // send `bytes` in one write
    Dribble,      // send `bytes` one byte at a time, `ms` apart; stops when the
                  // client closes (what it sends meanwhile is dropped)
    Pause,        // wait `ms`
    Hold,         // answer nothing until the client closes (or the backstop);
                  // what it sends meanwhile is dropped
    Reset,        // abort the connection: the client sees a reset
    Close,        // close the connection
  };
  Kind kind;
  std::string bytes = {};
  int ms = 0;
};

class RawPeer {
 public:
  static constexpr int kBackstopMs = 5000;
  static const std::string kLateReply;  // status 0, "late", NUL

  explicit RawPeer(std::vector<PeerStep> script);
  ~RawPeer();  // stops the script and joins; bounded
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::string Port() const { return std::to_string(m_port); }
  // Waits for the script to end and the connection to be closed on this
  // side (the peer closes once the client has). Bounded by the backstop.
  void Finish();
  // Whole request frames read so far (valid after Finish).
  int RequestsRead() const { return m_requests; }
  // Whether any wait ran into the backstop (valid after Finish).
  bool HitBackstop() const { return m_hitBackstop; }

 private:
  void Run(std::vector<PeerStep> script);
  bool Play(int fd, const PeerStep& step);
  bool ReadFrame(int fd);
  bool SendAll(int fd, const char* data, std::size_t n);
  bool Wait(int ms);  // false when stopped early
  void WaitForClientClose(int fd);
  bool ClientClosed(int fd, int waitMs);

  int m_listenFd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::atomic<bool> m_hitBackstop{false};
};
