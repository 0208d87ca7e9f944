// A raw-socket client of the gateway for tests: builds request frames byte by
// byte (well formed or not) and reads replies with a bounded wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace srvtest {

// A whole request frame (frame::kRequestSize bytes): first byte, kind,
// payload length (the payload's size unless given), payload, zero fill.
std::string Frame(std::uint8_t kind, const std::string& payload, std::uint8_t first = 0,
                  std::optional<std::uint8_t> length = std::nullopt);
std::string LoginFrame(const std::string& account, const std::string& password);
std::string SubmitFrame(const std::string& number, const std::string& message,
                        std::uint8_t option = 100, const std::string& extra = "");
std::string QueryFrame(const std::string& number, const std::string& reference);

// UTF-8 to CP950 (glibc iconv), for expected texts.
std::string Cp950(const std::string& utf8);

struct Reply {
  int status = -1;
  std::string text;  // CP950, without the NUL
};

class RawClient {
 public:
  // Connects to 127.0.0.1, from `source` (another loopback address, to
  // stand for a second client machine) when given, with a receive buffer of
  // `receiveBuffer` bytes when given (small, so that unread replies soon
  // back up).
  explicit RawClient(std::uint16_t port, const char* source = nullptr, int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Sends `bytes` in three pieces with short pauses between them.
  bool SendInPieces(const std::string& bytes);

  enum class Outcome { kReply, kClosed, kTimeout };
  // The next reply: status byte, text up to its NUL.
  Outcome Receive(Reply& reply, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends one request and waits for its reply; status -1 when none came.
  Reply Ask(const std::string& request);
  void Close();
  // Closes with a reset (RST) instead of an orderly shutdown.
  void Reset();

  // A client that never reads a reply: sends `request` over and over,
  // `limit` bytes at most, as fast as the peer takes them. Stalled once no
  // byte went out for `stall`.
  enum class Flood { kStalled, kClosed, kNeverStalled };
  Flood SendUntilStalled(const std::string& request, std::size_t limit, std::chrono::milliseconds stall);
  // True when the peer closes (or resets) the connection within `limit`;
  // nothing is read, so the replies stay where they are.
  bool WaitClosed(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
  std::string pending_;  // bytes received beyond the last reply
};

}  // namespace srvtest
