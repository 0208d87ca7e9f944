/*
 * Keeps one time per caller, its next turn at the steady rate, and lets a request run ahead of
 * that by `tolerance_`. A mutex guards the table.
 */
#include "console/Pace.h"

#include <algorithm>
#include <iterator>

namespace gw::console {
namespace {

constexpr const char* kOverflow = "";  // the bucket newcomers share when the table is full

}  // namespace

Pace::Pace(Rule rule)
    : rule_(rule),
      interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / rule.per_second))),
      tolerance_(interval_ * std::max(rule.burst - 1, 0)) {}

std::optional<Pace::Clock::duration> Pace::Turn(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = due_.find(key);
  if (it == due_.end()) {
    if (due_.size() >= rule_.capacity) {
      std::erase_if(due_, [now](const auto& entry) { return entry.second <= now; });
    }
    it = due_.size() < rule_.capacity ? due_.emplace(key, now).first
                                      : due_.try_emplace(kOverflow, now).first;
  }
  // With 2 per second and a burst of 3, the interval is 500 ms and the tolerance 1000 ms: of four
  // requests at once, three wait 0 and the fourth 1500 - 1000 = 500 ms.
  const Clock::time_point due = std::max(it->second, now);
  const Clock::duration wait = std::max(due - tolerance_ - now, Clock::duration::zero());
  if (wait > rule_.longest_wait) return std::nullopt;
  it->second = due + interval_;
  return wait;
}

}  // namespace gw::console
