// What the console's data means, apart from how an engine reads it: a
// stored message (and its relay row) as the console shows it, why an
// operator's action does not apply, the reason a cancel keeps, the
// percentiles of a sample, the link's state from the latest attempts, and
// the counts by state from the running totals (store/History.h). An engine's
// ConsoleData reads the rows and the totals and leaves the rest to these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/ConsoleData.h"
#include "store/RelayStore.h"
#include "store/Store.h"

namespace gw::console {

// A search with a state filter (computed per message, not indexed) reads at
// most this many messages for one page; a page may then hold fewer than its
// limit and still name the next one.
constexpr int kMaxSearchExamined = 5000;
// The percentiles of the last day use at most the newest this many samples.
constexpr int kMaxDelaySampleCount = 1000;
constexpr std::int64_t kDelaySampleWindowMs = 24LL * 60 * 60 * 1000;
constexpr int kChartMinuteCount = 60;
// An operator's reason for a cancel is kept on one line, at most this long.
constexpr std::size_t kMaxCancelReasonBytes = 200;

using Totals = std::map<std::string, std::int64_t>;

// The message `m` as the console shows it at `now_ms`: texts in UTF-8, the
// state from `row` when it was relayed (null: it was not).
MessageView ViewOf(const Message& m, const RelayRow* row, std::int64_t now_ms);

// Why a retry (or a cancel) does not apply to a message in the row's state.
std::string WhyNot(const RelayRow& row, bool cancel);
extern const char* const kNotRelayMode;  // the store is not in relay mode
extern const char* const kNotRelayed;    // the message was accepted before it
// The reason as kept: control characters as spaces, cut at a character's
// start, at most kMaxCancelReasonBytes; a default naming the operator when
// nothing is left.
std::string KeptReason(const std::string& reason, const std::string& operator_name);

// Nearest rank percentiles 50, 90 and 99 of `samples`.
Percentiles PercentilesOf(std::vector<std::int64_t> samples);
// The final reports' samples (when it came, how long it took), of any kind:
// the newest kMaxDelaySampleCount of them together.
Percentiles NewestPercentiles(std::vector<std::pair<std::int64_t, std::int64_t>> came_took);

void AddTo(StateCounts& c, State s, std::int64_t n);

// What decides the state a query shows, for a set of messages: the running
// totals in all (the counters) or of some minutes (the minutes table).
struct StateTotals {
  std::int64_t accepted = 0, flagged = 0, relayed = 0, relayed_flagged = 0, relay_delivered = 0,
               relay_undeliverable = 0;
};
StateTotals StateTotalsOf(const Totals& counters);
// The counts by state, given the totals and the messages accepted outside
// the relay mode still before their due time (and how many of those were
// for an undeliverable number).
StateCounts CountsOf(const StateTotals& t, std::int64_t plain_in_transit,
                     std::int64_t plain_in_transit_flagged);

// The latest attempt of one verdict.
struct LastAttempt {
  std::int64_t at_ms = 0;
  std::string answer;
  bool any = false;
};
// Sets the dashboard's link_up, last_answer_ms and last_error; true when the
// link is down and retrying_since_ms is still to be read (the first retried
// attempt after `answered_after`).
bool ReadLinkFrom(const LastAttempt& accepted, const LastAttempt& refused,
                  const LastAttempt& retried, Dashboard& out, std::int64_t& answered_after);

// The parts of the dashboard and the metrics that are running totals.
void QueueFromTotals(const Totals& c, Dashboard& out);
void MetricsFromTotals(const Totals& c, Metrics& out);

}  // namespace gw::console
