// Signed-in operators of the console. A session is a random 128-bit id with
// its operator: the token the sign-in answers, which the console's page
// keeps in its session storage (its own origin's: no other port or site
// can read it) and sends in an Authorization header; no cookie carries it,
// so no other program on the machine receives it and none can plant one.
// A session ends at sign-out, after kIdle without a request, or when the
// table is full and it is the one least recently used. Held in memory only:
// a restart signs everybody out.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace gw::console {

constexpr std::size_t kSessionIdBytes = 16;  // 128 bits, shown as 32 hex digits
constexpr auto kSessionIdle = std::chrono::minutes(30);
constexpr std::size_t kMaxSessions = 1024;

// 2 * `bytes` lowercase hex digits from libsodium's random source.
std::string RandomHex(std::size_t bytes);

struct SessionInfo {
  std::string operator_name;  // UTF-8
};

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Sessions(Clock::duration idle = kSessionIdle, std::size_t capacity = kMaxSessions)
      : idle_(idle), capacity_(capacity) {}

  // A new session's id; `out` gets what it holds.
  std::string Create(const std::string& operator_name, Clock::time_point now, SessionInfo& out);
  // The session of `id` if it lives, which counts as its use; an expired
  // one is ended.
  std::optional<SessionInfo> Find(const std::string& id, Clock::time_point now);
  void End(const std::string& id);
  // Every session of an operator who is gone (removed from the file).
  void EndOperator(const std::string& operator_name);
  std::size_t size();

 private:
  struct Entry {
    std::string id;
    SessionInfo info;
    Clock::time_point last_used;
  };
  using Order = std::list<Entry>;  // least recently used first

  Clock::duration idle_;
  std::size_t capacity_;
  std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> by_id_;
};

}  // namespace gw::console
