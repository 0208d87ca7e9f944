// The PostgreSQL store as the administrator commands read it: a connection
// whose transactions only read, to a store a gateway made; a read
// transaction sees the database as at one moment and holds no writer up.
// A copy of the store is PostgreSQL's to make (pg_dump, or its replication).
#pragma once

#include <memory>
#include <string>

#include "store/ReadOnlyStore.h"
#include "store/postgresql/Pg.h"

namespace gw::pg {

class PgReadOnly : public ReadOnlyStore {
 public:
  // Nothing, with `error`, when the database cannot be reached or holds no
  // store this gateway knows.
  static std::unique_ptr<PgReadOnly> Open(const std::string& uri, std::string& error);

  bool BeginRead() override { return db_->BeginRead(); }
  void EndRead() override { db_->Rollback(); }
  bool Relayed() override;
  bool Visit(const StoredFilter& filter, Order order,
             const std::function<bool(const Message&, const RelayRow*)>& visit) override;
  bool ReadLastAttempt(std::optional<LastAttempt>& out) override;
  std::optional<std::int64_t> HighestReference() override;
  bool CopyTo(const std::filesystem::path& copy, std::string& error) override;
  bool SealCopy(const std::filesystem::path& copy, std::int64_t highest, std::string& check,
                std::string& error) override;
  std::string LastError() const override { return db_->LastError(); }

 private:
  explicit PgReadOnly(std::unique_ptr<Connection> db) : db_(std::move(db)) {}

  std::unique_ptr<Connection> db_;
};

// What a copy of a PostgreSQL store is made with, for the backup command.
std::string BackupAdvice(const std::string& shown);

}  // namespace gw::pg
