// The console's data (store/ConsoleData.h) on a connection of its own to
// the store's SQLite file: reads in WAL mode (they never wait for the gateway's writers), and the
// operator's two writes (retry, cancel) in short transactions that wait for
// the write lock a bounded time. Every count comes from the store's running
// totals or from an index range (store/History.h), so reading the dashboard
// or the metrics costs about the same on a million messages as on a thousand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "store/ConsoleData.h"
#include "store/ConsoleRules.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/SqliteRelayStore.h"

namespace gw::sqlite {

using console::ActionResult;
using console::AuditEntry;
using console::Dashboard;
using console::MessageView;
using console::Metrics;
using console::MinuteCounts;
using console::Page;
using console::Percentiles;
using console::SearchFilter;
using console::StateCounts;
using console::Story;

class SqliteConsoleData : public console::ConsoleData {
 public:
  // A message Kannel accepted is overdue when it has had no final report
  // within `report_timeout_ms` of its submit.
  static std::unique_ptr<SqliteConsoleData> Open(const std::filesystem::path& store, int busy_ms,
                                                 std::int64_t report_timeout_ms,
                                                 std::string& error);
  // On the caller's connection and in its transactions (the one writer's):
  // the operators' actions then go through the writer.
  static std::unique_ptr<SqliteConsoleData> Borrow(Connection& db);

  bool Search(const SearchFilter& f, std::int64_t now_ms, Page& out) override;
  ActionResult Find(std::int64_t reference, std::int64_t now_ms, Story& out) override;
  bool ReadDashboard(std::int64_t now_ms, std::int64_t today_start_ms, Dashboard& out) override;
  bool ReadMetrics(std::int64_t now_ms, Metrics& out) override;
  ActionResult Retry(std::int64_t reference, const std::string& operator_name, std::int64_t now_ms,
                     std::string& why) override;
  ActionResult Cancel(std::int64_t reference, const std::string& operator_name,
                      const std::string& reason, std::int64_t now_ms, std::string& why) override;
  ActionResult CancelClaimed(std::int64_t reference, const std::string& operator_name,
                             const std::string& reason, std::int64_t now_ms,
                             std::string& why) override;
  bool Audit(int limit, std::vector<AuditEntry>& out) override;
  bool Record(const AuditEntry& entry) override;
  std::string LastError() const override;

 private:
  using Counters = std::map<std::string, std::int64_t>;
  explicit SqliteConsoleData(std::unique_ptr<Connection> db)
      : owned_(std::move(db)), db_(owned_.get()) {}
  explicit SqliteConsoleData(Connection& db) : db_(&db) {}

  // `relay` true in relay mode (the store has a relay table), the relay
  // table's code on this connection then ready; false when that failed.
  bool Relayed(bool& relay);
  std::string MessageSql(const std::string& where) const;
  bool CountStates(const console::StateTotals& t, std::int64_t since_ms, std::int64_t now_ms,
                   const Counters& c, StateCounts& out);
  bool CountAll(std::int64_t now_ms, const Counters& c, StateCounts& out);
  bool CountSince(std::int64_t since_ms, std::int64_t now_ms, const Counters& c, StateCounts& out);
  bool CountScanned(std::int64_t since_ms, std::int64_t until_ms, std::int64_t now_ms,
                    StateCounts& out);
  bool OldestQueuedAge(std::int64_t now_ms, std::int64_t& age_ms);
  bool ReadLink(Dashboard& out);
  bool ReadMinutes(std::int64_t now_ms, std::vector<MinuteCounts>& out);
  bool ReadDelays(std::int64_t now_ms, Dashboard& out);
  bool Exists(std::int64_t reference, bool& found);
  // The operator's change with its audit row, in one transaction.
  bool InsertAudit(const AuditEntry& entry);
  template <typename Change>
  ActionResult Act(std::int64_t reference, const std::string& operator_name, const char* action,
                   const std::string& detail, std::int64_t now_ms, std::string& why, Change change);
  bool Failed(const std::string& what);
  // Cancel's work; `claimed` for a message marked sending the relay gave up.
  ActionResult CancelIn(std::int64_t reference, const std::string& operator_name,
                        const std::string& reason, std::int64_t now_ms, std::string& why,
                        bool claimed);

  std::unique_ptr<Connection> owned_;  // null when borrowed
  Connection* db_;
  std::unique_ptr<SqliteRelayStore> relay_;  // once the relay table is there
  std::int64_t report_timeout_ms_ = 0;
  std::string error_;
};

}  // namespace gw::sqlite
