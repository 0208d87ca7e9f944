// The administrator's connection to the store's SQLite file
// (store/ReadOnlyStore.h): SQLite's query_only, no file created, no schema
// written, and each wait for another connection's lock short and bounded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/ReadOnlyStore.h"
#include "store/sqlite/Sqlite.h"

namespace gw::sqlite {

// False with `error` when the store `file`, its log or its index is there
// but is no regular file (a FIFO in the log's place would hang SQLite's
// read). Checked before SQLite opens anything, so no lock of ours is
// dropped.
bool CheckStoreFiles(const std::filesystem::path& file, std::string& error);

class SqliteReadOnly : public ReadOnlyStore {
 public:
  // Nothing, with `error` naming the file, when the store, its log or its
  // index is no regular file, or the file holds no message store.
  static std::unique_ptr<SqliteReadOnly> Open(const std::filesystem::path& file,
                                              std::string& error);

  bool BeginRead() override { return db_->BeginRead(); }
  void EndRead() override { db_->Commit(); }  // a read: nothing to lose if it fails
  bool Relayed() override;
  bool Visit(const StoredFilter& filter, Order order,
             const std::function<bool(const Message&, const RelayRow*)>& visit) override;
  bool ReadLastAttempt(std::optional<LastAttempt>& out) override;
  std::optional<std::int64_t> HighestReference() override;
  // SQLite's online backup, all pages in one step.
  bool CopyTo(const std::filesystem::path& copy, std::string& error) override;
  // Raises the copy's key sequence, leaves it without a write-ahead log and
  // runs SQLite's integrity_check on it.
  bool SealCopy(const std::filesystem::path& copy, std::int64_t highest, std::string& check,
                std::string& error) override;
  std::string LastError() const override { return db_->LastError(); }

 private:
  explicit SqliteReadOnly(std::unique_ptr<Connection> db) : db_(std::move(db)) {}

  std::unique_ptr<Connection> db_;
};

}  // namespace gw::sqlite
