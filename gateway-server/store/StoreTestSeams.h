// Seams for tests of the store and of what stands on it: a store file shaped
// as an older store (a table it lacks, a counter not filled yet), history
// rows and raw rows written straight into it, figures read straight from
// it, and the locks another process would hold on it. A test that needs an
// old, foreign or locked store builds it here, not with SQL of its own. The
// program never calls these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/RelayStore.h"
#include "store/Store.h"

namespace store_test {

// The tables of a store file (store/History.h, store/RelayStore.h).
enum class Table {
  kMessages,
  kRelay,
  kAttempts,
  kReports,
  kEndings,
  kCounters,
  kMinutes,
  kAudit,
  kReplies
};

// One row of the history as stored: `number` is an attempt's verdict, a
// report's kind or an ending's relay state.
struct HistoryRow {
  std::int64_t reference = 0;
  std::int64_t at_ms = 0;
  int number = 0;
};
struct History {
  std::vector<HistoryRow> attempts, reports, endings;
};

// A test's own connection to an existing store file (the gateway's, or one
// made through gw::SqliteStoreEngine). Each call is its own transaction
// unless Begin() opened one. Failures give false (or nothing) and LastError.
class StoreFile {
 public:
  // `read_only`: the file is never written through this connection.
  explicit StoreFile(const std::filesystem::path& file, bool read_only = false);
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  bool ok() const;
  std::string LastError() const;

  // What the file holds.
  bool Has(Table table);
  std::int64_t Rows(Table table);  // -1 on failure
  std::map<std::string, std::int64_t> Counters();
  History ReadHistory();
  // The store's full integrity check: "ok" when sound.
  std::string IntegrityCheck();
  std::set<std::int64_t> References();
  // What the messages' key would hand out after (0 when it never handed out one).
  std::int64_t KeySequence();

  // A store made before these tables (dropped, with their rows).
  bool Drop(std::initializer_list<Table> tables);
  // The table as the store makes it, holding no row.
  bool Empty(Table table);
  // The names of the table's indexes, sorted; an index of `column` added as
  // an older store had it (`name` as it was called there).
  std::vector<std::string> Indexes(Table table);
  bool AddIndex(std::string_view name, Table table, std::string_view column);
  // A counter the store has not filled yet (all of them when none is named).
  bool ForgetCounters(std::string_view name = {});
  // A finished attempt in the history, without the totals it would count.
  bool AddAttempt(std::int64_t reference, std::int64_t at_ms, gw::kannel::Verdict verdict,
                  std::string_view answer);
  // A relay row moved to `state` with `attempts` made, nothing else changed.
  bool SetRelayState(std::int64_t reference, gw::RelayState state, int attempts);
  // A stored message submitted `by_ms` earlier than it was; false unless it
  // was there.
  bool MoveSubmitted(std::int64_t reference, std::int64_t by_ms);

  // Raw rows, as a store made by hand: none counted in the running totals.
  // Several in one transaction between Begin and Commit go much faster.
  bool Begin();
  bool Commit();
  bool AddMessage(const gw::Message& m);
  bool AddRelayRow(const gw::RelayRow& row);
  bool AddReport(std::int64_t reference, std::int64_t at_ms, int kind, std::int64_t time_ms);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A test's own connection to a PostgreSQL store (the libpq URI of its
// database, one a gateway made): StoreFile's reads of what it holds, for
// the tests that run on both engines. Each call is its own statement.
class PgStoreDatabase {
 public:
  explicit PgStoreDatabase(const std::string& uri);
  ~PgStoreDatabase();
  PgStoreDatabase(const PgStoreDatabase&) = delete;
  PgStoreDatabase& operator=(const PgStoreDatabase&) = delete;
  bool ok() const;
  std::string LastError() const;

  bool Has(Table table);
  std::int64_t Rows(Table table);  // -1 on failure
  std::map<std::string, std::int64_t> Counters();
  History ReadHistory();

  // Raw rows, as StoreFile's (none counted), between Begin and Commit in
  // one transaction; FillTotals then makes the running totals and the
  // minutes anew from every row, as the gateway would have counted them.
  bool Begin();
  bool Commit();
  bool AddMessage(const gw::Message& m);
  bool AddRelayRow(const gw::RelayRow& row);
  bool AddAttempt(std::int64_t reference, std::int64_t at_ms, gw::kannel::Verdict verdict,
                  std::string_view answer);
  bool AddReport(std::int64_t reference, std::int64_t at_ms, int kind, std::int64_t time_ms);
  bool FillTotals();
  // The planner's statistics of every table brought up to date, as the
  // server's autovacuum does some time after a load (outside Begin/Commit).
  bool Analyze();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Another process's lock on a store file, held from construction until
// Release or the end of the object.
class HeldLock {
 public:
  // kWrite: a write transaction (readers go on, writers wait); kExclusive:
  // the whole file, which not even a reader opens meanwhile; kSnapshot: a
  // reader keeping one snapshot (writers go on, but the log cannot start
  // over while it is held).
  enum class Kind { kWrite, kExclusive, kSnapshot };
  HeldLock(const std::filesystem::path& file, Kind kind);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void Release();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  bool held_ = false;
};

// A database file of the store's kind that holds no message store.
bool MakeForeignFile(const std::filesystem::path& file);

// Where the next write goes in a store's write-ahead log `log`: the end of
// its frames, which may lie well before the end of the file (the writer
// keeps the log written ahead). 0 when it holds none.
std::uintmax_t LogInUse(const std::filesystem::path& log);

// The columns of `table` in the database file `file` (another program's,
// such as Kannel's dlr database) as "NAME TYPE," each; empty when it cannot
// be read.
std::string TableColumns(const std::filesystem::path& file, std::string_view table);
// A row of text values (column, value) added to such a table, and the rows
// it holds (-1 when it cannot be read). The names are the test's own.
bool AddTextRow(const std::filesystem::path& file, std::string_view table,
                const std::vector<std::pair<std::string, std::string>>& values);
std::int64_t CountRows(const std::filesystem::path& file, std::string_view table);

}  // namespace store_test
