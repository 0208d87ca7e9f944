/*
 * Keeps the relay's bookkeeping in SQLite: one row per message, moved through its states by
 * guarded updates. Enqueue adds a row as queued; Turn, in one transaction, records finished
 * attempts, expires what is too old and marks the next due messages as sending. A result then
 * makes a row accepted, refused or queued again. Delivery reports fill columns of their own, and a
 * query's answer is derived from state and report together. RequeueUnfinished belongs before any
 * sending starts, since it takes each row in the sending state for an attempt that was cut off.
 */
#include "relay/RelayStore.h"

#include <algorithm>
#include <chrono>
#include <sodium.h>

namespace gw {
namespace {

// The relay's and the report writer's own connections wait at most this long
// for a lock (a commit of another thread takes a few milliseconds).
constexpr auto kLockWait = std::chrono::seconds(5);

// Both ways of opening the store run this, hence IF NOT EXISTS. The index serves the searches by
// state and due time in MarkDue, Expire and NextDueMs.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS relay (
  reference INTEGER PRIMARY KEY REFERENCES messages(reference),
  token     TEXT NOT NULL,
  state     INTEGER NOT NULL,
  attempts  INTEGER NOT NULL DEFAULT 0,
  next_ms   INTEGER NOT NULL,
  answer    TEXT NOT NULL DEFAULT '',
  report    INTEGER NOT NULL DEFAULT 0,
  report_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS relay_due ON relay (state, next_ms);)";

// ReadRow reads these by position, 0 to 7. MarkDue spells out the same eight in the same order and
// adds its own at 8 to 10, so a change here must be made in all three places.
constexpr const char* kRowColumns =
    "reference, token, state, attempts, next_ms, answer, report, report_ms";

using sqlite::Statement;
using sqlite::Step;

RelayRow ReadRow(const Statement& s) {
  RelayRow r;
  r.reference = s.Int(0);
  r.token_hex = s.Bytes(1);
  r.state = static_cast<RelayState>(s.Int(2));
  r.attempts = static_cast<int>(s.Int(3));
  r.next_ms = s.Int(4);
  r.answer = s.Bytes(5);
  r.report = static_cast<int>(s.Int(6));
  r.report_ms = s.Int(7);
  return r;
}

// A state after which neither an attempt nor a report changes anything.
bool IsFinalState(RelayState s) { return s == RelayState::kRefused || s == RelayState::kExpired; }

// A report of another kind can still be replaced by a later one; after one of these three the
// row's report stays as it is.
bool IsFinalReport(int kind) {
  return kind == kannel::report::kDelivered || kind == kannel::report::kUndeliverable ||
         kind == kannel::report::kSmscRejected;
}

// The random token is stored with the row, and ApplyReport takes a report only if it brings the
// same one. Hex needs two characters a byte, and one more for the terminating zero.
std::string NewToken() {
  unsigned char bytes[kannel::kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * kannel::kTokenBytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace

const char* RelayStateName(RelayState s) {
  switch (s) {
    case RelayState::kQueued: return "queued";
    case RelayState::kSending: return "sending";
    case RelayState::kAccepted: return "accepted";
    case RelayState::kRefused: return "refused";
    case RelayState::kExpired: return "expired";
  }
  // Reached when the database holds a number outside the enum, since ReadRow casts it unchecked.
  return "?";
}

// The relay's own end comes first: a refused or expired message is undeliverable whatever its
// report says. Otherwise the report decides, so an accepted row without a final report is still in
// transit.
State RelayQueryState(const RelayRow& row) {
  if (IsFinalState(row.state)) return State::kUndeliverable;
  if (row.report == kannel::report::kDelivered) return State::kDelivered;
  if (row.report == kannel::report::kUndeliverable || row.report == kannel::report::kSmscRejected) {
    return State::kUndeliverable;
  }
  return State::kInTransit;
}

std::string RelayListLine(const Message& m, const RelayRow& row) {
  std::string line = ListLine(m, RelayQueryState(row), row.report_ms);
  std::string relay = std::string(" relay=") + RelayStateName(row.state) +
                      " attempts=" + std::to_string(row.attempts) +
                      " report=" + std::to_string(row.report) +
                      " answer=" + (row.answer.empty() ? "-" : row.answer);
  // The fields go in before the first " | ". ListLine must keep that separator: without it find
  // returns npos and insert throws.
  line.insert(line.find(" | "), relay);
  return line;
}

std::unique_ptr<RelayStore> RelayStore::Open(const std::filesystem::path& file, std::string& error) {
  auto db = sqlite::Connection::Open(file, sqlite::Connection::Mode::kExisting, error);
  if (!db) return nullptr;
  db->WaitAtMost(kLockWait);
  // Taken before db is moved into the store; the connection object itself stays where it is, so
  // the reference remains good.
  sqlite::Connection& c = *db;
  std::unique_ptr<RelayStore> box(new RelayStore(c, std::move(db)));
  // WAL lets other connections read while one writes, and FULL syncs the log at each commit, so a
  // committed state outlives a power loss.
  if (!c.Exec("PRAGMA journal_mode=WAL") || !c.Exec("PRAGMA synchronous=FULL") ||
      !c.Exec(kSchema)) {
    error = file.string() + ": " + box->LastError();
    return nullptr;
  }
  return box;
}

// The null owner means the store does not keep the connection alive: db must outlive it. Journal
// and sync modes are left to the owner too.
std::unique_ptr<RelayStore> RelayStore::Borrow(sqlite::Connection& db, std::string& error) {
  // The owner's lock waits (and their deadlines) stay as they are.
  std::unique_ptr<RelayStore> box(new RelayStore(db, nullptr));
  if (!db.Exec(kSchema)) {
    error = "message store: " + box->LastError();
    return nullptr;
  }
  return box;
}

RelayStore::~RelayStore() = default;

// A failure at any step, the commit included, ends in a rollback. That undoes the database only:
// what `write` put into vectors is for the caller to take back, as Turn and ApplyReports do.
template <typename Write>
bool RelayStore::InTransaction(Write write) {
  if (db_.Begin() && write() && db_.Commit()) return true;
  db_.Rollback();
  return false;
}

// Opens no transaction, so it joins the caller's. The reference is the primary key: queuing the
// same message twice fails and returns false.
bool RelayStore::Enqueue(std::int64_t reference, std::int64_t now_ms) {
  Statement s(db_, "INSERT INTO relay (reference, token, state, next_ms) VALUES (?, ?, ?, ?)");
  return s.ok() && s.Bind(1, reference).Bind(2, NewToken()).Bind(3, RelayState::kQueued)
                       .Bind(4, now_ms).Run();
}

// `out` is written only when the answer is kYes.
RelayStore::Found RelayStore::Lookup(std::int64_t reference, RelayRow& out) {
  Statement s(db_, std::string("SELECT ") + kRowColumns + " FROM relay WHERE reference = ?");
  if (!s.ok()) return Found::kError;
  switch (s.Bind(1, reference).Next()) {
    case Step::kRow: out = ReadRow(s); return Found::kYes;
    case Step::kDone: return Found::kNo;
    case Step::kFailed: break;
  }
  return Found::kError;
}

// The order of the two updates matters: rows with a report leave the sending state first, so the
// second no longer matches them. With five rows sending, two of them reported, two become
// accepted, three queued, and 3 is returned. Due times and attempt counts stay, so the interrupted
// attempt still counts.
std::optional<int> RelayStore::RequeueUnfinished() {
  int count = 0;
  bool ok = InTransaction([&] {
    // A report proves that Kannel took the message: that one is not sent again.
    Statement proven(db_, "UPDATE relay SET state = ?, answer = 'accepted (a report came)' "
                          "WHERE state = ? AND report != 0");
    Statement again(db_, "UPDATE relay SET state = ? WHERE state = ?");
    if (!proven.ok() || !again.ok() ||
        !proven.Bind(1, RelayState::kAccepted).Bind(2, RelayState::kSending).Run() ||
        !again.Bind(1, RelayState::kQueued).Bind(2, RelayState::kSending).Run()) {
      return false;
    }
    // Counts the rows of the last update run, the requeued ones, without those a report proved
    // accepted.
    count = db_.Changes();
    return true;
  });
  if (!ok) return std::nullopt;
  return count;
}

// Relies on the caller's transaction: a failure midway leaves the earlier rows updated until Turn
// rolls back. Any verdict but accepted or refused queues the message again, due at the result's
// next_ms.
bool RelayStore::RecordResults(const std::vector<AttemptResult>& results) {
  if (results.empty()) return true;
  Statement s(db_, "UPDATE relay SET state = ?, answer = ?, next_ms = ? WHERE reference = ?");
  if (!s.ok()) return false;
  for (const auto& r : results) {
    RelayState state = r.verdict == kannel::Verdict::kAccepted  ? RelayState::kAccepted
                       : r.verdict == kannel::Verdict::kRefused ? RelayState::kRefused
                                                                : RelayState::kQueued;
    if (!s.Bind(1, state).Bind(2, r.answer).Bind(3, r.next_ms).Bind(4, r.reference).Run()) {
      return false;
    }
  }
  return true;
}

bool RelayStore::MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out) {
  // SQLite takes a negative LIMIT as no limit at all, which would mark the whole queue as sending.
  if (limit <= 0) return true;
  // Longest due first, ties by reference. The index entries end with the rowid, which reference
  // is, so they can give this order without a sort.
  Statement pick(db_, "SELECT r.reference, r.token, r.state, r.attempts, r.next_ms, r.answer, "
                      "r.report, r.report_ms, m.number, m.text, m.submitted_ms "
                      "FROM relay r JOIN messages m "
                      "USING (reference) WHERE r.state = ? AND r.next_ms <= ? "
                      "ORDER BY r.next_ms, r.reference LIMIT ?");
  Statement mark(db_, "UPDATE relay SET state = ?, attempts = attempts + 1 WHERE reference = ?");
  if (!pick.ok() || !mark.ok()) return false;
  pick.Bind(1, RelayState::kQueued).Bind(2, now_ms).Bind(3, std::int64_t{limit});
  Step step;
  while ((step = pick.Next()) == Step::kRow) {
    DueMessage d;
    d.row = ReadRow(pick);
    d.number = pick.Bytes(8);
    d.text = pick.Bytes(9);
    d.submitted_ms = pick.Int(10);
    // The row was read before its update, so the copy is brought level by hand: a first attempt is
    // read as queued with 0 attempts and handed out as sending with 1.
    d.row.state = RelayState::kSending;
    ++d.row.attempts;
    if (!mark.Bind(1, RelayState::kSending).Bind(2, d.row.reference).Run()) return false;
    out.push_back(std::move(d));
  }
  // The loop also ends when a read fails; `out` may then hold some messages already, which Turn
  // cuts off again.
  return step == Step::kDone;
}

// A validity of zero or less turns expiry off.
bool RelayStore::Expire(std::int64_t now_ms, std::vector<std::int64_t>& expired) {
  if (validity_ms_ <= 0) return true;
  constexpr std::int64_t kMinuteMs = 60000;
  // Rounded up to whole minutes: 90000 ms gives 149999 / 60000 = 2, while 60000 ms gives 119999 /
  // 60000 = 1.
  std::string reason = "not accepted by Kannel within " +
                       std::to_string((validity_ms_ + kMinuteMs - 1) / kMinuteMs) + " minutes";
  // Only the messages due now are looked at (the index on state and due
  // time finds them): one past its validity ends when it next comes due,
  // instead of being sent.
  Statement s(db_, "UPDATE relay SET state = ?, "
                   "answer = ? || iif(answer = '', '', '; last answer: ' || answer) "
                   "WHERE state = ? AND next_ms <= ? AND (SELECT submitted_ms FROM messages m "
                   "WHERE m.reference = relay.reference) <= ? RETURNING reference");
  if (!s.ok()) return false;
  // The limit is inclusive: with a validity of 60000 and now at 100000, a message submitted at
  // 40000 expires.
  s.Bind(1, RelayState::kExpired).Bind(2, reason).Bind(3, RelayState::kQueued).Bind(4, now_ms)
      .Bind(5, now_ms - validity_ms_);
  Step step;
  while ((step = s.Next()) == Step::kRow) expired.push_back(s.Int(0));
  return step == Step::kDone;
}

// The order inside the transaction counts. Results go first, so a message they queue again is
// already seen by the next two steps; expiry goes before marking, so a message past its validity
// is not picked for sending. The caller gets messages only once their marks are committed.
bool RelayStore::Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms, int limit,
                      std::vector<DueMessage>& due, std::vector<std::int64_t>* expired) {
  if (results.empty() && limit <= 0) return true;
  // `due` may hold messages from before. If it had 3 and this turn added 5, a failed commit cuts
  // it back to 3.
  std::size_t first = due.size();
  // Collected apart, so that `expired` stays untouched when the transaction fails.
  std::vector<std::int64_t> gone;
  if (InTransaction([&] {
        return RecordResults(results) && Expire(now_ms, gone) && MarkDue(now_ms, limit, due);
      })) {
    if (expired) expired->insert(expired->end(), gone.begin(), gone.end());
    return true;
  }
  due.resize(first);
  return false;
}

// MIN over no rows still yields one row, holding NULL, hence the IsNull check. Nothing is returned
// both when no message is queued and when the read fails.
std::optional<std::int64_t> RelayStore::NextDueMs() {
  Statement s(db_, "SELECT MIN(next_ms) FROM relay WHERE state = ?");
  if (!s.ok() || s.Bind(1, RelayState::kQueued).Next() != Step::kRow || s.IsNull(0)) {
    return std::nullopt;
  }
  return s.Int(0);
}

ReportOutcome RelayStore::ApplyReport(const kannel::Report& r, std::int64_t now_ms) {
  RelayRow row;
  switch (Lookup(r.reference, row)) {
    case Found::kNo: return ReportOutcome::kUnknown;
    case Found::kError: return ReportOutcome::kError;
    case Found::kYes: break;
  }
  // The sizes are compared first because sodium_memcmp reads the given length from both sides. It
  // takes the same time wherever the tokens differ, so the timing does not tell how much of one
  // matched.
  if (row.token_hex.size() != r.token_hex.size() ||
      sodium_memcmp(row.token_hex.data(), r.token_hex.data(), r.token_hex.size()) != 0) {
    return ReportOutcome::kForbidden;
  }
  // The message need not be marked accepted yet: a report is also taken while the row is queued or
  // sending.
  if (IsFinalReport(row.report) || IsFinalState(row.state)) return ReportOutcome::kUnchanged;
  Statement accepted(db_, "SELECT submitted_ms FROM messages WHERE reference = ?");
  if (!accepted.ok() || accepted.Bind(1, r.reference).Next() != Step::kRow) {
    return ReportOutcome::kError;
  }
  std::int64_t at_ms = kannel::ReportTimeMs(r.time_s, accepted.Int(0), now_ms);
  // The report and its guard in one statement: two reports racing cannot
  // both pass the final-state check.
  Statement s(db_, "UPDATE relay SET report = ?, report_ms = ? WHERE reference = ? "
                   "AND report NOT IN (?, ?, ?) AND state NOT IN (?, ?)");
  if (!s.ok()) return ReportOutcome::kError;
  s.Bind(1, std::int64_t{r.kind}).Bind(2, at_ms).Bind(3, r.reference)
      .Bind(4, std::int64_t{kannel::report::kDelivered})
      .Bind(5, std::int64_t{kannel::report::kUndeliverable})
      .Bind(6, std::int64_t{kannel::report::kSmscRejected}).Bind(7, RelayState::kRefused)
      .Bind(8, RelayState::kExpired);
  if (!s.Run()) return ReportOutcome::kError;
  // No row changed means that the guard in the update held: the row became final after the lookup
  // above.
  return db_.Changes() > 0 ? ReportOutcome::kStored : ReportOutcome::kUnchanged;
}

// Gives one outcome per report, in the order given, for a single commit.
std::vector<ReportOutcome> RelayStore::ApplyReports(const std::vector<kannel::Report>& reports,
                                                    std::int64_t now_ms) {
  std::vector<ReportOutcome> outcomes;
  // Reports 4 and 8 change no state a query shows: those need not wait for
  // the disk (in WAL mode they still outlive a crash of the gateway, only
  // not a power loss). A batch with a final report is synced in full.
  bool any_final = std::any_of(reports.begin(), reports.end(),
                               [](const kannel::Report& r) { return IsFinalReport(r.kind); });
  // Set before the transaction begins, because SQLite does not allow the sync mode to change
  // inside one. One final report among fifty is enough for FULL.
  db_.Exec(any_final ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  bool ok = InTransaction([&] {
    for (const auto& r : reports) outcomes.push_back(ApplyReport(r, now_ms));
    // A report that fails keeps kError as its own outcome and does not stop the others from being
    // committed.
    return true;
  });
  // Outcomes gathered before a rollback no longer hold, and there are none if the transaction
  // never began; a new list gives each report its kError.
  if (!ok) return std::vector<ReportOutcome>(reports.size(), ReportOutcome::kError);
  return outcomes;
}

}  // namespace gw
