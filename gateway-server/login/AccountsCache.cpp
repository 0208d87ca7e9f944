#include "login/AccountsCache.h"
#include "common/Log.h"

#include <cstdio>
#include <vector>

namespace gw {
namespace {

// A file that could not be read (out of descriptors or memory, a bad line)
// is tried again this often while it stays the same.
constexpr auto kRetryInterval = std::chrono::seconds(1);

}  // namespace

AccountsCache::AccountsCache(std::filesystem::path file)
    : AccountsCache(std::make_unique<FileAccountsSource>(std::move(file))) {}

AccountsCache::AccountsCache(std::unique_ptr<AccountsSource> source)
    : source_(std::move(source)), table_(std::make_shared<const Table>()) {}

void AccountsCache::Refresh() {
  // Accounts kept in the store: while one thread asks the database, the
  // others go on with the table in force rather than wait for its answer.
  std::unique_lock reading(reload_, std::try_to_lock);
  if (!reading.owns_lock()) {
    if (!Local()) return;
    reading.lock();
  }
  AccountsStamp now;
  std::string error;
  bool looked = source_->Look(now, error);
  {
    std::lock_guard lock(mutex_);
    if (looked && !unreadable_ && now == identity_) return;
    if (looked && unreadable_ && now == failed_identity_ && Clock::now() < retry_at_) return;
  }
  std::vector<Account> accounts;
  AccountsStamp seen;
  bool ok = looked && source_->Load(accounts, error, &seen);
  std::shared_ptr<Table> table;
  if (ok) {
    table = std::make_shared<Table>();
    table->reserve(accounts.size());
    for (auto& a : accounts) (*table)[std::move(a.name)] = std::move(a.hash);
  }
  std::lock_guard lock(mutex_);
  if (ok) {
    if (unreadable_) log::Info(source_->Where() + " reads again: its accounts are in force");
    table_ = std::move(table);
    read_once_ = true;
    identity_ = seen;
    unreadable_ = false;
    last_error_.clear();
    return;
  }
  unreadable_ = true;
  failed_identity_ = now;
  retry_at_ = Clock::now() + kRetryInterval;
  // Said once per distinct trouble, not at every login while it lasts.
  if (error != last_error_) {
    log::Error(error + (read_once_
                            ? "; the " + std::to_string(table_->size()) +
                                  " account(s) read before stay in force until it is fixed"
                            : std::string("; logins are answered 系統錯誤 until it is fixed")));
    last_error_ = error;
  }
}

AccountsCache::Found AccountsCache::Find(std::string_view name, std::string& hash) const {
  std::lock_guard lock(mutex_);
  if (!read_once_) return Found::kUnreadable;
  auto it = table_->find(std::string(name));
  if (it == table_->end()) return Found::kNo;
  hash = it->second;
  return Found::kYes;
}

bool AccountsCache::Holds(const std::string& name, const std::string& hash) const {
  std::lock_guard lock(mutex_);
  auto it = table_->find(name);
  return it != table_->end() && it->second == hash;
}

}  // namespace gw
