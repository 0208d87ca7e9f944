#include "store/sqlite/Schema.h"

#include "store/sqlite/Counters.h"

namespace gw::sqlite {
namespace {

using namespace table;

// The relay's due messages by state and time, its counts by state, and the
// messages awaiting their final report (kOverdueSql names its condition word
// for word, so that SQLite may use it).
constexpr const char* kRelayIndexes = R"(
CREATE INDEX IF NOT EXISTS relay_due ON relay (state, next_ms);
CREATE INDEX IF NOT EXISTS relay_state ON relay (state);
CREATE INDEX IF NOT EXISTS relay_awaiting ON relay (reference)
  WHERE state = 2 AND report NOT IN (1, 2, 16);)";
static_assert(static_cast<int>(RelayState::kAccepted) == 2);
static_assert(kannel::report::kDelivered == 1 && kannel::report::kUndeliverable == 2 &&
              kannel::report::kSmscRejected == 16);

// The history's rows by message (a message's story), by verdict or kind and
// time (the dashboard's latest and the delays), the endings by time. The
// messages' indexes serve the console's search (number, account, time, each
// ending in the reference for paging newest first); the time's also the
// count of messages still in transit (kLongestDueCounter), so that an older
// store's index of the due time goes.
constexpr const char* kHistoryIndexes = R"(
CREATE INDEX IF NOT EXISTS attempts_reference ON attempts (reference);
CREATE INDEX IF NOT EXISTS attempts_verdict_at ON attempts (verdict, at_ms);
CREATE INDEX IF NOT EXISTS reports_reference ON reports (reference);
CREATE INDEX IF NOT EXISTS reports_kind_at ON reports (kind, at_ms);
CREATE INDEX IF NOT EXISTS endings_at ON endings (at_ms);
CREATE INDEX IF NOT EXISTS messages_number ON messages (number);
CREATE INDEX IF NOT EXISTS messages_account ON messages (account);
CREATE INDEX IF NOT EXISTS messages_submitted ON messages (submitted_ms);
DROP INDEX IF EXISTS messages_due;)";

// The replies newest first (the page and today's count), by sender (a
// conversation) and by the message they answer.
constexpr const char* kReplyIndexes = R"(
CREATE INDEX IF NOT EXISTS replies_received ON replies (received_ms, id);
CREATE INDEX IF NOT EXISTS replies_sender ON replies (sender);
CREATE INDEX IF NOT EXISTS replies_reference ON replies (reference) WHERE reference != 0;)";

// SQL for the start of the minute holding `column` (rounded down also
// before 1970, as history::MinuteOf).
std::string MinuteSql(const std::string& column) {
  return "(" + column + " - ((" + column + " % 60000) + 60000) % 60000)";
}

// Adds to one column the number of `from`'s rows matching `where`, per
// minute of their `time_column`.
bool AddGrouped(Connection& db, history::MinuteColumn column, const Table& from,
                const std::string& time_column, const std::string& where) {
  const std::string name(history::MinuteColumnName(column));
  const std::string minute = MinuteSql(time_column);
  return db.Exec(("INSERT INTO minutes (minute_ms, " + name + ") SELECT " + minute +
                  ", count(*) FROM " + std::string(from.name()) + " WHERE " + where + " GROUP BY " +
                  minute + " ON CONFLICT (minute_ms) DO UPDATE SET " + name + " = " + name +
                  " + excluded." + name)
                     .c_str());
}

std::string Is(const char* column, int number) {
  return std::string(column) + " = " + std::to_string(number);
}

// The minutes table made for a store that has messages and history already:
// what the chart counts, from the rows the history holds.
bool FillMinutes(Connection& db) {
  using C = history::MinuteColumn;
  namespace report = kannel::report;
  const int accepted = static_cast<int>(kannel::Verdict::kAccepted);
  const int refused = static_cast<int>(kannel::Verdict::kRefused);
  const std::string final_failures = "kind IN (" + std::to_string(report::kUndeliverable) + ", " +
                                     std::to_string(report::kSmscRejected) + ")";
  return AddGrouped(db, C::kAccepted, kMessages, "submitted_ms", "true") &&
         AddGrouped(db, C::kFlagged, kMessages, "submitted_ms", "undeliverable != 0") &&
         AddGrouped(db, C::kHanded, kAttempts, "at_ms", Is("verdict", accepted)) &&
         AddGrouped(db, C::kFailed, kAttempts, "at_ms", Is("verdict", refused)) &&
         AddGrouped(db, C::kDelivered, kReports, "at_ms", Is("kind", report::kDelivered)) &&
         AddGrouped(db, C::kFailed, kReports, "at_ms", final_failures) &&
         AddGrouped(db, C::kFailed, kEndings, "at_ms", "true");
}

bool Create(Connection& db, const Table& t) { return db.Exec(t.Create().c_str()); }

}  // namespace

// The index is named: without statistics SQLite would rather walk the
// index of the state, every accepted message.
const char* const kOverdueSql =
    "m.reference IN (SELECT reference FROM relay INDEXED BY relay_awaiting "
    "WHERE state = 2 AND report NOT IN (1, 2, 16)) AND m.submitted_ms <= ?";

Message ReadMessage(const Statement& s, int first) {
  constexpr const Table& t = kMessages;
  Message m;
  m.reference = s.Int(first + t["reference"]);
  m.account = s.Bytes(first + t["account"]);
  m.number = s.Bytes(first + t["number"]);
  m.text = s.Bytes(first + t["text"]);
  m.option = static_cast<std::uint8_t>(s.Int(first + t["option"]));
  m.extra = s.Bytes(first + t["extra"]);
  m.submitted_ms = s.Int(first + t["submitted_ms"]);
  m.due_ms = s.Int(first + t["due_ms"]);
  m.undeliverable = s.Int(first + t["undeliverable"]) != 0;
  return m;
}

RelayRow ReadRelayRow(const Statement& s, int first) {
  constexpr const Table& t = kRelay;
  RelayRow r;
  r.reference = s.Int(first + t["reference"]);
  r.token_hex = s.Bytes(first + t["token"]);
  r.state = static_cast<RelayState>(s.Int(first + t["state"]));
  r.attempts = static_cast<int>(s.Int(first + t["attempts"]));
  r.next_ms = s.Int(first + t["next_ms"]);
  r.answer = s.Bytes(first + t["answer"]);
  r.report = static_cast<int>(s.Int(first + t["report"]));
  r.report_ms = s.Int(first + t["report_ms"]);
  return r;
}

// The parameters are numbered from 1 in the table's order.
Statement& BindMessage(Statement& s, const Message& m) {
  constexpr const Table& t = kMessages;
  return s.Bind(1 + t["reference"], m.reference)
      .BindBlob(1 + t["account"], m.account)
      .Bind(1 + t["number"], m.number)
      .BindBlob(1 + t["text"], m.text)
      .Bind(1 + t["option"], std::int64_t{m.option})
      .BindBlob(1 + t["extra"], m.extra)
      .Bind(1 + t["submitted_ms"], m.submitted_ms)
      .Bind(1 + t["due_ms"], m.due_ms)
      .Bind(1 + t["undeliverable"], std::int64_t{m.undeliverable ? 1 : 0});
}

Statement& BindRelayRow(Statement& s, const RelayRow& r) {
  constexpr const Table& t = kRelay;
  return s.Bind(1 + t["reference"], r.reference)
      .Bind(1 + t["token"], r.token_hex)
      .Bind(1 + t["state"], r.state)
      .Bind(1 + t["attempts"], std::int64_t{r.attempts})
      .Bind(1 + t["next_ms"], r.next_ms)
      .Bind(1 + t["answer"], r.answer)
      .Bind(1 + t["report"], std::int64_t{r.report})
      .Bind(1 + t["report_ms"], r.report_ms);
}

std::optional<std::int64_t> ScanLongestDue(Connection& db) {
  Statement s(db, "SELECT ifnull(max(due_ms - submitted_ms), 0) FROM messages");
  if (!s.ok() || s.Next() != Step::kRow) return std::nullopt;
  return s.Int(0);
}

bool CreateMessages(Connection& db) { return Create(db, kMessages); }

bool CreateRelay(Connection& db) { return Create(db, kRelay) && db.Exec(kRelayIndexes); }

bool CreateReplies(Connection& db) { return Create(db, kReplies) && db.Exec(kReplyIndexes); }

bool CreateHistory(Connection& db) {
  const bool had_minutes = db.HasTable(kMinutes.name());
  return Create(db, kAttempts) && Create(db, kReports) && Create(db, kEndings) &&
         Create(db, kCounters) && Create(db, kAudit) && db.Exec(kHistoryIndexes) &&
         (had_minutes || (Create(db, kMinutes) && FillMinutes(db)));
}

}  // namespace gw::sqlite
