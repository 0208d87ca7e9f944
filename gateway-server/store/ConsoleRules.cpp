/*
 * Turns stored rows and running totals into the figures and texts the operator's console shows.
 * Callers pass in what they have read: nothing here opens a store, reads a clock or keeps state
 * between calls. One path takes a message and its optional relay row through ViewOf, which leaves
 * a relayed message's state to RelayQueryState and any other's to StateAt. Another takes named
 * counters through Get into state counts, queue figures and metrics. Delay samples pass through
 * NewestPercentiles, which trims them before PercentilesOf ranks them.
 */
#include "store/ConsoleRules.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

#include "common/Cp950.h"
#include "store/History.h"
#include "store/Messages.h"

namespace gw::console {
namespace {

namespace counter = history::counter;

// A counter with no entry in the map reads as 0, so totals that lack a name still give a full
// result.
std::int64_t Get(const Totals& c, const std::string& name) {
  auto it = c.find(name);
  return it == c.end() ? 0 : it->second;
}

// The number becomes part of a stored counter's name, so renumbering the enum would make old
// totals count for another verdict.
int VerdictNumber(kannel::Verdict v) { return static_cast<int>(v); }

// Nearest rank: the smallest sample with at least p percent at or below it.
std::int64_t PercentileOf(const std::vector<std::int64_t>& sorted, int p) {
  // With 10 samples, p = 50 gives rank 5 (index 4) and p = 99 gives ceil(9.9) = 10, the largest.
  // The vector must be sorted and not empty, which PercentilesOf sees to.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

const char* const kNotRelayMode = "閘道不在轉送模式：訊息不經 Kannel 傳送，無從重試或取消";
const char* const kNotRelayed = "此訊息在轉送模式之前收下，不經 Kannel 傳送";

MessageView ViewOf(const Message& m, const RelayRow* row, std::int64_t now_ms) {
  MessageView v;
  v.reference = m.reference;
  v.account = cp950::ToUtf8(m.account);
  v.number = m.number;
  v.text = cp950::ToUtf8(m.text);
  v.submitted_ms = m.submitted_ms;
  if (row) {
    v.relayed = true;
    v.state = RelayQueryState(*row);
    v.delivered_ms = row->report_ms;
    v.relay_state = RelayStateName(row->state);
    v.attempts = row->attempts;
    // A next attempt time means something only while the row is queued; in other states it shows
    // as 0.
    v.next_ms = row->state == RelayState::kQueued ? row->next_ms : 0;
    v.answer = row->answer;
    v.can_retry = CanRetry(row->state);
    v.can_cancel = CanCancel(row->state);
  } else {
    v.state = StateAt(m, now_ms);
    v.delivered_ms = m.due_ms;
  }
  // Both branches fill in a time before the state is considered, so a due time still ahead or the
  // time of a failure report is cleared here.
  if (v.state != State::kDelivered) v.delivered_ms = 0;
  return v;
}

// Only a row being sent words a cancel and a retry differently; a queued row leaves the switch for
// the last line.
std::string WhyNot(const RelayRow& row, bool cancel) {
  switch (row.state) {
    case RelayState::kSending:
      return cancel ? "訊息正在傳給 Kannel，Kannel 可能已收下，無法取消"
                    : "訊息正在傳給 Kannel，請等這次傳送的結果";
    case RelayState::kAccepted: return "Kannel 已收下此訊息，不再傳送";
    case RelayState::kRefused: return "Kannel 已拒絕此訊息，不再傳送";
    case RelayState::kExpired: return "此訊息已超過有效時間，不再傳送";
    case RelayState::kCancelled: return "此訊息已取消，不再傳送";
    case RelayState::kQueued: break;
  }
  return "此訊息在等待傳送";
}

// Works on bytes: those of a multibyte UTF-8 character are all 0x80 or above, so replacing control
// characters never touches them. Trailing spaces go after the cut, since the cut may expose new
// ones.
std::string KeptReason(const std::string& reason, const std::string& operator_name) {
  std::string out;
  for (char c : reason) {
    auto b = static_cast<unsigned char>(c);
    out += (b < 0x20 || b == 0x7F) ? ' ' : c;
  }
  if (out.size() > kMaxCancelReasonBytes) {
    // out[cut] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's first byte: one at bytes 199 to 201 leaves 199 bytes, not half a character.
    std::size_t cut = kMaxCancelReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? "cancelled by " + operator_name : out;
}

Percentiles PercentilesOf(std::vector<std::int64_t> samples) {
  Percentiles p;
  // No samples leave the default Percentiles; PercentileOf would otherwise index an empty vector.
  if (samples.empty()) return p;
  std::sort(samples.begin(), samples.end());
  p.count = static_cast<std::int64_t>(samples.size());
  p.p50_ms = PercentileOf(samples, 50);
  p.p90_ms = PercentileOf(samples, 90);
  p.p99_ms = PercentileOf(samples, 99);
  return p;
}

Percentiles NewestPercentiles(std::vector<std::pair<std::int64_t, std::int64_t>> came_took) {
  // Newest first, by the time the report came, so that the resize drops the oldest. PercentilesOf
  // then sorts again, by how long each took.
  std::sort(came_took.begin(), came_took.end(), std::greater<>());
  if (came_took.size() > static_cast<std::size_t>(kMaxDelaySampleCount)) {
    came_took.resize(kMaxDelaySampleCount);
  }
  std::vector<std::int64_t> took;
  for (const auto& f : came_took) took.push_back(f.second);
  return PercentilesOf(std::move(took));
}

void AddTo(StateCounts& c, State s, std::int64_t n) {
  switch (s) {
    case State::kInTransit: c.in_transit += n; break;
    case State::kDelivered: c.delivered += n; break;
    case State::kUndeliverable: c.undeliverable += n; break;
  }
}

StateTotals StateTotalsOf(const Totals& c) {
  // Filled by position: the order must match StateTotals' fields, and as they share one type a
  // swap would still compile.
  return {Get(c, counter::kAccepted),        Get(c, counter::kFlagged),
          Get(c, counter::kRelayed),         Get(c, counter::kRelayedFlagged),
          Get(c, counter::kRelayDelivered),  Get(c, counter::kRelayUndeliverable)};
}

// A message accepted outside the relay mode is in transit until its due
// time, then delivered unless undeliverable; a relayed one as the relay's
// totals say.
StateCounts CountsOf(const StateTotals& t, std::int64_t plain_in_transit,
                     std::int64_t plain_in_transit_flagged) {
  StateCounts out;
  // For example, accepted 100, flagged 10, relayed 60, relayed_flagged 4, relay_delivered 50 and
  // relay_undeliverable 3, with 5 plain in transit, 2 of them flagged: plain is 40 and
  // plain_undeliverable (10 - 4) - 2 = 4. That gives 5 + 7 = 12 in transit, 4 + 3 = 7
  // undeliverable and 31 + 50 = 81 delivered, 100 in all.
  const std::int64_t plain = t.accepted - t.relayed;
  const std::int64_t plain_undeliverable =
      (t.flagged - t.relayed_flagged) - plain_in_transit_flagged;
  out.in_transit = plain_in_transit + (t.relayed - t.relay_delivered - t.relay_undeliverable);
  out.undeliverable = plain_undeliverable + t.relay_undeliverable;
  out.delivered = (plain - plain_in_transit - plain_undeliverable) + t.relay_delivered;
  return out;
}

bool ReadLinkFrom(const LastAttempt& accepted, const LastAttempt& refused,
                  const LastAttempt& retried, Dashboard& out, std::int64_t& answered_after) {
  const bool answered = accepted.any || refused.any;
  out.last_answer_ms = std::max(accepted.at_ms, refused.at_ms);
  // A refusal is an answer too, so it shows the link working as well as an acceptance does. An
  // answer at the same millisecond as the retried attempt counts as up.
  out.link_up = !retried.any || (answered && out.last_answer_ms >= retried.at_ms);
  if (out.link_up) return false;
  out.last_error = retried.answer;
  // With no answer ever, -1 lies before any real time, so the first retried attempt of all
  // qualifies.
  answered_after = answered ? out.last_answer_ms : -1;
  return true;
}

void QueueFromTotals(const Totals& c, Dashboard& out) {
  const std::int64_t queue = Get(c, counter::kRelayQueue);
  out.queue_waiting = Get(c, counter::kRelayUntried);
  // The queue counter takes in rows being sent as well as queued ones, so what remains after the
  // untried covers both.
  out.queue_retrying = queue - out.queue_waiting;
  // As the relay last counted them (every few seconds): a count of its own
  // here would read every message awaiting a report, at each refresh.
  out.reports_overdue = Get(c, counter::kReportsOverdue);
  out.overdue_since_ms = Get(c, counter::kReportsOverdueSinceMs);
}

void MetricsFromTotals(const Totals& c, Metrics& out) {
  out.reports_overdue = Get(c, counter::kReportsOverdue);
  out.accepted_total = Get(c, counter::kAccepted);
  out.attempts_accepted =
      Get(c, history::AttemptCounter(VerdictNumber(kannel::Verdict::kAccepted)));
  out.attempts_retry = Get(c, history::AttemptCounter(VerdictNumber(kannel::Verdict::kRetry)));
  out.attempts_refused = Get(c, history::AttemptCounter(VerdictNumber(kannel::Verdict::kRefused)));
  namespace report = kannel::report;
  out.reports_delivered = Get(c, history::ReportCounter(report::kDelivered));
  out.reports_undeliverable = Get(c, history::ReportCounter(report::kUndeliverable));
  out.reports_buffered = Get(c, history::ReportCounter(report::kBuffered));
  out.reports_smsc_accepted = Get(c, history::ReportCounter(report::kSmscAccepted));
  out.reports_smsc_rejected = Get(c, history::ReportCounter(report::kSmscRejected));
  out.relay_queue = Get(c, counter::kRelayQueue);
  // One entry per bucket, in the order of kDeliveryBucketsMs. They are appended, so `out` must
  // come with bucket_counts empty.
  for (std::size_t i = 0; i < std::size(history::kDeliveryBucketsMs); ++i) {
    out.bucket_counts.push_back(Get(c, history::DeliveryBucketCounter(i)));
  }
  out.delivery_count = Get(c, counter::kDeliveryCount);
  out.delivery_sum_ms = Get(c, counter::kDeliverySumMs);
}

}  // namespace gw::console
