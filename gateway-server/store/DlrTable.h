// Kannel's own database of pending delivery reports (its dlr-db, an SQLite
// file in Kannel's spool), whose table setup-kannel makes once so that
// reports survive a restart of Kannel. Kannel's configuration names the
// table and its columns; the store's engine writes the statement.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gw {

struct DlrTable {
  struct Column {
    std::string name;
    bool integer = false;  // else text
  };
  std::string name;  // letters, digits and underscores only (the caller checks)
  std::vector<Column> columns;
};

enum class DlrTableOutcome { kThere, kMade, kFailed };

// Makes `table` in the database file `file` (made when missing) unless the
// file has a table of that name; kFailed with `error`.
DlrTableOutcome EnsureDlrTable(const std::filesystem::path& file, const DlrTable& table,
                               std::string& error);

}  // namespace gw
