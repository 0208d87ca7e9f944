// The running totals of a batch of accepted messages (store/History.h),
// gathered by the writer as it inserts them and written once at the batch's
// commit: a batch's messages mostly share their minute, so its totals cost
// one write or two, not two per message. Each engine writes them through
// its own counters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "store/History.h"
#include "store/Store.h"

namespace gw::history {

class SubmitTotals {
 public:
  void Count(const Message& m) {
    ++all_.accepted;
    all_.flagged += m.undeliverable ? 1 : 0;
    Counts& minute = minutes_[MinuteOf(m.submitted_ms)];
    ++minute.accepted;
    minute.flagged += m.undeliverable ? 1 : 0;
    longest_due_ms_ = std::max(longest_due_ms_, m.due_ms - m.submitted_ms);
  }
  void Clear() { *this = {}; }
  bool empty() const { return all_.accepted == 0; }
  // The longest time from submit to due time of the batch's messages (the
  // lowest value when none).
  std::int64_t longest_due_ms() const { return longest_due_ms_; }

  // Adds them through `counters` (an engine's: Add, AddToMinute) and starts
  // over; false when a write failed.
  template <typename Counters>
  bool WriteTo(Counters& counters) {
    if (all_.accepted == 0) return true;
    bool ok = counters.Add(counter::kAccepted, all_.accepted) &&
              counters.Add(counter::kFlagged, all_.flagged);
    for (const auto& [minute_ms, counts] : minutes_) {
      ok = ok && counters.AddToMinute(minute_ms, MinuteColumn::kAccepted, counts.accepted) &&
           counters.AddToMinute(minute_ms, MinuteColumn::kFlagged, counts.flagged);
    }
    Clear();
    return ok;
  }

 private:
  struct Counts {
    std::int64_t accepted = 0, flagged = 0;
  };
  Counts all_;
  std::map<std::int64_t, Counts> minutes_;  // by the minute of their submit
  std::int64_t longest_due_ms_ = std::numeric_limits<std::int64_t>::min();
};

}  // namespace gw::history
