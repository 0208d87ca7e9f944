// The running totals of the history (store/History.h) as the SQLite engine
// keeps them: a row per counter in `counters`, a row per minute in
// `minutes`, added to inside the transaction of the change they count.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "store/History.h"
#include "store/sqlite/Sqlite.h"

namespace gw::history {

// The minutes table's column of `c`.
std::string_view MinuteColumnName(MinuteColumn c);

// Adds to the running totals, inside the caller's transaction.
class Counters {
 public:
  explicit Counters(sqlite::Connection& db) : db_(db) {}
  // A delta of 0 writes nothing.
  bool Add(std::string_view name, std::int64_t delta);
  // Sets a counter, also to 0 (a filled part's counters all get a row).
  bool Set(std::string_view name, std::int64_t value);
  // Adds a final report's submitted-to-report time to the histogram.
  bool AddDelivery(std::int64_t took_ms);
  // True when the counter has a row (its part filled it once).
  bool Has(std::string_view name);
  // Adds to a column of the row of the minute holding `at_ms`; a delta of 0
  // writes nothing.
  bool AddToMinute(std::int64_t at_ms, MinuteColumn column, std::int64_t delta);

 private:
  sqlite::Connection& db_;
  std::unique_ptr<sqlite::Statement> add_;
  std::map<MinuteColumn, std::unique_ptr<sqlite::Statement>> add_to_minute_;
};

// Every counter, by name; false on a read error.
bool ReadCounters(sqlite::Connection& db, std::map<std::string, std::int64_t>& out);

}  // namespace gw::history
