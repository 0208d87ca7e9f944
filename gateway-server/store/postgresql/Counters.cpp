/*
 * Keeps named totals and per-minute columns in PostgreSQL, where one INSERT either makes a row or,
 * when its key is there already, adds to it or replaces it. The database does the adding, so no
 * total is read here first. Values travel as parameters, but a minute column's name is joined into
 * the SQL, since a name cannot be a parameter.
 */
#include "store/postgresql/Counters.h"

#include <algorithm>

#include "store/postgresql/Schema.h"

namespace gw::pg {

using table::kCounters;
using table::kMinutes;

std::string_view MinuteColumnName(history::MinuteColumn c) {
  // The minutes table's columns after minute_ms, in the enum's order.
  return kMinutes.column(1 + static_cast<int>(c));
}

bool Counters::Add(std::string_view name, std::int64_t delta) {
  // Zero writes nothing and makes no row, so Has may still answer false afterwards.
  if (delta == 0) return true;
  return db_
      .Run(kCounters.InsertNumbered() +
               " ON CONFLICT (name) DO UPDATE SET value = counters.value + excluded.value",
           Params().Text(name).Int(delta))
      .ok();
}

bool Counters::Set(std::string_view name, std::int64_t value) {
  return db_
      .Run(kCounters.InsertNumbered() + " ON CONFLICT (name) DO UPDATE SET value = excluded.value",
           Params().Text(name).Int(value))
      .ok();
}

bool Counters::AddDelivery(std::int64_t took_ms) {
  took_ms = std::max<std::int64_t>(took_ms, 0);
  for (std::size_t i = 0; i < std::size(history::kDeliveryBucketsMs); ++i) {
    // The buckets are cumulative: with bounds of 100, 500 and 1000 ms, a time of 300 adds one to
    // the last two.
    if (took_ms <= history::kDeliveryBucketsMs[i] && !Add(history::DeliveryBucketCounter(i), 1))
      return false;
  }
  return Add(history::counter::kDeliveryCount, 1) && Add(history::counter::kDeliverySumMs, took_ms);
}

bool Counters::Has(std::string_view name) {
  // A failed query answers false too, just like a missing name.
  Result r = db_.Run("SELECT 1 FROM counters WHERE name = $1", Params().Text(name));
  return r.ok() && r.Rows() > 0;
}

bool Counters::AddToMinute(std::int64_t at_ms, history::MinuteColumn column, std::int64_t delta) {
  if (delta == 0) return true;
  const std::string name(MinuteColumnName(column));
  return db_
      .Run("INSERT INTO minutes (minute_ms, " + name +
               ") VALUES ($1, $2) ON CONFLICT (minute_ms) DO UPDATE SET " + name + " = minutes." +
               name + " + excluded." + name,
           Params().Int(history::MinuteOf(at_ms)).Int(delta))
      .ok();
}

bool ReadCounters(Connection& db, std::map<std::string, std::int64_t>& out) {
  Result r = db.Run("SELECT " + kCounters.List() + " FROM counters");
  if (!r.ok()) return false;
  for (int i = 0; i < r.Rows(); ++i) out[r.Bytes(i, 0)] = r.Int(i, 1);
  return true;
}

}  // namespace gw::pg
