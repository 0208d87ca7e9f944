// The relay table: a table `relay` of its own in the message store file
// (messages.db), one row per message accepted in relay mode, keyed by the
// message's reference. The loop, the relay thread and the report writer each
// use it on a connection of their own (SQLite in WAL mode lets them meet);
// the loop's is the store writer's, borrowed.
//
// A row holds:
//   reference  the message's (messages.reference)
//   token      the random report token, 32 lowercase hex digits
//   state      a RelayState, below, as its number
//   attempts   sendsms requests marked so far
//   next_ms    when a queued message is due (Unix milliseconds)
//   answer     Kannel's last answer as shown by `list`; for an expired or
//              cancelled message why it was given up, then that last answer
//   report     the latest delivery report's kind (kannel::report), 0 for none
//   report_ms  that report's time (Unix milliseconds), or when the report
//              came if the time it gave lies outside the message's life
//
// The states and what moves a row between them:
//
//   (submit) --> queued --(a turn marks it, attempts + 1)--> sending
//   sending --(Kannel: Accepted or Queued)--> accepted
//   sending --(Kannel: a refusal, 4xx)--> refused
//   sending --(no answer, a time-out, 5xx)--> queued, due after the retry delay
//   sending --(the gateway stopped meanwhile; at the next start)--> queued,
//             or accepted when a report has come (Kannel had it)
//   queued --(due, but its validity, counted from its submit, ran out)-->
//             expired
//   queued --(an operator cancels it on the console)--> cancelled
//   queued --(an operator retries it on the console)--> queued, due now
//
// accepted, refused, expired and cancelled are final: such a message is
// never sent again. A message in sending cannot be cancelled: Kannel may
// already have it. Reports only change `report` and `report_ms`; a final
// report (1, 2 or 16) ends them, and a report for a refused, expired or
// cancelled message changes nothing.
//
// Each change also writes the message's history (store/History.h) in its
// transaction: a row per finished attempt, per report taken and per ending
// the gateway chose, and the running totals of the relayed messages by the
// state a query shows and of the queue, in all and in the minute of each
// message's submit (the console's chart and its counts of today). Every
// change is made inside a transaction, so a crash leaves each row in one of
// these states. The states' numbers are what is stored: a new
// state gets a new number, and no number ever changes its meaning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/Kannel.h"
#include "store/History.h"
#include "store/Messages.h"
#include "store/Sqlite.h"

namespace gw {

enum class RelayState {
  kQueued = 0,    // waits for its (next) attempt
  kSending = 1,   // an attempt was marked and may have reached Kannel
  kAccepted = 2,  // Kannel answered "Accepted" or "Queued": never sent again
  kRefused = 3,   // Kannel refused the request: never sent again
  kExpired = 4,   // not accepted by Kannel within its validity: never sent again
  kCancelled = 5, // cancelled by an operator before Kannel accepted it: never sent again
};
const char* RelayStateName(RelayState s);

struct RelayRow {
  std::int64_t reference = 0;
  std::string token_hex;
  RelayState state = RelayState::kQueued;
  int attempts = 0;
  std::int64_t next_ms = 0;
  std::string answer;
  int report = 0;             // latest delivery report kind, 0 for none
  std::int64_t report_ms = 0; // its time
};

// Kannel accepted the message and no final report (1, 2 or 16) has come.
bool AwaitsReport(const RelayRow& row);

// The messages Kannel accepted that have had no final report by the time
// they should: submitted at or before `submitted_before_ms` and still
// awaiting one. A query still shows them 傳送中 (nobody knows better).
struct OverdueReports {
  std::int64_t count = 0;
  std::int64_t oldest_submitted_ms = 0;  // of the oldest of them; 0 when none
};
// Counted on `db`, a connection a RelayStore was opened or borrowed on (it
// makes the index of the messages awaiting a report), from that index: it
// costs what they number, not what the store holds.
std::optional<OverdueReports> CountOverdueReports(sqlite::Connection& db,
                                                  std::int64_t submitted_before_ms);
// The same condition as SQL on the messages as `m`, its one parameter
// `submitted_before_ms`.
extern const char* const kOverdueSql;

// A relay row as read from a row whose columns, from `first` on, are the
// relay table's in their order: reference, token, state, attempts, next_ms,
// answer, report, report_ms.
RelayRow ReadRelayRow(const sqlite::Statement& s, int first = 0);

// What a query shows for a relayed message, and when it was delivered.
State RelayQueryState(const RelayRow& row);
// `list`'s line for a relayed message: the state from the relay and the
// report, then " relay=STATE attempts=N report=K answer=TEXT" before the text.
std::string RelayListLine(const Message& m, const RelayRow& row);

// A message due to be sent, with what it takes to send it.
struct DueMessage {
  RelayRow row;
  std::int64_t submitted_ms = 0;
  std::string number;
  std::string text;  // CP950
};

// The end of one attempt.
struct AttemptResult {
  std::int64_t reference = 0;
  kannel::Verdict verdict = kannel::Verdict::kRetry;
  std::string answer;
  std::int64_t next_ms = 0;  // for kRetry
};

enum class ReportOutcome { kStored, kUnchanged, kUnknown, kForbidden, kError };

// What became of an operator's change to one message.
enum class ChangeOutcome { kDone, kNotFound, kNotQueued, kError };

class RelayStore {
 public:
  // A connection of its own to the store file (created by the gateway).
  static std::unique_ptr<RelayStore> Open(const std::filesystem::path& file, std::string& error);
  // Uses the caller's connection, which stays the caller's.
  static std::unique_ptr<RelayStore> Borrow(sqlite::Connection& db, std::string& error);
  ~RelayStore();
  RelayStore(const RelayStore&) = delete;
  RelayStore& operator=(const RelayStore&) = delete;

  // Inside the caller's transaction: queues a just-inserted message with a
  // new random token.
  bool Enqueue(std::int64_t reference, std::int64_t now_ms);
  enum class Found { kYes, kNo, kError };
  Found Lookup(std::int64_t reference, RelayRow& out);

  // At start: attempts that were under way when the gateway stopped go again
  // (they may have reached Kannel: the one duplicate allowed). Their count.
  std::optional<int> RequeueUnfinished();
  // Messages still queued this long after their submit are given up
  // (kExpired) when they next come due; 0 (the default): never.
  void SetValidity(std::int64_t validity_ms) { validity_ms_ = validity_ms; }
  // One durable transaction per turn of the relay: the results of finished
  // attempts are recorded, queued messages past their validity expire (their
  // references added to `expired`, when given), then up to `limit` due
  // messages are marked kSending with one more attempt, before any of them
  // is sent. One commit (one fsync) for all keeps the relay up with Kannel.
  bool Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms, int limit,
            std::vector<DueMessage>& due, std::vector<std::int64_t>* expired = nullptr);
  // When the next queued message is due, if any.
  std::optional<std::int64_t> NextDueMs();
  // Messages queued or sending (a running total); nothing on a read error.
  std::optional<std::int64_t> Waiting();
  std::optional<OverdueReports> Overdue(std::int64_t submitted_before_ms) {
    return CountOverdueReports(db_, submitted_before_ms);
  }
  // Keeps the overdue figure where the console reads it (history::counter::
  // kReportsOverdue and kReportsOverdueSinceMs), in a transaction of its own.
  bool ShowOverdue(std::int64_t count, std::int64_t since_ms);
  // A delivery report: taken only when reference and token match; a report
  // after a final one changes nothing.
  ReportOutcome ApplyReport(const kannel::Report& r, std::int64_t now_ms);
  // Several reports in one transaction (one commit for all); on a failed
  // commit every outcome is kError.
  std::vector<ReportOutcome> ApplyReports(const std::vector<kannel::Report>& reports,
                                          std::int64_t now_ms);

  // The operator's actions, inside the caller's transaction, on a queued
  // message only (kNotQueued otherwise, kNotFound without a relay row);
  // `row` is the row as it was found. DueNow makes it due at `now_ms` (the
  // caller wakes the relay); Cancel ends it (kCancelled, 無法送達), `reason`
  // kept as its answer.
  ChangeOutcome DueNow(std::int64_t reference, std::int64_t now_ms, RelayRow& row);
  ChangeOutcome Cancel(std::int64_t reference, const std::string& reason, std::int64_t now_ms,
                       RelayRow& row);

  std::string LastError() const { return db_.LastError(); }

 private:
  RelayStore(sqlite::Connection& db, std::unique_ptr<sqlite::Connection> owned)
      : owned_(std::move(owned)), db_(db), counters_(db) {}
  // The relay table and the history, and the relay's counters filled once
  // from the table (a store made before them).
  bool PrepareSchema();
  bool FillCounters();
  bool FillMinutes();
  // The counters' changes for a row moved from `before` to `after`, also in
  // the minute of the message's submit (`submitted_ms`, looked up by
  // after.reference when not given and needed).
  bool Track(const RelayRow& before, const RelayRow& after,
             std::optional<std::int64_t> submitted_ms = std::nullopt);
  bool SubmittedMs(std::int64_t reference, std::int64_t& submitted_ms);
  // ApplyReport's work, inside a transaction.
  ReportOutcome Take(const kannel::Report& r, std::int64_t now_ms);
  bool RecordEnding(std::int64_t reference, std::int64_t now_ms, RelayState state);
  // A transaction of this table's own; `write` fills it, and the commit
  // follows when it succeeds. A failure rolls back and keeps its cause.
  template <typename Write>
  bool InTransaction(Write write);
  bool RecordResults(const std::vector<AttemptResult>& results, std::int64_t now_ms);
  bool Expire(std::int64_t now_ms, std::vector<std::int64_t>& expired);
  bool MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out);

  std::unique_ptr<sqlite::Connection> owned_;  // null when borrowed
  sqlite::Connection& db_;
  history::Counters counters_;
  std::unique_ptr<sqlite::Statement> submitted_;  // SubmittedMs's, prepared once
  std::int64_t validity_ms_ = 0;
};

}  // namespace gw
