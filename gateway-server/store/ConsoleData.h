// What the operator's console reads from the message store and changes in it:
// the search, one message's story, the dashboard's figures, the metrics'
// counts, the retry and cancel actions and their audit list (with the
// console's sign-ins and sign-outs), and the rows
// they come in. The console's web side only calls this; the store's engine
// carries it out (StoreEngine::OpenConsole). Every figure comes from the
// store, so it survives a restart: from the messages, the relay table and
// the history (store/History.h), which are written in the transaction of the
// change they record and so never disagree. The numbers stored never change
// their meaning.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/History.h"
#include "store/Messages.h"

namespace gw::console {

// Bounds of what a search may ask.
constexpr int kDefaultPageSize = 50;
constexpr int kMaxPageSize = 200;

struct SearchFilter {
  std::string number;                     // exact; empty: any
  std::optional<std::int64_t> reference;  // exact
  std::string account;                    // UTF-8, exact; empty: any
  std::optional<State> state;             // as the dialog's query shows it
  std::int64_t since_ms = 0;              // submitted at or after; 0: any
  std::int64_t until_ms = 0;              // submitted before; 0: any
  int limit = kDefaultPageSize;           // 1..kMaxPageSize
  // Keyset paging, newest first: only references below this one.
  std::optional<std::int64_t> before_reference;
  // Only messages Kannel accepted whose final report is overdue.
  bool overdue = false;
};

// One message as the console shows it; texts in UTF-8.
struct MessageView {
  std::int64_t reference = 0;
  std::string account;
  std::string number;
  std::string text;
  std::int64_t submitted_ms = 0;
  State state = State::kInTransit;  // as the dialog's query would show it
  std::int64_t delivered_ms = 0;    // for kDelivered
  bool relayed = false;             // the relay fields below are set
  std::string relay_state;          // RelayStateName: queued, sending, ...
  int attempts = 0;
  std::int64_t next_ms = 0;  // a queued message's next attempt
  std::string answer;        // Kannel's last answer, or why it ended
  // What the store's Retry and Cancel would take now (CanRetry, CanCancel).
  bool can_retry = false;
  bool can_cancel = false;
};

struct Page {
  std::vector<MessageView> messages;
  // The before_reference of the next page; none when this was the last.
  std::optional<std::int64_t> next_before;
};

struct Attempt {
  std::int64_t at_ms = 0;
  int verdict = 0;     // kannel::Verdict's number
  std::string answer;  // UTF-8
};

struct ReportRow {
  std::int64_t at_ms = 0;
  int kind = 0;
  std::int64_t time_ms = 0;
};

struct Story {
  MessageView message;
  std::vector<Attempt> attempts;   // oldest first
  std::vector<ReportRow> reports;  // oldest first
};

struct StateCounts {
  std::int64_t in_transit = 0, delivered = 0, undeliverable = 0;
};

// Per minute, the last 60 minutes, oldest first; minute_ms is its start.
struct MinuteCounts {
  std::int64_t minute_ms = 0;
  std::int64_t accepted = 0, handed = 0, delivered = 0, failed = 0;
};

struct Percentiles {
  std::int64_t count = 0;  // 0: no sample (the others are then 0)
  std::int64_t p50_ms = 0, p90_ms = 0, p99_ms = 0;
};

struct Dashboard {
  StateCounts today, all;
  std::int64_t queue_waiting = 0;         // queued, never tried
  std::int64_t queue_retrying = 0;        // queued after a failed attempt, or sending
  std::int64_t oldest_queued_age_ms = 0;  // 0 when the queue is empty
  // Kannel's link as the relay's recent answers show it.
  bool relay = false;                  // relay mode (a relay table exists)
  bool link_up = true;                 // the latest finished attempt was answered
  std::int64_t last_answer_ms = 0;     // 0: never
  std::int64_t retrying_since_ms = 0;  // first failed attempt of the current run of failures
  std::string last_error;              // UTF-8, that run's latest answer
  // Messages Kannel accepted whose final report is overdue, and when the
  // first of them became so (0: none).
  std::int64_t reports_overdue = 0, overdue_since_ms = 0;
  std::vector<MinuteCounts> minutes;
  Percentiles to_kannel;  // submitted to Kannel's acceptance, last 24 hours
  Percentiles to_report;  // submitted to the final report, last 24 hours
};

// Cumulative histogram of submitted-to-final-report times, in counters.
using history::kDeliveryBucketsMs;

struct Metrics {
  std::int64_t accepted_total = 0;
  std::int64_t attempts_accepted = 0, attempts_retry = 0, attempts_refused = 0;
  // Reports taken, by kannel::report kind (1, 2, 4, 8, 16).
  std::int64_t reports_delivered = 0, reports_undeliverable = 0, reports_buffered = 0,
               reports_smsc_accepted = 0, reports_smsc_rejected = 0;
  StateCounts by_state;
  std::int64_t relay_queue = 0;  // queued or sending
  std::int64_t oldest_queued_age_ms = 0;
  std::int64_t reports_overdue = 0;  // accepted by Kannel, the final report overdue
  // Delivery-time histogram: bucket_counts[i] counts times <= kDeliveryBucketsMs[i]
  // (cumulative), count all of them, sum_ms their sum.
  std::vector<std::int64_t> bucket_counts;
  std::int64_t delivery_count = 0, delivery_sum_ms = 0;
};

struct AuditEntry {
  std::int64_t id = 0, at_ms = 0;
  std::string operator_name, action, detail;  // UTF-8
  std::int64_t reference = 0;
};

enum class ActionResult { kDone, kNotFound, kNotAllowed, kError };

// The console's connection to the store. One per console thread that uses
// it; not shared between threads.
class ConsoleData {
 public:
  virtual ~ConsoleData() = default;
  virtual bool Search(const SearchFilter& f, std::int64_t now_ms, Page& out) = 0;
  // kNotFound for an unknown reference.
  virtual ActionResult Find(std::int64_t reference, std::int64_t now_ms, Story& out) = 0;
  virtual bool ReadDashboard(std::int64_t now_ms, std::int64_t today_start_ms, Dashboard& out) = 0;
  virtual bool ReadMetrics(std::int64_t now_ms, Metrics& out) = 0;
  // A queued message is due now (the caller then wakes the relay); kNotAllowed
  // for any other state (or outside the relay mode), with `why` in UTF-8.
  virtual ActionResult Retry(std::int64_t reference, const std::string& operator_name,
                             std::int64_t now_ms, std::string& why) = 0;
  // A message Kannel has not accepted (queued) ends undeliverable and is never
  // sent again, `reason` kept as its answer; kNotAllowed otherwise.
  virtual ActionResult Cancel(std::int64_t reference, const std::string& operator_name,
                              const std::string& reason, std::int64_t now_ms, std::string& why) = 0;
  // As Cancel, for a message marked sending that the relay holds unsent
  // (withdrawn from it: no request was made): it ends cancelled, the attempt
  // marked for it not counted. kNotAllowed in any other state.
  virtual ActionResult CancelClaimed(std::int64_t reference, const std::string& operator_name,
                                     const std::string& reason, std::int64_t now_ms,
                                     std::string& why) = 0;
  virtual bool Audit(int limit, std::vector<AuditEntry>& out) = 0;
  // An entry of the audit list that changes no message (a sign-in, a
  // sign-out, a failed sign-in, a new password); its id is the store's.
  virtual bool Record(const AuditEntry& entry) = 0;
  virtual std::string LastError() const = 0;
};

}  // namespace gw::console
