// The message store in one SQLite file in WAL mode: the writer's connection
// creates the file and its tables and brings an older store up to date, the
// reader's opens it after the writer; in WAL mode a reader never waits for a
// writer. References are kept in an AUTOINCREMENT key, so the file alone also
// never reuses one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/Store.h"
#include "store/SubmitTotals.h"
#include "store/sqlite/Counters.h"
#include "store/sqlite/Sqlite.h"

namespace gw::sqlite {

class SqliteStore : public Store {
 public:
  // kCreate: the gateway's writer, creating the store when missing; kRead:
  // the gateway's reader.
  enum class Mode { kCreate, kRead };
  // Opens (or creates) the store; nothing, with `error` set, on failure. The
  // file and its -wal and -shm companions must be regular files.
  static std::unique_ptr<SqliteStore> Open(const std::filesystem::path& file, Sync sync, Mode mode,
                                           std::string& error);
  ~SqliteStore() override;

  bool Begin() override;
  bool Insert(const Message& m) override;
  bool Commit() override;
  void Rollback() override;
  void SetDeadline(std::chrono::steady_clock::time_point deadline) override {
    db_->WaitUntil(deadline);
  }
  // SQLite's quick_check.
  bool QuickCheck(std::string& problem) override;
  std::optional<std::int64_t> HighestReference() override;
  bool Replaced(std::string& what) const override;
  Found Find(std::int64_t reference, const std::string& account, const std::string& number,
             Message& out) override;
  bool ForEach(const std::function<void(const Message&)>& visit) override;
  std::unique_ptr<RelayStore> RelayTable(std::string& error) override;
  std::unique_ptr<ReplyStore> ReplyTable(std::string& error) override;
  std::unique_ptr<console::ConsoleData> OperatorActions() override;
  std::string LastError() const override { return db_->LastError(); }

 private:
  explicit SqliteStore(std::unique_ptr<Connection> db) : db_(std::move(db)) {}
  bool Prepare();
  // The running totals of the messages inserted since the last commit,
  // written just before it.
  bool WriteTotals();
  // The longest time from submit to due time, when the batch's is longer.
  bool WriteLongestDue();

  std::unique_ptr<Connection> db_;
  // The store file and its write-ahead log as they were when opened (device
  // and inode), to notice them replaced. No descriptor of our own is kept:
  // closing one would drop SQLite's locks on the file.
  struct Identity {
    std::filesystem::path file;
    unsigned long long device = 0, inode = 0;
  };
  std::vector<Identity> opened_;
  std::unique_ptr<Statement> insert_, find_;
  std::unique_ptr<history::Counters> counters_;  // made at the first insert
  history::SubmitTotals totals_;
  // The store's kLongestDueCounter as last read or written; read again after
  // a rollback.
  std::optional<std::int64_t> longest_due_ms_;
};

// The highest reference a store file has handed out: its key's sequence, or
// its highest message where the sequence is missing. Nothing on a failure.
std::optional<std::int64_t> ReadHighestReference(Connection& db);

}  // namespace gw::sqlite
