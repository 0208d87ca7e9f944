// A PostgreSQL store filled from another store by copy-store
// (store/StoreCopy.h), in one transaction that holds every table locked
// against the gateways until it ends: a store that holds anything, or whose
// sequence handed out a reference, is refused before anything is written.
#pragma once

#include <memory>
#include <string>

#include "store/SchemaTable.h"
#include "store/StoreCopy.h"
#include "store/postgresql/Pg.h"

namespace gw::pg {

class PgImport final : public StoreImport {
 public:
  // The store at `uri`, its schema made when the database has none.
  static std::unique_ptr<PgImport> Open(const std::string& uri, std::string& error);

  bool BeginEmpty(std::string& error) override;
  bool Add(std::string_view table, const CopiedRow& row) override;
  bool AddLogins(LoginList list, const std::vector<Account>& accounts) override;
  bool Finish(std::int64_t highest) override;
  void Abandon() override {
    pending_ = Pending{};
    db_->Rollback();
  }
  std::string LastError() const override { return db_->LastError(); }

 private:
  explicit PgImport(std::unique_ptr<Connection> db) : db_(std::move(db)) {}
  // The rows added and not yet sent, in one statement.
  bool Flush();

  std::unique_ptr<Connection> db_;
  struct Pending {
    const schema::Table* table = nullptr;
    int columns = 0;
    int rows = 0;
    Params values;
  } pending_;
};

}  // namespace gw::pg
