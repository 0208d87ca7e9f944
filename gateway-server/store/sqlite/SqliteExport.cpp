#include "store/sqlite/SqliteExport.h"

#include "common/DataDir.h"
#include "store/sqlite/Schema.h"
#include "store/sqlite/SqliteReadOnly.h"
#include "store/sqlite/SqliteStore.h"

namespace gw::sqlite {
namespace {

// The SQLite tables by name, with the copy's columns.
const schema::Table* Find(std::string_view name) {
  using namespace table;
  for (const schema::Table* t :
       {&kMessages, &kRelay, &kAttempts, &kReports, &kEndings, &kCounters, &kMinutes, &kAudit,
        &kReplies}) {
    if (t->name() == name) return t;
  }
  return nullptr;
}

class StatementRow final : public CopiedRow {
 public:
  StatementRow(const Statement& s, int columns) : s_(s), columns_(columns) {}
  int Columns() const override { return columns_; }
  bool IsNull(int column) const override { return s_.IsNull(column); }
  std::int64_t Int(int column) const override { return s_.Int(column); }
  std::string Bytes(int column) const override { return s_.Bytes(column); }

 private:
  const Statement& s_;
  int columns_;
};

}  // namespace

std::unique_ptr<SqliteExport> SqliteExport::Open(const std::filesystem::path& file,
                                                 std::string& error) {
  if (!CheckStoreFiles(file, error)) return nullptr;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    error = file.string() + ": no message store to copy";
    return nullptr;
  }
  auto db = Connection::Open(file, Connection::Mode::kReadOnly, error);
  if (!db) return nullptr;
  if (!db->HasTable(table::kMessages.name())) {
    error = file.string() + ": no message store (no table messages)";
    return nullptr;
  }
  return std::unique_ptr<SqliteExport>(new SqliteExport(std::move(db)));
}

bool SqliteExport::ForEachRow(std::string_view name,
                              const std::function<bool(const CopiedRow&)>& visit) {
  const schema::Table* t = Find(name);
  if (!t) return false;
  if (!db_->HasTable(t->name())) return true;
  // In the key's order where the table has one (rowid otherwise).
  Statement q(*db_, "SELECT " + t->List() + " FROM " + std::string(t->name()) + " ORDER BY rowid");
  if (!q.ok()) return false;
  const StatementRow row(q, t->size());
  Step step;
  while ((step = q.Next()) == Step::kRow) {
    if (!visit(row)) return true;
  }
  return step == Step::kDone;
}

std::optional<std::int64_t> SqliteExport::HighestReference() { return ReadHighestReference(*db_); }

}  // namespace gw::sqlite
