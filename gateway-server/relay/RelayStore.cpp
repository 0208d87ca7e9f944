#include "relay/RelayStore.h"

#include <algorithm>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include "store/Store.h"

namespace gw {
namespace {

// The loop, the relay and the report listener write to the same file. A
// writer that finds it locked waits in short steps (a commit takes a few
// milliseconds), for at most kBusyTimeoutMs; SQLite's own busy timeout
// sleeps in steps of up to 100 ms, which would idle the writers in turn.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyStepUs = 250;

int WaitBriefly(void*, int tries) {
  if (tries * kBusyStepUs >= kBusyTimeoutMs * 1000) return 0;
  usleep(kBusyStepUs);
  return 1;
}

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

constexpr const char* kRowColumns =
    "reference, token, state, attempts, next_ms, answer, report, report_ms";

// One prepared statement, finalized on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return s_ != nullptr; }
  sqlite3_stmt* get() { return s_; }
  Statement& Int(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Statement& Text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return sqlite3_step(s_); }
  bool Done() {
    int rc = Step();
    sqlite3_reset(s_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

RelayRow ReadRow(sqlite3_stmt* s) {
  RelayRow r;
  r.reference = sqlite3_column_int64(s, 0);
  r.token_hex = ColumnBytes(s, 1);
  r.state = static_cast<RelayState>(sqlite3_column_int(s, 2));
  r.attempts = sqlite3_column_int(s, 3);
  r.next_ms = sqlite3_column_int64(s, 4);
  r.answer = ColumnBytes(s, 5);
  r.report = sqlite3_column_int(s, 6);
  r.report_ms = sqlite3_column_int64(s, 7);
  return r;
}

bool IsFinalReport(int kind) {
  return kind == kannel::report::kDelivered || kind == kannel::report::kUndeliverable ||
         kind == kannel::report::kSmscRejected;
}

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
  }
  return "?";
}

State RelayQueryState(const RelayRow& row) {
  if (row.state == RelayState::kRefused) return State::kUndeliverable;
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
  line.insert(line.find(" | "), relay);
  return line;
}

std::unique_ptr<RelayStore> RelayStore::Open(const std::filesystem::path& file, std::string& error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<RelayStore> box(new RelayStore(db, true));
  if (rc != SQLITE_OK) {
    error = file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return nullptr;
  }
  sqlite3_busy_handler(db, WaitBriefly, nullptr);
  if (!box->Exec("PRAGMA journal_mode=WAL") || !box->Exec("PRAGMA synchronous=FULL") ||
      !box->Exec(kSchema)) {
    error = file.string() + ": " + box->LastError();
    return nullptr;
  }
  return box;
}

std::unique_ptr<RelayStore> RelayStore::Borrow(sqlite3* db, std::string& error) {
  // The owner's busy handling (and its deadlines) stays as it is.
  std::unique_ptr<RelayStore> box(new RelayStore(db, false));
  if (!box->Exec(kSchema)) {
    error = "message store: " + box->LastError();
    return nullptr;
  }
  return box;
}

RelayStore::~RelayStore() {
  if (owned_) sqlite3_close(db_);
}

bool RelayStore::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string RelayStore::LastError() const { return sqlite3_errmsg(db_); }

bool RelayStore::Enqueue(std::int64_t reference, std::int64_t now_ms) {
  Statement s(db_, "INSERT INTO relay (reference, token, state, next_ms) VALUES (?, ?, 0, ?)");
  return s.ok() && s.Int(1, reference).Text(2, NewToken()).Int(3, now_ms).Done();
}

RelayStore::Found RelayStore::Lookup(std::int64_t reference, RelayRow& out) {
  Statement s(db_, std::string("SELECT ") + kRowColumns + " FROM relay WHERE reference = ?");
  if (!s.ok()) return Found::kError;
  s.Int(1, reference);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    out = ReadRow(s.get());
    return Found::kYes;
  }
  return rc == SQLITE_DONE ? Found::kNo : Found::kError;
}

std::optional<int> RelayStore::RequeueUnfinished() {
  // A report proves that Kannel took the message: that one is not sent again.
  if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
  bool ok = Exec("UPDATE relay SET state = 2, answer = 'accepted (a report came)' "
                 "WHERE state = 1 AND report != 0") &&
            Exec("UPDATE relay SET state = 0 WHERE state = 1");
  int count = sqlite3_changes(db_);
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return std::nullopt;
  }
  return count;
}

bool RelayStore::RecordResults(const std::vector<AttemptResult>& results) {
  if (results.empty()) return true;
  Statement s(db_, "UPDATE relay SET state = ?, answer = ?, next_ms = ? WHERE reference = ?");
  if (!s.ok()) return false;
  for (const auto& r : results) {
    RelayState state = r.verdict == kannel::Verdict::kAccepted  ? RelayState::kAccepted
                       : r.verdict == kannel::Verdict::kRefused ? RelayState::kRefused
                                                                : RelayState::kQueued;
    if (!s.Int(1, static_cast<int>(state)).Text(2, r.answer).Int(3, r.next_ms)
             .Int(4, r.reference).Done()) {
      return false;
    }
  }
  return true;
}

bool RelayStore::MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out) {
  if (limit <= 0) return true;
  Statement pick(db_, "SELECT r.reference, r.token, r.state, r.attempts, r.next_ms, r.answer, "
                      "r.report, r.report_ms, m.number, m.text FROM relay r JOIN messages m "
                      "USING (reference) WHERE r.state = 0 AND r.next_ms <= ? "
                      "ORDER BY r.next_ms, r.reference LIMIT ?");
  Statement mark(db_, "UPDATE relay SET state = 1, attempts = attempts + 1 WHERE reference = ?");
  if (!pick.ok() || !mark.ok()) return false;
  pick.Int(1, now_ms).Int(2, limit);
  int rc;
  while ((rc = pick.Step()) == SQLITE_ROW) {
    DueMessage d;
    d.row = ReadRow(pick.get());
    d.number = ColumnBytes(pick.get(), 8);
    d.text = ColumnBytes(pick.get(), 9);
    d.row.state = RelayState::kSending;
    ++d.row.attempts;
    if (!mark.Int(1, d.row.reference).Done()) return false;
    out.push_back(std::move(d));
  }
  return rc == SQLITE_DONE;
}

bool RelayStore::Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms, int limit,
                  std::vector<DueMessage>& due) {
  if (results.empty() && limit <= 0) return true;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  std::size_t first = due.size();
  if (RecordResults(results) && MarkDue(now_ms, limit, due) && Exec("COMMIT")) return true;
  Exec("ROLLBACK");
  due.resize(first);
  return false;
}

std::optional<std::int64_t> RelayStore::NextDueMs() {
  Statement s(db_, "SELECT MIN(next_ms) FROM relay WHERE state = 0");
  if (!s.ok() || s.Step() != SQLITE_ROW || sqlite3_column_type(s.get(), 0) == SQLITE_NULL) {
    return std::nullopt;
  }
  return sqlite3_column_int64(s.get(), 0);
}

ReportOutcome RelayStore::ApplyReport(const kannel::Report& r, std::int64_t now_ms) {
  RelayRow row;
  switch (Lookup(r.reference, row)) {
    case Found::kNo: return ReportOutcome::kUnknown;
    case Found::kError: return ReportOutcome::kError;
    case Found::kYes: break;
  }
  if (row.token_hex.size() != r.token_hex.size() ||
      sodium_memcmp(row.token_hex.data(), r.token_hex.data(), r.token_hex.size()) != 0) {
    return ReportOutcome::kForbidden;
  }
  if (IsFinalReport(row.report) || row.state == RelayState::kRefused) {
    return ReportOutcome::kUnchanged;
  }
  std::int64_t at_ms = r.time_s > 0 ? r.time_s * 1000 : now_ms;
  // The report and its guard in one statement: two reports racing cannot
  // both pass the final-state check.
  Statement s(db_, "UPDATE relay SET report = ?, report_ms = ? WHERE reference = ? "
                   "AND report NOT IN (1, 2, 16) AND state != 3");
  if (!s.ok()) return ReportOutcome::kError;
  if (!s.Int(1, r.kind).Int(2, at_ms).Int(3, r.reference).Done()) return ReportOutcome::kError;
  return sqlite3_changes(db_) > 0 ? ReportOutcome::kStored : ReportOutcome::kUnchanged;
}

std::vector<ReportOutcome> RelayStore::ApplyReports(const std::vector<kannel::Report>& reports,
                                                std::int64_t now_ms) {
  std::vector<ReportOutcome> outcomes;
  // Reports 4 and 8 change no state a query shows: those need not wait for
  // the disk (in WAL mode they still outlive a crash of the gateway, only
  // not a power loss). A batch with a final report is synced in full.
  bool any_final = std::any_of(reports.begin(), reports.end(),
                               [](const kannel::Report& r) { return IsFinalReport(r.kind); });
  Exec(any_final ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  if (!Exec("BEGIN IMMEDIATE")) return std::vector<ReportOutcome>(reports.size(), ReportOutcome::kError);
  for (const auto& r : reports) outcomes.push_back(ApplyReport(r, now_ms));
  if (!Exec("COMMIT")) {
    Exec("ROLLBACK");
    return std::vector<ReportOutcome>(reports.size(), ReportOutcome::kError);
  }
  return outcomes;
}

}  // namespace gw
