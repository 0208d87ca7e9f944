// The console's operators: accounts of their own, apart from the dialog's,
// in the file `operators` of the data directory (mode 0600), written by
// `sorvane-gateway add-operator [--role viewer|operator] NAME`. Same form
// as the accounts file (login/Accounts.h): "NAME<TAB>HASH", the password
// only as an Argon2id hash, and "<TAB>viewer" after a viewer's hash: a line
// without a role, as every file before roles has it, is an operator's. The
// file is read again whenever it changed, so an operator removed while the
// gateway runs cannot sign in again. On a PostgreSQL store they are its
// operators table instead, for every gateway on it (login/AccountsSource.h).
// The console sees them through its own interface (console/Operators.h).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "login/Accounts.h"
#include "login/AccountsSource.h"

namespace gw {

constexpr std::size_t kOperatorPasswordMinBytes = 8;
constexpr std::size_t kOperatorPasswordMaxBytes = 128;

// A viewer sees everything and changes nothing; an operator may retry and
// cancel. A role the file names that is neither is taken as a viewer's, the
// lesser right.
enum class OperatorRole { kViewer, kOperator };
constexpr const char* kViewerRole = "viewer";
constexpr const char* kOperatorRole = "operator";
OperatorRole RoleOfLine(const std::string& role);
// What the file keeps for the role: nothing for an operator, so that such a
// line reads as before.
std::string RoleForLine(OperatorRole role);
const char* RoleName(OperatorRole role);

inline std::filesystem::path OperatorsFile(const std::filesystem::path& dir) {
  return dir / "operators";
}

class OperatorAccounts {
 public:
  explicit OperatorAccounts(std::filesystem::path file);
  explicit OperatorAccounts(std::unique_ptr<AccountsSource> source);
  // The operator's name in UTF-8 when `name` (UTF-8) and `password` match;
  // nothing otherwise. Every answer costs one Argon2id verification, also
  // for an unknown name. Safe from any thread.
  // `verified_hash`, when given, gets the hash the password matched.
  std::optional<std::string> Check(std::string_view name, std::string_view password,
                                   std::string* verified_hash = nullptr);
  // Whether the operator (UTF-8) is still in the file: a removed one's
  // sessions end.
  bool Exists(std::string_view name) { return !HashOf(name).empty(); }
  // The operator's password hash as the file holds it now; empty for none.
  // A credential checked under another hash is no longer the password.
  std::string HashOf(std::string_view name);
  // The operator's role now; nothing for none.
  std::optional<OperatorRole> RoleOf(std::string_view name);
  // Sets the operator's (UTF-8) password, keeping its role, under the data
  // directory's lock (or in the store's transaction) as add-operator does;
  // false with `error` when it is no operator or the list cannot be
  // written. The caller checked the password's length and the operator's
  // current one.
  bool SetPassword(std::string_view name, std::string_view password, std::string& error);
  bool ok() const { return !dummy_hash_.empty(); }

 private:
  void Refresh();                              // under mutex_
  const Account* Find(std::string_view name);  // under mutex_, after Refresh

  std::unique_ptr<AccountsSource> source_;
  std::string dummy_hash_;
  std::mutex mutex_;
  AccountsStamp seen_;
  std::vector<Account> accounts_;  // names in CP950, as the accounts file's loader gives them
};

}  // namespace gw
