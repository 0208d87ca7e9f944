/*
 * Moves messages through the relay table: Enqueue queues a row, Turn records the finished
 * attempts, ends what outlived its validity and marks the next due rows as sending, and
 * ApplyReport and ApplyReports take in Kannel's delivery reports. A row's move in state or report
 * also goes to Track as a before and after pair, which keeps the running totals in step with the
 * table, so both writes belong in one transaction. InTransaction supplies it for the relay's own
 * calls, while Enqueue, DueNow and Cancel lean on the caller's. After a stop, RequeueUnfinished
 * puts the rows left in sending back in the queue.
 */
#include "store/sqlite/SqliteRelayStore.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sodium.h>

#include "store/RelayTotals.h"

#include "store/sqlite/Schema.h"

namespace gw::sqlite {
namespace {

// The relay's and the report writer's own connections wait at most this long
// for a lock (a commit of another thread takes a few milliseconds).
constexpr auto kLockWait = std::chrono::seconds(5);

using kannel::IsFinalReport;
using kannel::NewToken;
using relay_totals::InQueue;
using relay_totals::Untried;
using table::kMessages;
using table::kRelay;


// Why an expired or cancelled message ended, then Kannel's last answer.
constexpr const char* kEndedAnswer = "? || iif(answer = '', '', '; last answer: ' || answer)";

}  // namespace

std::unique_ptr<SqliteRelayStore> SqliteRelayStore::Open(const std::filesystem::path& file,
                                                         std::string& error) {
  auto db = Connection::Open(file, Connection::Mode::kExisting, error);
  if (!db) return nullptr;
  db->WaitAtMost(kLockWait);
  // Taken before db is moved into the box: the Connection itself stays where it is, so the
  // reference remains valid, while db is null from the next line on.
  Connection& c = *db;
  std::unique_ptr<SqliteRelayStore> box(new SqliteRelayStore(c, std::move(db)));
  // Both settings come before PrepareSchema opens its transaction, because SQLite changes neither
  // of them inside one.
  if (!c.Exec("PRAGMA journal_mode=WAL") || !c.Exec("PRAGMA synchronous=FULL") ||
      !box->PrepareSchema()) {
    error = file.string() + ": " + box->LastError();
    return nullptr;
  }
  return box;
}

// With null for the owned connection, destroying the box leaves the caller's connection open. The
// journal mode and the sync level are left alone too.
std::unique_ptr<SqliteRelayStore> SqliteRelayStore::Borrow(Connection& db, std::string& error) {
  // The owner's lock waits (and their deadlines) stay as they are.
  std::unique_ptr<SqliteRelayStore> box(new SqliteRelayStore(db, nullptr));
  if (!box->PrepareSchema()) {
    error = "message store: " + box->LastError();
    return nullptr;
  }
  return box;
}

SqliteRelayStore::~SqliteRelayStore() = default;

// The tables come first, since both fills work on them. Each fill leaves behind the counter that
// its own check looks for, so it runs once per store; fill and mark commit together, so one that
// fails midway starts afresh at the next opening.
bool SqliteRelayStore::PrepareSchema() {
  return InTransaction([&] {
    return CreateRelay(db_) && CreateHistory(db_) &&
           (counters_.Has(history::counter::kRelayed) || FillCounters()) &&
           (counters_.Has(history::counter::kRelayMinutesFilled) || FillMinutes());
  });
}

// Rebuilds the totals from one scan of the relay table, gathering them in memory and writing them
// only when the scan has ended well.
bool SqliteRelayStore::FillCounters() {
  using namespace history::counter;
  std::map<std::string, std::int64_t> c;
  // Starting from zero makes an empty relay table write its counters too. Without kRelayed stored,
  // PrepareSchema would scan again at every opening.
  for (const char* name : {kRelayed, kRelayedFlagged, kRelayDelivered, kRelayUndeliverable,
                           kRelayQueue, kRelayUntried, kDeliveryCount, kDeliverySumMs}) {
    c[name] = 0;
  }
  for (auto v : {kannel::Verdict::kAccepted, kannel::Verdict::kRetry, kannel::Verdict::kRefused}) {
    c[history::AttemptCounter(static_cast<int>(v))] = 0;
  }
  std::vector<std::int64_t> delivery;
  // A left join, so that a relay row without a message still counts as relayed. FillMinutes joins
  // strictly instead, as such a row has no submit minute.
  Statement scan(db_, "SELECT r.state, r.attempts, r.report, r.report_ms, m.submitted_ms, "
                      "m.undeliverable FROM relay r LEFT JOIN messages m USING (reference)");
  if (!scan.ok()) return false;
  Step step;
  while ((step = scan.Next()) == Step::kRow) {
    RelayRow row;
    row.state = static_cast<RelayState>(scan.Int(0));
    row.attempts = static_cast<int>(scan.Int(1));
    row.report = static_cast<int>(scan.Int(2));
    ++c[kRelayed];
    c[kRelayedFlagged] += scan.Int(5) != 0;
    c[kRelayDelivered] += RelayQueryState(row) == State::kDelivered;
    c[kRelayUndeliverable] += RelayQueryState(row) == State::kUndeliverable;
    c[kRelayQueue] += InQueue(row.state);
    c[kRelayUntried] += Untried(row);
    // Only the attempts' count is kept: the last one answered as its state
    // says, the ones before it were retried.
    bool answered = row.state == RelayState::kAccepted || row.state == RelayState::kRefused;
    bool open = row.state == RelayState::kSending;
    // With 3 attempts, an accepted or refused row gives 2 retries and its one answer, a sending
    // row gives 2 retries with the third still open, and a queued row gives 3 retries. The max
    // keeps a row with no attempts from counting as minus one.
    c[history::AttemptCounter(static_cast<int>(kannel::Verdict::kRetry))] +=
        std::max(0, row.attempts - (answered || open ? 1 : 0));
    if (row.state == RelayState::kAccepted) {
      ++c[history::AttemptCounter(static_cast<int>(kannel::Verdict::kAccepted))];
    }
    if (row.state == RelayState::kRefused) {
      ++c[history::AttemptCounter(static_cast<int>(kannel::Verdict::kRefused))];
    }
    // The row keeps just its latest report, so earlier ones of the same message are not in this
    // count.
    if (row.report != 0) ++c[history::ReportCounter(row.report)];
    // The time from submit to final report, kept aside until the plain counters are set.
    if (IsFinalReport(row.report)) delivery.push_back(scan.Int(3) - scan.Int(4));
  }
  if (step != Step::kDone) return false;
  for (const auto& [name, value] : c) {
    if (!counters_.Set(name, value)) return false;
  }
  // Added one by one after the loop above, which sets the delivery count and sum to zero first.
  for (std::int64_t took : delivery) {
    if (!counters_.AddDelivery(took)) return false;
  }
  return true;
}

// The relay's columns of the minutes table, from one scan of the relay
// table: each message in the minute of its submit, by the state a query
// shows now. They are set, not added to: whatever they held is replaced.
bool SqliteRelayStore::FillMinutes() {
  using history::MinuteColumn;
  // Summed per minute and column before writing: two messages of one minute, one of them
  // delivered, give relayed 2 and relay_delivered 1 in a single addition each.
  std::map<std::pair<std::int64_t, MinuteColumn>, std::int64_t> add;
  Statement scan(db_, "SELECT r.state, r.report, m.submitted_ms, m.undeliverable "
                      "FROM relay r JOIN messages m USING (reference)");
  // The relay's columns are cleared because AddToMinute below adds to what is there; without this,
  // minutes that already held counts would be counted twice.
  if (!scan.ok() || !db_.Exec("UPDATE minutes SET relayed = 0, relayed_flagged = 0, "
                              "relay_delivered = 0, relay_undeliverable = 0")) {
    return false;
  }
  Step step;
  while ((step = scan.Next()) == Step::kRow) {
    RelayRow row;
    row.state = static_cast<RelayState>(scan.Int(0));
    row.report = static_cast<int>(scan.Int(1));
    const std::int64_t minute = history::MinuteOf(scan.Int(2));
    ++add[{minute, MinuteColumn::kRelayed}];
    add[{minute, MinuteColumn::kRelayedFlagged}] += scan.Int(3) != 0;
    add[{minute, MinuteColumn::kRelayDelivered}] += RelayQueryState(row) == State::kDelivered;
    add[{minute, MinuteColumn::kRelayUndeliverable}] += RelayQueryState(row) ==
                                                        State::kUndeliverable;
  }
  if (step != Step::kDone) return false;
  for (const auto& [key, n] : add) {
    if (!counters_.AddToMinute(key.first, key.second, n)) return false;
  }
  // Set last, so the mark exists only when every minute was written.
  return counters_.Set(history::counter::kRelayMinutesFilled, 1);
}

// False both for a missing message and for a failed read; submitted_ms is then left as it was.
bool SqliteRelayStore::SubmittedMs(std::int64_t reference, std::int64_t& submitted_ms) {
  // Prepared at the first call and kept, since Track may ask for a time for each row of a batch.
  if (!submitted_) {
    submitted_ =
        std::make_unique<Statement>(db_, "SELECT submitted_ms FROM messages WHERE reference = ?");
  }
  Statement& s = *submitted_;
  const bool found = s.ok() && s.Bind(1, reference).Next() == Step::kRow;
  if (found) submitted_ms = s.Int(0);
  // Run on every path: it ends the read, which would otherwise stay open on the connection, and
  // readies the statement for the next reference.
  s.Reset();
  return found;
}

// The time is passed as a callback, so the messages table is read only if Moved asks for it and
// the caller had no time at hand. Callers must fill after.reference, or the lookup finds the wrong
// message.
bool SqliteRelayStore::Track(const RelayRow& before, const RelayRow& after,
                       std::optional<std::int64_t> submitted_ms) {
  // The same move in the minute of the message's submit: the day's counts.
  return relay_totals::Moved(counters_, before, after, [&](std::int64_t& ms) {
    if (submitted_ms) ms = *submitted_ms;
    return submitted_ms.has_value() || SubmittedMs(after.reference, ms);
  });
}

// Writes the ending to the history and counts a failure at now_ms, the moment of the ending,
// whereas Track counts the move by the time of submit. Expire and Cancel therefore call both.
bool SqliteRelayStore::RecordEnding(std::int64_t reference, std::int64_t now_ms, RelayState state) {
  Statement s(db_, table::kEndings.Insert());
  return s.ok() && s.Bind(1, reference).Bind(2, now_ms).Bind(3, state).Run() &&
         counters_.AddToMinute(now_ms, history::MinuteColumn::kFailed, 1);
}

// The chain stops at the first failure, so a write that returns false is never committed, and a
// failed commit is rolled back like a failed write. A write reports trouble by its return value
// alone and need not undo anything itself.
template <typename Write>
bool SqliteRelayStore::InTransaction(Write write) {
  if (db_.Begin() && write() && db_.Commit()) return true;
  db_.Rollback();
  return false;
}

// The row and its counts are two writes with no InTransaction around them; they become one change
// only in a transaction the caller holds.
bool SqliteRelayStore::Enqueue(std::int64_t reference, std::int64_t now_ms) {
  Statement s(db_, "INSERT INTO relay (reference, token, state, next_ms) VALUES (?, ?, ?, ?)");
  Statement message(db_, "SELECT undeliverable, submitted_ms FROM messages WHERE reference = ?");
  if (!s.ok() || !message.ok()) return false;
  Step found = message.Bind(1, reference).Next();
  if (found == Step::kFailed) return false;
  // A message that is not found counts as not flagged, and in the minute of now_ms.
  const bool undeliverable = found == Step::kRow && message.Int(0) != 0;
  // Counted in the minute of its submit (a message is always inserted first).
  const std::int64_t submitted_ms = found == Step::kRow ? message.Int(1) : now_ms;
  // Ends the read before the insert; both values were copied out above.
  message.Reset();
  // The token is the one Take later demands of a report. With next_ms at now_ms the message is due
  // at once.
  return s.Bind(1, reference)
             .Bind(2, NewToken())
             .Bind(3, RelayState::kQueued)
             .Bind(4, now_ms)
             .Run() &&
         relay_totals::Enqueued(counters_, submitted_ms, undeliverable);
}

// The row is written to `out` only for kYes, so a caller must look at the result before using it.
// kNo means the query ran and found nothing, kError that it could not tell.
RelayStore::Found SqliteRelayStore::Lookup(std::int64_t reference, RelayRow& out) {
  Statement s(db_, "SELECT " + kRelay.List() + " FROM relay WHERE reference = ?");
  if (!s.ok()) return Found::kError;
  switch (s.Bind(1, reference).Next()) {
    case Step::kRow: out = ReadRelayRow(s); return Found::kYes;
    case Step::kDone: return Found::kNo;
    case Step::kFailed: break;
  }
  return Found::kError;
}

// Returns how many messages went back to the queue, without those a report proved accepted: of 3
// in sending, one with a report, it returns 2. Nothing is returned when the transaction failed.
std::optional<int> SqliteRelayStore::RequeueUnfinished() {
  int count = 0;
  bool ok = InTransaction([&] {
    // A report proves that Kannel took the message: that one is not sent again.
    Statement proven(db_, "UPDATE relay SET state = ?, answer = 'accepted (a report came)' "
                          "WHERE state = ? AND report != 0 RETURNING attempts, report, reference");
    Statement again(db_, "UPDATE relay SET state = ? WHERE state = ?");
    if (!proven.ok() || !again.ok()) return false;
    // This must run before the general update. In the other order a reported message would be
    // queued with the rest and sent a second time.
    proven.Bind(1, RelayState::kAccepted).Bind(2, RelayState::kSending);
    Step step;
    std::vector<RelayRow> befores;
    while ((step = proven.Next()) == Step::kRow) {
      RelayRow before;
      // RETURNING gives the values after the update, but attempts and report were not changed by
      // it, so they serve for the row before as well. Only the state has to be filled in by hand.
      before.state = RelayState::kSending;
      before.attempts = static_cast<int>(proven.Int(0));
      before.report = static_cast<int>(proven.Int(1));
      before.reference = proven.Int(2);
      befores.push_back(before);
    }
    // The rows are collected and the statement ended before Track writes on the same connection.
    proven.Reset();
    if (step != Step::kDone) return false;
    for (const auto& before : befores) {
      RelayRow after = before;
      after.state = RelayState::kAccepted;
      if (!Track(before, after)) return false;
    }
    // Back in the queue from sending: no count a query shows changes.
    if (!again.Bind(1, RelayState::kQueued).Bind(2, RelayState::kSending).Run()) {
      return false;
    }
    // Changes tells of the latest update, so it is read before anything else is written.
    count = db_.Changes();
    return true;
  });
  if (!ok) return std::nullopt;
  return count;
}

// Runs inside Turn's transaction and stops at the first failure, leaving the undoing to it. The
// attempt itself is not counted here, since MarkDue raised attempts when it handed the message
// out.
bool SqliteRelayStore::RecordResults(const std::vector<AttemptResult>& results,
                                     std::int64_t now_ms) {
  if (results.empty()) return true;
  Statement s(db_, "UPDATE relay SET state = ?, answer = ?, next_ms = ? WHERE reference = ?");
  Statement attempt(db_, table::kAttempts.Insert());
  if (!s.ok() || !attempt.ok()) return false;
  for (const auto& r : results) {
    // Any verdict but accepted or refused puts the message back in the queue, due again at the
    // result's next_ms.
    RelayState state = r.verdict == kannel::Verdict::kAccepted  ? RelayState::kAccepted
                       : r.verdict == kannel::Verdict::kRefused ? RelayState::kRefused
                                                                : RelayState::kQueued;
    RelayRow before;
    // Read before the update, which overwrites the state that Track needs as the starting point.
    Found found = Lookup(r.reference, before);
    if (found == Found::kError) return false;
    if (!s.Bind(1, state).Bind(2, r.answer).Bind(3, r.next_ms).Bind(4, r.reference).Run()) {
      return false;
    }
    if (found == Found::kNo) continue;  // no row: nothing changed, nothing to record
    RelayRow after = before;
    after.state = state;
    if (!attempt.Bind(1, r.reference).Bind(2, now_ms).Bind(3, r.verdict).Bind(4, r.answer).Run() ||
        !relay_totals::Attempted(counters_, r.verdict, now_ms) || !Track(before, after)) {
      return false;
    }
  }
  return true;
}

// Claims up to `limit` queued messages, the longest due first and the lower reference first among
// equals. Rows are appended to `out` as they are marked, so after a failure it may hold some whose
// marks are rolled back; Turn cuts those off.
bool SqliteRelayStore::MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out) {
  if (limit <= 0) return true;
  // The relay row, then what sending takes of the message.
  Statement pick(db_, "SELECT " + kRelay.List("r") +
                          ", m.number, m.text, m.submitted_ms "
                          "FROM relay r JOIN messages m "
                          "USING (reference) WHERE r.state = ? AND r.next_ms <= ? "
                          "ORDER BY r.next_ms, r.reference LIMIT ?");
  // The message's columns follow the relay's in the select, so their positions start at
  // kRelay.size() and move along when the table gains a column. The order number, text,
  // submitted_ms must match the query.
  constexpr int kNumber = kRelay.size(), kText = kNumber + 1, kSubmitted = kNumber + 2;
  Statement mark(db_, "UPDATE relay SET state = ?, attempts = attempts + 1 WHERE reference = ?");
  if (!pick.ok() || !mark.ok()) return false;
  pick.Bind(1, RelayState::kQueued).Bind(2, now_ms).Bind(3, std::int64_t{limit});
  Step step;
  while ((step = pick.Next()) == Step::kRow) {
    DueMessage d;
    d.row = ReadRelayRow(pick);
    d.number = pick.Bytes(kNumber);
    d.text = pick.Bytes(kText);
    d.submitted_ms = pick.Int(kSubmitted);
    RelayRow before = d.row;
    // The copy in memory repeats what the update does, so the caller gets the row as it now
    // stands: attempts 0 in the queue is handed out as attempts 1, sending.
    d.row.state = RelayState::kSending;
    ++d.row.attempts;
    if (!mark.Bind(1, RelayState::kSending).Bind(2, d.row.reference).Run() ||
        !Track(before, d.row)) {
      return false;
    }
    out.push_back(std::move(d));
  }
  return step == Step::kDone;
}

// Ends queued messages that are due and at least validity_ms_ old, and appends their references to
// `expired`. A validity of zero or less switches expiry off.
bool SqliteRelayStore::Expire(std::int64_t now_ms, std::vector<std::int64_t>& expired) {
  if (validity_ms_ <= 0) return true;
  constexpr std::int64_t kMinuteMs = 60000;
  // Rounded up to whole minutes: 90000 ms gives (90000 + 59999) / 60000 = 2 minutes, while 60000
  // ms stays 1.
  std::string reason = "not accepted by Kannel within " +
                       std::to_string((validity_ms_ + kMinuteMs - 1) / kMinuteMs) + " minutes";
  // Only the messages due now are looked at (the index on state and due
  // time finds them): one past its validity ends when it next comes due,
  // instead of being sent.
  Statement s(db_, std::string("UPDATE relay SET state = ?, answer = ") + kEndedAnswer +
                       " WHERE state = ? AND next_ms <= ? AND (SELECT submitted_ms FROM messages m "
                       "WHERE m.reference = relay.reference) <= ? "
                       "RETURNING reference, attempts, report");
  if (!s.ok()) return false;
  // The second value fills the placeholder inside kEndedAnswer, so that text must keep exactly
  // one. With the reason R and an earlier answer A the row ends with "R; last answer: A", and with
  // R alone if there was none.
  s.Bind(1, RelayState::kExpired)
      .Bind(2, reason)
      .Bind(3, RelayState::kQueued)
      .Bind(4, now_ms)
      .Bind(5, now_ms - validity_ms_);
  Step step;
  // The vector may already hold entries of the caller; first + i below finds the reference that
  // belongs to befores[i].
  std::size_t first = expired.size();
  std::vector<RelayRow> befores;
  while ((step = s.Next()) == Step::kRow) {
    expired.push_back(s.Int(0));
    RelayRow before;
    before.reference = s.Int(0);
    before.attempts = static_cast<int>(s.Int(1));
    before.report = static_cast<int>(s.Int(2));
    befores.push_back(before);
  }
  s.Reset();
  if (step != Step::kDone) return false;
  for (std::size_t i = 0; i < befores.size(); ++i) {
    RelayRow after = befores[i];
    after.state = RelayState::kExpired;
    if (!Track(befores[i], after) ||
        !RecordEnding(expired[first + i], now_ms, RelayState::kExpired)) {
      return false;
    }
  }
  return true;
}

// Does one round of the relay in one transaction. Without results and without room for new
// messages it does nothing, not even expiry; with results and a limit of 0 it records and expires
// but claims nothing.
bool SqliteRelayStore::Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms,
                            int limit, std::vector<DueMessage>& due,
                            std::vector<std::int64_t>* expired) {
  if (results.empty() && limit <= 0) return true;
  std::size_t first = due.size();
  // Kept apart until the commit, so the caller is never told of an expiry that was rolled back.
  std::vector<std::int64_t> gone;
  if (InTransaction([&] {
        // The order matters: a result can put a message back in the queue already due, and Expire
        // must see it there. Expire comes before MarkDue so that a message past its validity is
        // ended and not sent again.
        return RecordResults(results, now_ms) && Expire(now_ms, gone) &&
               MarkDue(now_ms, limit, due);
      })) {
    if (expired) expired->insert(expired->end(), gone.begin(), gone.end());
    return true;
  }
  // Drops what MarkDue appended before the failure and keeps the caller's earlier entries. The
  // results were rolled back too, so their rows are still marked sending.
  due.resize(first);
  return false;
}

std::optional<std::int64_t> SqliteRelayStore::NextDueMs() {
  Statement s(db_, "SELECT MIN(next_ms) FROM relay WHERE state = ?");
  // MIN over no rows still gives one row, holding null. An empty queue and a failed query thus
  // both come back as nothing; the time returned may already lie in the past.
  if (!s.ok() || s.Bind(1, RelayState::kQueued).Next() != Step::kRow || s.IsNull(0)) {
    return std::nullopt;
  }
  return s.Int(0);
}

std::optional<std::int64_t> SqliteRelayStore::Waiting() {
  std::map<std::string, std::int64_t> counters;
  if (!history::ReadCounters(db_, counters)) return std::nullopt;
  // Taken from the running counter, not by counting rows. A counter not yet stored reads as 0.
  return counters[history::counter::kRelayQueue];
}

std::optional<OverdueReports> SqliteRelayStore::Overdue(std::int64_t submitted_before_ms) {
  // With no overdue message min is null and becomes 0, so the result is {0, 0}; nothing is
  // returned only when the query fails.
  Statement s(db_, std::string("SELECT count(*), ifnull(min(m.submitted_ms), 0) FROM ") +
                       std::string(kMessages.name()) + " m WHERE " + kOverdueSql);
  if (!s.ok() || s.Bind(1, submitted_before_ms).Next() != Step::kRow) return std::nullopt;
  return OverdueReports{s.Int(0), s.Int(1)};
}

// Both values are replaced in one transaction, so no reader sees a new count beside an old time.
bool SqliteRelayStore::ShowOverdue(std::int64_t count, std::int64_t since_ms) {
  return InTransaction([&] {
    return counters_.Set(history::counter::kReportsOverdue, count) &&
           counters_.Set(history::counter::kReportsOverdueSinceMs, since_ms);
  });
}

ReportOutcome SqliteRelayStore::ApplyReport(const kannel::Report& r, std::int64_t now_ms) {
  ReportOutcome outcome = ReportOutcome::kError;
  if (!InTransaction([&] {
        outcome = Take(r, now_ms);
        // Only kError rolls back. The other refusals wrote nothing, so committing them is
        // harmless; if the commit itself fails, the caller gets kError even where Take said
        // kStored.
        return outcome != ReportOutcome::kError;
      })) {
    return ReportOutcome::kError;
  }
  return outcome;
}

// Checks in a fixed order: unknown reference, wrong token, already settled, repeated. After the
// update a failure returns kError with the row already changed, so the caller must roll back its
// transaction or savepoint.
ReportOutcome SqliteRelayStore::Take(const kannel::Report& r, std::int64_t now_ms) {
  RelayRow row;
  switch (Lookup(r.reference, row)) {
    case Found::kNo: return ReportOutcome::kUnknown;
    case Found::kError: return ReportOutcome::kError;
    case Found::kYes: break;
  }
  // The sizes are compared first because sodium_memcmp reads the same number of bytes from both.
  // It takes the same time wherever the tokens differ, so the answer's delay does not show how
  // much of one matched.
  if (row.token_hex.size() != r.token_hex.size() ||
      sodium_memcmp(row.token_hex.data(), r.token_hex.data(), r.token_hex.size()) != 0) {
    return ReportOutcome::kForbidden;
  }
  if (IsFinalReport(row.report) || IsFinalState(row.state)) return ReportOutcome::kUnchanged;
  std::int64_t submitted_ms = 0;
  if (!SubmittedMs(r.reference, submitted_ms)) return ReportOutcome::kError;
  std::int64_t at_ms = kannel::ReportTimeMs(r.time_s, submitted_ms, now_ms);
  // The same report again (Kannel calling once more after a lost answer).
  if (row.report == r.kind && row.report_ms == at_ms) return ReportOutcome::kUnchanged;
  // The report and its guard in one statement: two reports racing cannot
  // both pass the final-state check.
  Statement s(db_, "UPDATE relay SET report = ?, report_ms = ? WHERE reference = ? "
                   "AND report NOT IN (?, ?, ?) AND state NOT IN (?, ?, ?)");
  if (!s.ok()) return ReportOutcome::kError;
  // Values 4 to 6 are the final reports and 7 to 9 the final states, in the order of the two
  // lists. Sending is not among them: a report may overtake the answer to the attempt, and
  // RequeueUnfinished relies on finding it.
  s.Bind(1, std::int64_t{r.kind})
      .Bind(2, at_ms)
      .Bind(3, r.reference)
      .Bind(4, std::int64_t{kannel::report::kDelivered})
      .Bind(5, std::int64_t{kannel::report::kUndeliverable})
      .Bind(6, std::int64_t{kannel::report::kSmscRejected})
      .Bind(7, RelayState::kRefused)
      .Bind(8, RelayState::kExpired)
      .Bind(9, RelayState::kCancelled);
  if (!s.Run()) return ReportOutcome::kError;
  // The row settled between the lookup and the update, so neither history nor totals may be
  // written.
  if (db_.Changes() == 0) return ReportOutcome::kUnchanged;
  RelayRow after = row;
  after.report = r.kind;
  after.report_ms = at_ms;
  Statement taken(db_, table::kReports.Insert());
  bool ok = taken.ok() &&
            taken.Bind(1, r.reference)
                .Bind(2, now_ms)
                .Bind(3, std::int64_t{r.kind})
                .Bind(4, at_ms)
                .Run() &&
            relay_totals::Reported(counters_, r.kind, at_ms, submitted_ms, now_ms) &&
            Track(row, after, submitted_ms);
  return ok ? ReportOutcome::kStored : ReportOutcome::kError;
}

std::vector<ReportOutcome> SqliteRelayStore::ApplyReports(
    const std::vector<kannel::Report>& reports, std::int64_t now_ms) {
  std::vector<ReportOutcome> outcomes;
  // Reports 4 and 8 change no state a query shows: those need not wait for
  // the disk (in WAL mode they still outlive a crash of the gateway, only
  // not a power loss). A batch with a final report is synced in full.
  // Inside the one writer's transaction the writer's own setting holds.
  if (!db_.InTransaction()) {
    bool any_final = std::any_of(reports.begin(), reports.end(),
                                 [](const kannel::Report& r) { return IsFinalReport(r.kind); });
    // Must come before the transaction begins, since SQLite does not change the sync level inside
    // one.
    db_.Exec(any_final ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  }
  // A savepoint per report: one that fails leaves neither its row nor its
  // history, and the others are still taken.
  bool ok = InTransaction([&] {
    for (const auto& r : reports) {
      if (!db_.Exec("SAVEPOINT report")) return false;
      // One outcome per report, in the order given. A later report on the same message sees what
      // an earlier one in the batch stored, so an exact repeat comes out as kUnchanged.
      outcomes.push_back(Take(r, now_ms));
      // Rolling back to a savepoint does not remove it, so the release below is needed after a
      // failure as well.
      if (outcomes.back() == ReportOutcome::kError) db_.Exec("ROLLBACK TO report");
      if (!db_.Exec("RELEASE report")) return false;
    }
    return true;
  });
  // Without the commit nothing was kept, so even the reports that Take had stored count as failed.
  if (!ok) return std::vector<ReportOutcome>(reports.size(), ReportOutcome::kError);
  return outcomes;
}

ChangeOutcome SqliteRelayStore::DueNow(std::int64_t reference, std::int64_t now_ms, RelayRow& row) {
  switch (Lookup(reference, row)) {
    case Found::kNo: return ChangeOutcome::kNotFound;
    case Found::kError: return ChangeOutcome::kError;
    case Found::kYes: break;
  }
  if (!CanRetry(row.state)) return ChangeOutcome::kNotQueued;
  // The state is checked again in the update itself, and no changed row means the message left the
  // queue. State, attempts and report stay the same, so Track has nothing to count; `row` keeps
  // the old due time.
  Statement s(db_, "UPDATE relay SET next_ms = ? WHERE reference = ? AND state = ?");
  if (!s.ok() || !s.Bind(1, now_ms).Bind(2, reference).Bind(3, RelayState::kQueued).Run()) {
    return ChangeOutcome::kError;
  }
  return db_.Changes() > 0 ? ChangeOutcome::kDone : ChangeOutcome::kNotQueued;
}

ChangeOutcome SqliteRelayStore::Cancel(std::int64_t reference, const std::string& reason,
                                       std::int64_t now_ms, RelayRow& row, bool claimed) {
  switch (Lookup(reference, row)) {
    case Found::kNo: return ChangeOutcome::kNotFound;
    case Found::kError: return ChangeOutcome::kError;
    case Found::kYes: break;
  }
  // A message the relay gave back (claimed, not handed to libcurl) is still
  // marked sending; any other only where the console may cancel it.
  const RelayState from = claimed ? RelayState::kSending : RelayState::kQueued;
  if (claimed ? row.state != from : !CanCancel(row.state)) return ChangeOutcome::kNotQueued;
  // Takes back the one that MarkDue added for an attempt that was never made: a claimed message
  // with attempts 3 ends with 2.
  const std::int64_t untried = claimed ? 1 : 0;
  Statement s(db_, std::string("UPDATE relay SET state = ?, attempts = attempts - ?, answer = ") +
                       kEndedAnswer + " WHERE reference = ? AND state = ?");
  if (!s.ok() || !s.Bind(1, RelayState::kCancelled)
                      .Bind(2, untried)
                      .Bind(3, reason)
                      .Bind(4, reference)
                      .Bind(5, from)
                      .Run()) {
    return ChangeOutcome::kError;
  }
  if (db_.Changes() == 0) return ChangeOutcome::kNotQueued;
  // `row` stays as it was found, for the caller and as Track's starting point; only the copy takes
  // on the new state and count.
  RelayRow after = row;
  after.state = RelayState::kCancelled;
  after.attempts -= static_cast<int>(untried);
  if (!Track(row, after) || !RecordEnding(reference, now_ms, RelayState::kCancelled)) {
    return ChangeOutcome::kError;
  }
  return ChangeOutcome::kDone;
}

}  // namespace gw::sqlite
