// The SQLite store read whole for copy-store (store/StoreCopy.h): a
// connection that only reads, each table's rows in its columns' order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/StoreCopy.h"
#include "store/sqlite/Sqlite.h"

namespace gw::sqlite {

class SqliteExport final : public StoreExport {
 public:
  // Nothing, with `error`, when `file` holds no message store.
  static std::unique_ptr<SqliteExport> Open(const std::filesystem::path& file, std::string& error);

  bool BeginRead() override { return db_->BeginRead(); }
  void EndRead() override { db_->Rollback(); }
  bool ForEachRow(std::string_view table,
                  const std::function<bool(const CopiedRow&)>& visit) override;
  std::optional<std::int64_t> HighestReference() override;
  std::string LastError() const override { return db_->LastError(); }

 private:
  explicit SqliteExport(std::unique_ptr<Connection> db) : db_(std::move(db)) {}

  std::unique_ptr<Connection> db_;
};

}  // namespace gw::sqlite
