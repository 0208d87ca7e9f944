// How the relay table's changes move the running totals (store/History.h),
// for every engine alike: each engine's Counters (Add, AddDelivery,
// AddToMinute inside the change's transaction) is handed in.
#pragma once

#include <cstdint>
#include <string>

#include "store/History.h"
#include "store/RelayStore.h"

namespace gw::relay_totals {

inline bool InQueue(RelayState s) { return s == RelayState::kQueued || s == RelayState::kSending; }
inline bool Untried(const RelayRow& r) { return r.state == RelayState::kQueued && r.attempts == 0; }
inline std::int64_t Delta(bool now, bool was) { return std::int64_t{now} - std::int64_t{was}; }

// A message queued for the relay, counted in the minute of its submit.
template <typename Counters>
bool Enqueued(Counters& c, std::int64_t submitted_ms, bool undeliverable) {
  using namespace history::counter;
  using history::MinuteColumn;
  const std::int64_t flagged = undeliverable ? 1 : 0;
  return c.Add(kRelayed, 1) && c.Add(kRelayedFlagged, flagged) && c.Add(kRelayQueue, 1) &&
         c.Add(kRelayUntried, 1) && c.AddToMinute(submitted_ms, MinuteColumn::kRelayed, 1) &&
         c.AddToMinute(submitted_ms, MinuteColumn::kRelayedFlagged, flagged);
}

// A row moved from `before` to `after`: the counts by the state a query
// shows and of the queue, also in the minute of the message's submit, which
// `submitted(ms)` gives (asked only when a shown state changed).
template <typename Counters, typename Submitted>
bool Moved(Counters& c, const RelayRow& before, const RelayRow& after, Submitted submitted) {
  using namespace history::counter;
  using history::MinuteColumn;
  const State was = RelayQueryState(before), now = RelayQueryState(after);
  const std::int64_t delivered = Delta(now == State::kDelivered, was == State::kDelivered);
  const std::int64_t undeliverable =
      Delta(now == State::kUndeliverable, was == State::kUndeliverable);
  if (!c.Add(kRelayDelivered, delivered) || !c.Add(kRelayUndeliverable, undeliverable) ||
      !c.Add(kRelayQueue, Delta(InQueue(after.state), InQueue(before.state))) ||
      !c.Add(kRelayUntried, Delta(Untried(after), Untried(before)))) {
    return false;
  }
  if (delivered == 0 && undeliverable == 0) return true;
  std::int64_t submitted_ms = 0;
  return submitted(submitted_ms) &&
         c.AddToMinute(submitted_ms, MinuteColumn::kRelayDelivered, delivered) &&
         c.AddToMinute(submitted_ms, MinuteColumn::kRelayUndeliverable, undeliverable);
}

// A finished attempt, in the minute it ended.
template <typename Counters>
bool Attempted(Counters& c, kannel::Verdict verdict, std::int64_t now_ms) {
  using history::MinuteColumn;
  return c.Add(history::AttemptCounter(static_cast<int>(verdict)), 1) &&
         c.AddToMinute(now_ms, MinuteColumn::kHanded,
                       verdict == kannel::Verdict::kAccepted ? 1 : 0) &&
         c.AddToMinute(now_ms, MinuteColumn::kFailed, verdict == kannel::Verdict::kRefused ? 1 : 0);
}

// A report of `kind` taken at `now_ms`, of the time `at_ms`, for a message
// submitted at `submitted_ms`.
template <typename Counters>
bool Reported(Counters& c, int kind, std::int64_t at_ms, std::int64_t submitted_ms,
              std::int64_t now_ms) {
  using history::MinuteColumn;
  const bool final_report = kannel::IsFinalReport(kind);
  return c.Add(history::ReportCounter(kind), 1) &&
         (!final_report || c.AddDelivery(at_ms - submitted_ms)) &&
         c.AddToMinute(now_ms, MinuteColumn::kDelivered,
                       kind == kannel::report::kDelivered ? 1 : 0) &&
         c.AddToMinute(now_ms, MinuteColumn::kFailed,
                       final_report && kind != kannel::report::kDelivered ? 1 : 0);
}

}  // namespace gw::relay_totals
