// The dialog's accounts and the console's operators in the PostgreSQL
// store, for every gateway on it: a row per name in the accounts or the
// operators table, and beside them a change count in `counters` that every
// change raises in its own transaction. A gateway looks at the count at most
// once per kPollInterval and reads the whole table again when it moved, so
// an account added or removed through any gateway's command is in force at
// every gateway within that interval (and the time of one read).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "login/AccountsSource.h"
#include "store/SchemaTable.h"
#include "store/postgresql/Pg.h"

namespace gw::pg {

// The table of `list`, and the counter its changes raise.
const schema::Table& LoginTable(LoginList list);
const char* ChangeCounter(LoginList list);

// How often a gateway asks whether the accounts changed.
constexpr auto kPollInterval = std::chrono::seconds(2);

class PgAccounts final : public AccountsSource {
 public:
  // The list `list` of the store at `uri`, its schema made when the
  // database has none; nothing, with `error`, when it cannot be reached.
  static std::unique_ptr<PgAccounts> Open(const std::string& uri, LoginList list,
                                          std::string& error);

  bool Look(AccountsStamp& now, std::string& error) override;
  bool Load(std::vector<Account>& accounts, std::string& error,
            AccountsStamp* seen = nullptr) override;
  bool Update(const Edit& edit, std::string& error) override;
  std::string Where() const override { return db_->Shown(); }

 private:
  PgAccounts(std::unique_ptr<Connection> db, LoginList list);
  // The change count, inside or outside a transaction.
  std::optional<std::int64_t> ReadChanges();
  // The rows, by name.
  bool ReadRows(std::vector<Account>& accounts);
  std::string Failed();

  std::unique_ptr<Connection> db_;
  const std::string table_, counter_;
  std::mutex mutex_;            // one statement at a time on db_, the poll's state
  Clock::time_point looked_{};  // when the count was last asked for
  bool look_ok_ = false;
  AccountsStamp last_;
  std::string last_error_;
};

}  // namespace gw::pg
