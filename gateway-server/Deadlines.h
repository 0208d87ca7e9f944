// The connections' deadlines in time order. The next one is at the front,
// and setting or clearing one costs a logarithm of their number, so a turn of
// the event loop costs the same with no idle connection as with thousands.
// The same order serves for other times kept per connection (since when one
// has waited for a request).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace gw {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // `slot` is the owner's record of its own deadline, set or cleared here.
  void Set(std::uint64_t id, std::optional<Clock::time_point>& slot, Clock::time_point when) {
    Clear(id, slot);
    queue_.emplace(when, id);
    slot = when;
  }
  void Clear(std::uint64_t id, std::optional<Clock::time_point>& slot) {
    if (slot) queue_.erase({*slot, id});
    slot.reset();
  }
  std::optional<Clock::time_point> Next() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first;
  }
  // The owner of the earliest deadline at or before `now`, taken out of the
  // queue (its slot must be cleared by the caller); nothing when none is due.
  std::optional<std::uint64_t> TakeDue(Clock::time_point now) {
    if (queue_.empty() || queue_.begin()->first > now) return std::nullopt;
    std::uint64_t id = queue_.begin()->second;
    queue_.erase(queue_.begin());
    return id;
  }
  // The owner of the earliest time for which `fits(time, id)` holds, looked
  // for from the earliest on; nothing when none fits.
  template <class Fits>
  std::optional<std::uint64_t> FirstWhere(Fits fits) const {
    for (const auto& [when, id] : queue_) {
      if (fits(when, id)) return id;
    }
    return std::nullopt;
  }

 private:
  std::set<std::pair<Clock::time_point, std::uint64_t>> queue_;
};

}  // namespace gw
