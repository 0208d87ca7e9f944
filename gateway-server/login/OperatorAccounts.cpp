/*
 * Decides who may sign in to the console, and in what role, from a cached list that is reread when
 * its source's stamp changes. Check, HashOf and RoleOf lock mutex_, call Refresh and only then
 * look at accounts_, so a changed source shows at the next call. SetPassword goes straight to the
 * source and leaves the cache to the next Refresh.
 */
#include "login/OperatorAccounts.h"

#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"

namespace gw {

OperatorRole RoleOfLine(const std::string& role) {
  // The match is exact: "" and "operator" give kOperator, while "Operator" or a misspelt role
  // falls to kViewer.
  return role.empty() || role == kOperatorRole ? OperatorRole::kOperator : OperatorRole::kViewer;
}

std::string RoleForLine(OperatorRole role) {
  return role == OperatorRole::kViewer ? kViewerRole : "";
}

const char* RoleName(OperatorRole role) {
  return role == OperatorRole::kViewer ? kViewerRole : kOperatorRole;
}

OperatorAccounts::OperatorAccounts(std::filesystem::path file)
    : OperatorAccounts(std::make_unique<FileAccountsSource>(std::move(file))) {}

// Made once, for Check to verify against when there is no usable hash. It stays empty when
// DummyHash fails, and ok() then reports false.
OperatorAccounts::OperatorAccounts(std::unique_ptr<AccountsSource> source)
    : source_(std::move(source)), dummy_hash_(DummyHash().value_or(std::string())) {}

void OperatorAccounts::Refresh() {
  AccountsStamp now;
  std::string error;
  if (!source_->Look(now, error)) {
    log::Error("console: " + error);
    return;
  }
  if (now == seen_) return;
  std::vector<Account> fresh;
  AccountsStamp read;
  if (!source_->Load(fresh, error, &read)) {
    // Nobody signs in on a file that cannot be read, rather than on an old copy.
    log::Error("console: " + error);
    accounts_.clear();
    // Reset along with the list: if the old stamp stayed, a file put back to that stamp would
    // count as already loaded and the list would stay empty.
    seen_ = AccountsStamp{};
    return;
  }
  accounts_ = std::move(fresh);
  // The stamp Load filled in, not the one from Look, as the source may change between the two
  // calls.
  seen_ = read;
}

std::optional<std::string> OperatorAccounts::Check(std::string_view name, std::string_view password,
                                                   std::string* verified_hash) {
  // The hash is copied out under the lock and verified after it is released, so a slow Argon2id
  // run does not hold up other callers.
  std::string hash;
  bool known = false;
  std::optional<std::string> cp950 = cp950::FromUtf8(name);
  {
    std::lock_guard lock(mutex_);
    Refresh();
    for (const auto& a : accounts_) {
      if (cp950 && a.name == *cp950) {
        hash = a.hash;
        known = true;
      }
    }
  }
  // As login/Accounts.h's CheckLogin, with the operators' longer passwords:
  // an unknown name or an over-long password costs a verification too.
  bool usable = known && password.size() <= kOperatorPasswordMaxBytes;
  bool matches =
      VerifyPassword(usable ? hash : dummy_hash_, password.substr(0, kOperatorPasswordMaxBytes));
  // Both are needed: a 200-byte password is cut to 128 bytes for the verification, but is refused
  // whatever that returns.
  if (!usable || !matches) return std::nullopt;
  if (verified_hash) *verified_hash = std::move(hash);
  return std::string(name);
}

// The pointer leads into accounts_, so it holds only until the next Refresh or the release of
// mutex_. A name that has no CP950 form matches nobody.
const Account* OperatorAccounts::Find(std::string_view name) {
  std::optional<std::string> cp950 = cp950::FromUtf8(name);
  for (const auto& a : accounts_) {
    if (cp950 && a.name == *cp950) return &a;
  }
  return nullptr;
}

std::string OperatorAccounts::HashOf(std::string_view name) {
  std::lock_guard lock(mutex_);
  Refresh();
  const Account* a = Find(name);
  return a ? a->hash : std::string();
}

std::optional<OperatorRole> OperatorAccounts::RoleOf(std::string_view name) {
  std::lock_guard lock(mutex_);
  Refresh();
  const Account* a = Find(name);
  if (!a) return std::nullopt;
  return RoleOfLine(a->role);
}

bool OperatorAccounts::SetPassword(std::string_view name, std::string_view password,
                                   std::string& error) {
  auto cp950 = cp950::FromUtf8(name);
  // Hashed before Update is called, so the slow step is over before the list is held for the
  // change.
  auto hash = HashPassword(password);
  if (!hash) {
    error = "cannot hash the password: out of memory";
    return false;
  }
  bool found = false;
  bool written = source_->Update(
      [&](std::vector<Account>& accounts) {
        for (auto& a : accounts) {
          if (cp950 && a.name == *cp950) {
            a.hash = *hash;
            found = true;
          }
        }
        return found;
      },
      error);
  // When Update fails, it has set the error. Success with found still false means that no entry
  // had the name, which gets its own message.
  if (!written || found) return written;
  error = "no operator " + std::string(name);
  return false;
}

}  // namespace gw
