// The store's history beside the messages, for the operator's console: what
// happened to each message (attempts, reports, endings the gateway chose),
// running totals (counters) and the console's own actions (audit). Every row
// is written in the transaction of the change it records, so the history
// never disagrees with the messages. The tables:
//   attempts(reference, at_ms, verdict, answer)  one per finished sendsms
//            attempt, verdict a kannel::Verdict's number
//   reports(reference, at_ms, kind, time_ms)     one per report taken
//   endings(reference, at_ms, state)             a message the gateway ended
//            without Kannel (expired, cancelled), state its RelayState
//   counters(name, value)                        running totals, named below
//   minutes(minute_ms, ...)                      running totals per minute
//            (the console's chart, and the messages submitted in each minute
//            by what decides their state)
//   audit(id, at_ms, operator, action, reference, detail)
// The counters let the console count messages by state and the relay queue
// without reading every message: the store writer counts what it accepts,
// the relay counts how its rows move between the states a query shows.
// The names and numbers here are stored: none ever changes its meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw::history {

// Cumulative buckets of the submitted-to-final-report histogram.
constexpr std::int64_t kDeliveryBucketsMs[] = {1000, 5000, 15000, 60000, 300000, 1800000, 7200000};

namespace counter {
constexpr const char* kAccepted = "messages_accepted";
// Accepted for an undeliverable number (their state is time-based unless relayed).
constexpr const char* kFlagged = "messages_flagged_undeliverable";
constexpr const char* kRelayed = "relay_messages";
constexpr const char* kRelayedFlagged = "relay_messages_flagged_undeliverable";
// Relayed messages a query shows as delivered / undeliverable (the rest are in transit).
constexpr const char* kRelayDelivered = "relay_shown_delivered";
constexpr const char* kRelayUndeliverable = "relay_shown_undeliverable";
constexpr const char* kRelayQueue = "relay_queue";      // queued or sending
constexpr const char* kRelayUntried = "relay_untried";  // queued, never tried
constexpr const char* kDeliveryCount = "delivery_count";
constexpr const char* kDeliverySumMs = "delivery_sum_ms";
// Set once the relay's columns of the minutes table were filled from the
// relay table (a store made before that table).
constexpr const char* kRelayMinutesFilled = "relay_minutes_filled";
// Messages Kannel accepted whose final report is overdue, and when the first
// of them became so: a figure the relay refreshes every few seconds (not a
// running total), for the console's dashboard and metrics.
constexpr const char* kReportsOverdue = "reports_overdue";
constexpr const char* kReportsOverdueSinceMs = "reports_overdue_since_ms";
// The longest time from a message's submit to its due time among those
// stored (0 for none), kept by the store writer: the messages still in
// transit were all submitted less than that before now.
constexpr const char* kLongestDueMs = "messages_longest_due_ms";
}  // namespace counter

constexpr std::int64_t kMinuteMs = 60000;
// The start of the minute holding `at_ms`.
std::int64_t MinuteOf(std::int64_t at_ms);

// The columns of a row of the minutes table, keyed by the minute's start,
// in the table's order. The first four count what happened in that minute
// (the console's chart), the others count the messages submitted in that
// minute by what decides the state a query shows, so that the messages of a
// day are counted by state from at most a day's minutes, however many
// messages they hold.
enum class MinuteColumn {
  kAccepted,            // messages submitted (accepted) in the minute
  kHanded,              // attempts Kannel accepted
  kDelivered,           // reports of kind 1 taken
  kFailed,              // attempts refused, endings, reports of kind 2 or 16
  kFlagged,             // of the messages submitted: for an undeliverable number
  kRelayed,             // of them: relayed
  kRelayedFlagged,      // of them: relayed, for an undeliverable number
  kRelayDelivered,      // of them: relayed, a query shows them delivered now
  kRelayUndeliverable,  // of them: relayed, a query shows them undeliverable now
};

std::string AttemptCounter(int verdict);                // "attempts_N"
std::string ReportCounter(int kind);                    // "reports_K"
std::string DeliveryBucketCounter(std::size_t bucket);  // "delivery_le_MS"

}  // namespace gw::history
