// The console's data (store/ConsoleData.h) on a PostgreSQL store: on a
// connection of its own (reads in one snapshot, never waiting for a writer;
// the operator's actions in short transactions whose lock waits are
// bounded), or on the gateway writer's (Store::OperatorActions), in its
// transactions. Every count comes from the running totals or from an index
// range, as on the SQLite store, so the dashboard and the metrics cost about
// the same on a million messages as on a thousand. Every value is a
// statement's parameter; texts are the stored CP950 bytes, shown in UTF-8.
//
// A PostgreSQL store always has its relay table: it is in relay mode once
// the table holds a row (a gateway relayed a message into it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store/ConsoleData.h"
#include "store/ConsoleRules.h"
#include "store/RelayStore.h"
#include "store/postgresql/Pg.h"
#include "store/postgresql/PgRelayStore.h"

namespace gw::pg {

class PgConsoleData : public console::ConsoleData {
 public:
  // A message Kannel accepted is overdue when it has had no final report
  // within `report_timeout_ms` of its submit; the operator's writes wait
  // for a row's lock at most `busy_ms`.
  static std::unique_ptr<PgConsoleData> Open(const std::string& uri, int busy_ms,
                                             std::int64_t report_timeout_ms, std::string& error);
  // On the caller's connection and in its transactions (the one writer's).
  static std::unique_ptr<PgConsoleData> Borrow(Connection& db);

  bool Search(const console::SearchFilter& f, std::int64_t now_ms, console::Page& out) override;
  console::ActionResult Find(std::int64_t reference, std::int64_t now_ms,
                             console::Story& out) override;
  bool ReadDashboard(std::int64_t now_ms, std::int64_t today_start_ms,
                     console::Dashboard& out) override;
  bool ReadMetrics(std::int64_t now_ms, console::Metrics& out) override;
  console::ActionResult Retry(std::int64_t reference, const std::string& operator_name,
                              std::int64_t now_ms, std::string& why) override;
  console::ActionResult Cancel(std::int64_t reference, const std::string& operator_name,
                               const std::string& reason, std::int64_t now_ms,
                               std::string& why) override;
  console::ActionResult CancelClaimed(std::int64_t reference, const std::string& operator_name,
                                      const std::string& reason, std::int64_t now_ms,
                                      std::string& why) override;
  bool Audit(int limit, std::vector<console::AuditEntry>& out) override;
  bool Record(const console::AuditEntry& entry) override;
  std::string LastError() const override { return error_; }

 private:
  explicit PgConsoleData(std::unique_ptr<Connection> db) : owned_(std::move(db)), db_(owned_.get()) {}
  explicit PgConsoleData(Connection& db) : db_(&db) {}

  bool Failed();
  // `relay` true once the relay table holds a row.
  bool Relayed(bool& relay);
  bool CountStates(const console::StateTotals& t, std::int64_t since_ms, std::int64_t now_ms,
                   console::StateCounts& out);
  bool CountSince(std::int64_t since_ms, std::int64_t now_ms, console::StateCounts& out);
  bool CountScanned(std::int64_t since_ms, std::int64_t until_ms, std::int64_t now_ms,
                    console::StateCounts& out);
  bool OldestQueuedAge(std::int64_t now_ms, std::int64_t& age_ms);
  bool ReadLink(console::Dashboard& out);
  bool ReadMinutes(std::int64_t now_ms, std::vector<console::MinuteCounts>& out);
  bool ReadDelays(std::int64_t now_ms, console::Dashboard& out);

  // The row's change an action makes, inside the action's transaction.
  enum class Change { kDone, kNotRelayed, kNotAllowed, kError };
  template <typename Make>
  console::ActionResult Act(std::int64_t reference, const std::string& operator_name,
                            const char* action, const std::string& detail, std::int64_t now_ms,
                            std::string& why, Make change);
  // An action's outcome from the relay table's, `why` set when not allowed.
  static Change Changed(ChangeOutcome outcome, const RelayRow& row, bool cancel, std::string& why);
  // The relay table's operator changes, on this connection.
  PgRelayStore& Relay();
  bool InsertAudit(const console::AuditEntry& entry);
  console::ActionResult CancelIn(std::int64_t reference, const std::string& operator_name,
                                 const std::string& reason, std::int64_t now_ms, std::string& why,
                                 bool claimed);

  std::unique_ptr<Connection> owned_;  // null when borrowed
  Connection* db_;
  std::unique_ptr<PgRelayStore> relay_table_;  // made at the first action
  bool relay_ = false;  // the relay table held a row when last asked
  std::int64_t report_timeout_ms_ = 0;
  std::string error_;
};

}  // namespace gw::pg
