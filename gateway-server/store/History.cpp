#include "store/History.h"

#include <algorithm>

namespace gw::history {
namespace {

using sqlite::Statement;
using sqlite::Step;

// The messages' indexes serve the console's search (number, account, time,
// each ending in the reference for paging newest first) and the count of
// messages still in transit (due time after now: a small range).
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS attempts (
  reference INTEGER NOT NULL,
  at_ms     INTEGER NOT NULL,
  verdict   INTEGER NOT NULL,
  answer    TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS attempts_reference ON attempts (reference);
CREATE INDEX IF NOT EXISTS attempts_verdict_at ON attempts (verdict, at_ms);
CREATE TABLE IF NOT EXISTS reports (
  reference INTEGER NOT NULL,
  at_ms     INTEGER NOT NULL,
  kind      INTEGER NOT NULL,
  time_ms   INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS reports_reference ON reports (reference);
CREATE INDEX IF NOT EXISTS reports_kind_at ON reports (kind, at_ms);
CREATE TABLE IF NOT EXISTS endings (
  reference INTEGER NOT NULL,
  at_ms     INTEGER NOT NULL,
  state     INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS endings_at ON endings (at_ms);
CREATE TABLE IF NOT EXISTS counters (
  name  TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audit (
  id        INTEGER PRIMARY KEY,
  at_ms     INTEGER NOT NULL,
  operator  TEXT NOT NULL,
  action    TEXT NOT NULL,
  reference INTEGER NOT NULL,
  detail    TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_number ON messages (number);
CREATE INDEX IF NOT EXISTS messages_account ON messages (account);
CREATE INDEX IF NOT EXISTS messages_submitted ON messages (submitted_ms);
CREATE INDEX IF NOT EXISTS messages_due ON messages (due_ms);)";

constexpr const char* kMinutesSchema = R"(
CREATE TABLE minutes (
  minute_ms            INTEGER PRIMARY KEY,
  accepted             INTEGER NOT NULL DEFAULT 0,
  handed               INTEGER NOT NULL DEFAULT 0,
  delivered            INTEGER NOT NULL DEFAULT 0,
  failed               INTEGER NOT NULL DEFAULT 0,
  flagged              INTEGER NOT NULL DEFAULT 0,
  relayed              INTEGER NOT NULL DEFAULT 0,
  relayed_flagged      INTEGER NOT NULL DEFAULT 0,
  relay_delivered      INTEGER NOT NULL DEFAULT 0,
  relay_undeliverable  INTEGER NOT NULL DEFAULT 0
);)";

// The numbers the history rows hold (kannel::Verdict's and kannel::report's,
// which never change their meaning): what the chart counts.
constexpr int kVerdictAccepted = 0, kVerdictRefused = 2;
constexpr const char* kFinalFailureKinds = "(2, 16)";  // undeliverable, rejected by the SMSC
constexpr int kReportDelivered = 1;

// SQL for the start of the minute holding `column` (rounded down also
// before 1970, as MinuteOf).
std::string MinuteSql(const std::string& column) {
  return "(" + column + " - ((" + column + " % 60000) + 60000) % 60000)";
}

// Adds to one column the number of `from`'s rows matching `where`, per
// minute of their `time_column`.
bool AddGrouped(sqlite::Connection& db, MinuteColumn column, const std::string& from,
                const std::string& time_column, const std::string& where) {
  const std::string name = MinuteColumnName(column);
  const std::string minute = MinuteSql(time_column);
  return db.Exec(("INSERT INTO minutes (minute_ms, " + name + ") SELECT " + minute +
                 ", count(*) FROM " + from + " WHERE " + where + " GROUP BY " + minute +
                 " ON CONFLICT (minute_ms) DO UPDATE SET " + name + " = " + name +
                 " + excluded." + name)
                     .c_str());
}

// The minutes table made for a store that has messages and history already.
bool FillMinutes(sqlite::Connection& db) {
  using C = MinuteColumn;
  const std::string verdict = "verdict = ", kind = "kind = ";
  return AddGrouped(db, C::kAccepted, "messages", "submitted_ms", "true") &&
         AddGrouped(db, C::kFlagged, "messages", "submitted_ms", "undeliverable != 0") &&
         AddGrouped(db, C::kHanded, "attempts", "at_ms", verdict + std::to_string(kVerdictAccepted)) &&
         AddGrouped(db, C::kFailed, "attempts", "at_ms", verdict + std::to_string(kVerdictRefused)) &&
         AddGrouped(db, C::kDelivered, "reports", "at_ms", kind + std::to_string(kReportDelivered)) &&
         AddGrouped(db, C::kFailed, "reports", "at_ms", std::string("kind IN ") + kFinalFailureKinds) &&
         AddGrouped(db, C::kFailed, "endings", "at_ms", "true");
}

}  // namespace

std::int64_t MinuteOf(std::int64_t at_ms) {
  return at_ms - ((at_ms % kMinuteMs) + kMinuteMs) % kMinuteMs;
}

const char* MinuteColumnName(MinuteColumn c) {
  switch (c) {
    case MinuteColumn::kAccepted: return "accepted";
    case MinuteColumn::kHanded: return "handed";
    case MinuteColumn::kDelivered: return "delivered";
    case MinuteColumn::kFailed: return "failed";
    case MinuteColumn::kFlagged: return "flagged";
    case MinuteColumn::kRelayed: return "relayed";
    case MinuteColumn::kRelayedFlagged: return "relayed_flagged";
    case MinuteColumn::kRelayDelivered: return "relay_delivered";
    case MinuteColumn::kRelayUndeliverable: return "relay_undeliverable";
  }
  return "?";
}

std::string AttemptCounter(int verdict) { return "attempts_" + std::to_string(verdict); }
std::string ReportCounter(int kind) { return "reports_" + std::to_string(kind); }
std::string DeliveryBucketCounter(std::size_t bucket) {
  return "delivery_le_" + std::to_string(kDeliveryBucketsMs[bucket]);
}

bool HasTable(sqlite::Connection& db, const char* name) {
  Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  return s.ok() && s.Bind(1, std::string_view(name)).Next() == Step::kRow;
}

bool CreateTables(sqlite::Connection& db) {
  const bool had_minutes = HasTable(db, "minutes");
  return db.Exec(kSchema) && (had_minutes || (db.Exec(kMinutesSchema) && FillMinutes(db)));
}

bool Counters::Add(std::string_view name, std::int64_t delta) {
  if (delta == 0) return true;
  if (!add_) {
    add_ = std::make_unique<Statement>(
        db_, "INSERT INTO counters (name, value) VALUES (?, ?) "
             "ON CONFLICT (name) DO UPDATE SET value = value + excluded.value");
  }
  return add_->ok() && add_->Bind(1, name).Bind(2, delta).Run();
}

bool Counters::Set(std::string_view name, std::int64_t value) {
  Statement s(db_, "INSERT OR REPLACE INTO counters (name, value) VALUES (?, ?)");
  return s.ok() && s.Bind(1, name).Bind(2, value).Run();
}

bool Counters::AddDelivery(std::int64_t took_ms) {
  took_ms = std::max<std::int64_t>(took_ms, 0);
  for (std::size_t i = 0; i < std::size(kDeliveryBucketsMs); ++i) {
    if (took_ms <= kDeliveryBucketsMs[i] && !Add(DeliveryBucketCounter(i), 1)) return false;
  }
  return Add(counter::kDeliveryCount, 1) && Add(counter::kDeliverySumMs, took_ms);
}

bool Counters::Has(std::string_view name) {
  Statement s(db_, "SELECT 1 FROM counters WHERE name = ?");
  return s.ok() && s.Bind(1, name).Next() == Step::kRow;
}

bool Counters::AddToMinute(std::int64_t at_ms, MinuteColumn column, std::int64_t delta) {
  if (delta == 0) return true;
  auto& add = add_to_minute_[column];
  if (!add) {
    const std::string name = MinuteColumnName(column);
    add = std::make_unique<Statement>(
        db_, "INSERT INTO minutes (minute_ms, " + name + ") VALUES (?, ?) "
             "ON CONFLICT (minute_ms) DO UPDATE SET " + name + " = " + name + " + excluded." + name);
  }
  return add->ok() && add->Bind(1, MinuteOf(at_ms)).Bind(2, delta).Run();
}

bool ReadCounters(sqlite::Connection& db, std::map<std::string, std::int64_t>& out) {
  Statement s(db, "SELECT name, value FROM counters");
  if (!s.ok()) return false;
  Step step;
  while ((step = s.Next()) == Step::kRow) out[s.Bytes(0)] = s.Int(1);
  return step == Step::kDone;
}

}  // namespace gw::history
