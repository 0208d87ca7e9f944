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

}  // namespace

std::string AttemptCounter(int verdict) { return "attempts_" + std::to_string(verdict); }
std::string ReportCounter(int kind) { return "reports_" + std::to_string(kind); }
std::string DeliveryBucketCounter(std::size_t bucket) {
  return "delivery_le_" + std::to_string(kDeliveryBucketsMs[bucket]);
}

bool HasTable(sqlite::Connection& db, const char* name) {
  Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  return s.ok() && s.Bind(1, std::string_view(name)).Next() == Step::kRow;
}

bool CreateTables(sqlite::Connection& db) { return db.Exec(kSchema); }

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

bool ReadCounters(sqlite::Connection& db, std::map<std::string, std::int64_t>& out) {
  Statement s(db, "SELECT name, value FROM counters");
  if (!s.ok()) return false;
  Step step;
  while ((step = s.Next()) == Step::kRow) out[s.Bytes(0)] = s.Int(1);
  return step == Step::kDone;
}

}  // namespace gw::history
