/*
 * Builds SQL text from one column array, so an INSERT's column list and its parameter slots agree
 * in order and count.
 */
#include "store/SchemaTable.h"

namespace gw::schema {

std::string Table::List(std::string_view alias, int first) const {
  std::string out;
  for (int i = first; i < size(); ++i) {
    // Tests the output, not `i`, since the list may start past column 0.
    if (!out.empty()) out += ", ";
    if (!alias.empty()) out.append(alias).append(".");
    out.append(column(i));
  }
  return out;
}

std::string Table::InsertWith(int first, bool numbered) const {
  std::string slots;
  for (int i = first; i < size(); ++i) {
    if (i > first) slots += ", ";
    // Slots count from `first`: three columns with `first` 1 give $1, $2.
    slots += numbered ? "$" + std::to_string(i - first + 1) : "?";
  }
  return "INSERT INTO " + std::string(name_) + " (" + List({}, first) + ") VALUES (" + slots + ")";
}

std::string Table::Insert(int first) const { return InsertWith(first, false); }
std::string Table::InsertNumbered(int first) const { return InsertWith(first, true); }

std::string Table::Create() const {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string(name_) + " (";
  for (const Column& c : columns_) {
    // Comparing addresses finds the first column, which takes no comma.
    sql.append(&c == columns_.data() ? "\n  " : ",\n  ")
        .append(c.name)
        .append(" ")
        .append(c.declared);
  }
  return sql + "\n)";
}

}  // namespace gw::schema
