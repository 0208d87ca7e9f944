/*
 * Makes a table of the caller's name and columns in an SQLite file unless one of that name is
 * there, whose columns are not compared.
 */
#include "store/DlrTable.h"

#include "store/sqlite/Sqlite.h"

namespace gw {

DlrTableOutcome EnsureDlrTable(const std::filesystem::path& file, const DlrTable& table,
                               std::string& error) {
  auto db = sqlite::Connection::Open(file, sqlite::Connection::Mode::kCreate, error);
  if (!db) return DlrTableOutcome::kFailed;
  if (db->HasTable(table.name)) return DlrTableOutcome::kThere;
  std::string columns;
  for (const auto& c : table.columns) {
    // Names go into the SQL unquoted, so they must be valid as plain identifiers.
    columns += (columns.empty() ? "" : ", ") + c.name + (c.integer ? " INTEGER" : " TEXT");
  }
  const std::string sql = "CREATE TABLE " + table.name + " (" + columns + ")";
  if (!db->Exec(sql.c_str())) {
    error = db->LastError();
    return DlrTableOutcome::kFailed;
  }
  return DlrTableOutcome::kMade;
}

}  // namespace gw
