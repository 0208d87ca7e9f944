// The message store in a PostgreSQL database: the writer's connection makes
// the schema when the database has none (or checks the one there), the
// reader's opens a store the writer made. A connection that broke is made
// again by the next batch or query, within its deadline; meanwhile they
// fail (status 4) and nothing is acknowledged that was not committed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/Store.h"
#include "store/SubmitTotals.h"
#include "store/postgresql/Pg.h"

namespace gw::pg {

class PgStore : public Store {
 public:
  enum class Mode { kCreate, kRead };
  static std::unique_ptr<PgStore> Open(const std::string& uri, Sync sync, Mode mode,
                                       std::string& error);
  ~PgStore() override;

  bool Begin() override;
  bool Insert(const Message& m) override;
  bool Commit() override;
  void Rollback() override;
  void SetDeadline(std::chrono::steady_clock::time_point deadline) override {
    db_->WaitUntil(deadline);
  }
  // The schema's version is one this gateway knows.
  bool QuickCheck(std::string& problem) override;
  std::optional<std::int64_t> HighestReference() override;
  // The database now holds another store (or none) than the one opened.
  bool Replaced(std::string& what) const override;
  Found Find(std::int64_t reference, const std::string& account, const std::string& number,
             Message& out) override;
  bool ForEach(const std::function<void(const Message&)>& visit) override;
  std::unique_ptr<RelayStore> RelayTable(std::string& error) override;
  std::unique_ptr<console::ConsoleData> OperatorActions() override;
  std::unique_ptr<ReplyStore> ReplyTable(std::string& error) override;
  std::string LastError() const override { return db_->LastError(); }

  // The connection, for the relay table and the operators' actions that
  // work in its transactions.
  Connection& connection() { return *db_; }

 private:
  PgStore(std::unique_ptr<Connection> db, std::string store_id)
      : db_(std::move(db)), store_id_(std::move(store_id)) {}
  // After the connection was made again: still the store opened? Inside
  // a transaction.
  bool SameStore();
  bool WriteTotals();
  // The inserts held back, in one statement.
  bool FlushInserts();

  std::unique_ptr<Connection> db_;
  std::string store_id_;
  std::uint64_t checked_ = 0;     // the connection's generation whose store was checked
  std::string replaced_;          // why the store is no longer the one opened
  std::vector<Message> inserts_;  // held back until the connection's next statement
  history::SubmitTotals totals_;
};

// The highest reference the store holds or its sequence handed out; nothing
// on a failure.
std::optional<std::int64_t> ReadHighestReference(Connection& db);

}  // namespace gw::pg
