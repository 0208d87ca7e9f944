/*
 * Keeps the totals by upserts, so that no row has to exist before it is added to. The statements
 * that add are prepared at first use and kept for the object's life; the others are prepared per
 * call. A false result can come after some of the writes were made, so the caller's transaction
 * has to undo them.
 */
#include "store/sqlite/Counters.h"

#include <algorithm>

#include "store/sqlite/Schema.h"

namespace gw::history {
namespace {

using sqlite::Statement;
using sqlite::Step;

}  // namespace

std::string_view MinuteColumnName(MinuteColumn c) {
  // The minutes table's columns after minute_ms, in the enum's order.
  return sqlite::table::kMinutes.column(1 + static_cast<int>(c));
}

bool Counters::Add(std::string_view name, std::int64_t delta) {
  if (delta == 0) return true;
  if (!add_) {
    // The excluded row is the one offered: a counter at 5 with a delta of 2 becomes 7, a missing
    // one starts at 2.
    add_ = std::make_unique<Statement>(
        db_, sqlite::table::kCounters.Insert() +
                 " ON CONFLICT (name) DO UPDATE SET value = value + excluded.value");
  }
  return add_->ok() && add_->Bind(1, name).Bind(2, delta).Run();
}

bool Counters::Set(std::string_view name, std::int64_t value) {
  Statement s(db_, "INSERT OR REPLACE INTO counters (" + sqlite::table::kCounters.List() +
                       ") VALUES (?, ?)");
  return s.ok() && s.Bind(1, name).Bind(2, value).Run();
}

bool Counters::AddDelivery(std::int64_t took_ms) {
  took_ms = std::max<std::int64_t>(took_ms, 0);
  // Cumulative: with limits of 1000 and 5000, say, a time of 3000 adds to the second only, one of
  // 800 to both.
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
  // One statement per column, because a column's name cannot be bound as a parameter.
  auto& add = add_to_minute_[column];
  if (!add) {
    const std::string name(MinuteColumnName(column));
    add = std::make_unique<Statement>(db_, "INSERT INTO minutes (minute_ms, " + name +
                                               ") VALUES (?, ?) "
                                               "ON CONFLICT (minute_ms) DO UPDATE SET " +
                                               name + " = " + name + " + excluded." + name);
  }
  return add->ok() && add->Bind(1, MinuteOf(at_ms)).Bind(2, delta).Run();
}

bool ReadCounters(sqlite::Connection& db, std::map<std::string, std::int64_t>& out) {
  Statement s(db, "SELECT " + sqlite::table::kCounters.List() + " FROM counters");
  if (!s.ok()) return false;
  Step step;
  while ((step = s.Next()) == Step::kRow) out[s.Bytes(0)] = s.Int(1);
  // The loop also ends on a read error, and `out` then holds the rows read so far.
  return step == Step::kDone;
}

}  // namespace gw::history
