// Each caller's share of the console's request rate: a steady rate with a
// burst (GCRA, a token bucket kept as one time per caller). A request past
// its caller's burst waits its turn, at most `longest_wait`; one whose turn
// is later still is refused and takes no turn. So a script that asks as
// fast as it can is slowed to the rate, and keeps no thread spinning.
// The table is bounded: a caller whose bucket is full again is forgotten,
// and when all `capacity` are busy, newcomers share one bucket.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace gw::console {

class Pace {
 public:
  using Clock = std::chrono::steady_clock;
  struct Rule {
    double per_second;
    int burst;  // requests at once after a quiet time
    Clock::duration longest_wait;
    std::size_t capacity;
  };

  explicit Pace(Rule rule);
  // How long the request of `key` waits for its turn; nothing when refused.
  std::optional<Clock::duration> Turn(const std::string& key, Clock::time_point now);

 private:
  const Rule rule_;
  const Clock::duration interval_, tolerance_;
  std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> due_;  // each caller's next turn, as if steady
};

}  // namespace gw::console
