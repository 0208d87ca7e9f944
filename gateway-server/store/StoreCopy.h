// A whole store copied into a store of another engine (copy-store: an
// office's SQLite store into a PostgreSQL store several gateways share).
// The engines keep the same tables with the same columns in the same order
// (store/sqlite/Schema.h, store/postgresql/Schema.h), so a row goes across
// column by column: the side that writes reads each value in its own
// column's type.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The accounts copied (login/Accounts.h, login/AccountsSource.h).
struct Account;
enum class LoginList;

// The tables copied, in an order that writes a message before its relay row
// (and before the replies answering it).
inline constexpr std::string_view kCopiedTables[] = {
    "messages", "relay", "attempts", "reports", "endings", "counters", "minutes", "audit", "replies",
};

// One row of a table as it is read, its columns in the table's order.
class CopiedRow {
 public:
  virtual ~CopiedRow() = default;
  virtual int Columns() const = 0;
  virtual bool IsNull(int column) const = 0;
  virtual std::int64_t Int(int column) const = 0;
  virtual std::string Bytes(int column) const = 0;  // text or bytes, as stored
};

// The store copied from, read as at one moment.
class StoreExport {
 public:
  virtual ~StoreExport() = default;
  virtual bool BeginRead() = 0;
  virtual void EndRead() = 0;
  // Each row of `table` until `visit` returns false; a table the store
  // does not have (a store made before it) has no rows. False on a read
  // error.
  virtual bool ForEachRow(std::string_view table,
                          const std::function<bool(const CopiedRow&)>& visit) = 0;
  // The highest reference the store ever handed out.
  virtual std::optional<std::int64_t> HighestReference() = 0;
  virtual std::string LastError() const = 0;
};

// The store copied into, in one transaction.
class StoreImport {
 public:
  virtual ~StoreImport() = default;
  // Opens the transaction; false with `error` when the store holds any
  // message, history, reply, account or
  // operator, or handed out a reference:
  // nothing is written then.
  virtual bool BeginEmpty(std::string& error) = 0;
  virtual bool Add(std::string_view table, const CopiedRow& row) = 0;
  virtual bool AddLogins(LoginList list, const std::vector<Account>& accounts) = 0;
  // Commits, the store's references going on above `highest`.
  virtual bool Finish(std::int64_t highest) = 0;
  // Drops the transaction and all it wrote.
  virtual void Abandon() = 0;
  virtual std::string LastError() const = 0;
};

}  // namespace gw
