#include "store/postgresql/PgAccounts.h"

#include <map>
#include <utility>

#include "store/postgresql/Counters.h"
#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

using table::kCounters;

constexpr auto kOpenWait = std::chrono::seconds(10);
// A look or a change waits this long for the server: a login worker or the
// console's thread asks, and must not be held past it.
constexpr auto kPatience = std::chrono::seconds(2);

}  // namespace

const schema::Table& LoginTable(LoginList list) {
  return list == LoginList::kAccounts ? table::kAccounts : table::kOperators;
}

const char* ChangeCounter(LoginList list) {
  return list == LoginList::kAccounts ? "accounts_changed" : "operators_changed";
}

PgAccounts::PgAccounts(std::unique_ptr<Connection> db, LoginList list)
    : db_(std::move(db)), table_(LoginTable(list).name()), counter_(ChangeCounter(list)) {}

std::unique_ptr<PgAccounts> PgAccounts::Open(const std::string& uri, LoginList list,
                                             std::string& error) {
  auto db = Connection::Open(uri, Clock::now() + kOpenWait, error);
  if (!db) return nullptr;
  // A store there is only read (a role that may not make tables still
  // counts and changes accounts); a database without one gets it made.
  SchemaInfo info;
  if (!ReadSchema(*db, info, error)) {
    Result there = db->Run("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!there.ok() || there.Int(0, 0) != 0) return nullptr;
    error.clear();
    if (!PrepareSchema(*db, info, error)) return nullptr;
  }
  db->WaitUntil(Clock::time_point::max());
  db->WaitAtMost(kPatience);
  return std::unique_ptr<PgAccounts>(new PgAccounts(std::move(db), list));
}

std::string PgAccounts::Failed() { return db_->LastError(); }

std::optional<std::int64_t> PgAccounts::ReadChanges() {
  Result r = db_->Run("SELECT value FROM " + std::string(kCounters.name()) + " WHERE name = $1",
                      Params().Text(counter_));
  if (!r.ok()) return std::nullopt;
  return r.Rows() == 0 ? 0 : r.Int(0, 0);
}

bool PgAccounts::ReadRows(std::vector<Account>& accounts) {
  // Both tables have the same columns (table::kLoginColumns).
  constexpr const schema::Table& t = table::kAccounts;
  Result r = db_->Run("SELECT " + t.List() + " FROM " + table_ + " ORDER BY name");
  if (!r.ok()) return false;
  accounts.clear();
  for (int i = 0; i < r.Rows(); ++i) {
    accounts.push_back(
        Account{r.Bytes(i, t["name"]), r.Bytes(i, t["hash"]), r.Bytes(i, t["role"])});
  }
  return true;
}

bool PgAccounts::Look(AccountsStamp& now, std::string& error) {
  std::lock_guard lock(mutex_);
  const auto at = Clock::now();
  if (looked_ != Clock::time_point{} && at - looked_ < kPollInterval) {
    now = last_;
    error = last_error_;
    return look_ok_;
  }
  looked_ = at;
  auto changes = ReadChanges();
  look_ok_ = changes.has_value();
  last_error_ = look_ok_ ? std::string() : Failed();
  if (look_ok_) last_ = AccountsStamp{{}, changes};
  now = last_;
  error = last_error_;
  return look_ok_;
}

bool PgAccounts::Load(std::vector<Account>& accounts, std::string& error, AccountsStamp* seen) {
  std::lock_guard lock(mutex_);
  accounts.clear();
  // The count and the rows as at one moment: a change between them is seen
  // at the next look.
  if (!db_->BeginRead()) {
    error = Failed();
    return false;
  }
  auto changes = ReadChanges();
  bool ok = changes && ReadRows(accounts);
  if (!ok) error = Failed();
  db_->Rollback();
  if (!ok) {
    accounts.clear();
    return false;
  }
  if (seen) *seen = AccountsStamp{{}, changes};
  return true;
}

bool PgAccounts::Update(const Edit& edit, std::string& error) {
  std::lock_guard lock(mutex_);
  auto fail = [&] {
    error = Failed();
    db_->Rollback();
    return false;
  };
  // Changes wait for each other (not for the readers): each edits the list
  // as the one before it left it.
  if (!db_->Begin() || !db_->Exec("LOCK TABLE " + table_ + " IN SHARE ROW EXCLUSIVE MODE"))
    return fail();
  std::vector<Account> accounts;
  if (!ReadRows(accounts)) return fail();
  std::map<std::string, std::pair<std::string, std::string>> before;
  for (const auto& a : accounts) before[a.name] = {a.hash, a.role};
  if (!edit(accounts)) {
    db_->Rollback();
    return true;
  }
  std::map<std::string, const Account*> after;
  for (const auto& a : accounts) after[a.name] = &a;
  for (const auto& [name, kept] : before) {
    if (after.count(name)) continue;
    if (!db_->Run("DELETE FROM " + table_ + " WHERE name = $1", Params().Bytes(name)).ok())
      return fail();
  }
  const std::string upsert = "INSERT INTO " + table_ + " (name, hash, role) VALUES ($1, $2, $3)" +
                             " ON CONFLICT (name) DO UPDATE SET hash = EXCLUDED.hash," +
                             " role = EXCLUDED.role";
  for (const auto& [name, a] : after) {
    auto was = before.find(name);
    if (was != before.end() && was->second == std::make_pair(a->hash, a->role)) continue;
    if (!db_->Run(upsert, Params().Bytes(name).Text(a->hash).Text(a->role)).ok()) return fail();
  }
  if (!Counters(*db_).Add(counter_, 1) || !db_->Commit()) return fail();
  looked_ = {};  // this gateway's own change is seen at its next look
  return true;
}

}  // namespace gw::pg
