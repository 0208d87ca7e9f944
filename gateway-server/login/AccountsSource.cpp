/*
 * Keeps an accounts list in one file. Look and Load take no lock here, while Update holds the
 * directory's lock from before its read until after its write, so two updates cannot lose each
 * other's edits.
 */
#include "login/AccountsSource.h"

#include <cerrno>
#include <cstring>

#include "common/DataDir.h"

namespace gw {

bool FileAccountsSource::Look(AccountsStamp& now, std::string& error) {
  // A file has no change count: `changes` stays empty and the file's identity alone tells stamps
  // apart.
  now = AccountsStamp{};
  return IdentifyFile(file_, now.file, error);
}

bool FileAccountsSource::Load(std::vector<Account>& accounts, std::string& error,
                              AccountsStamp* seen) {
  if (seen) *seen = AccountsStamp{};
  return LoadAccounts(file_, accounts, error, seen ? &seen->file : nullptr);
}

bool FileAccountsSource::Update(const Edit& edit, std::string& error) {
  const std::filesystem::path dir = file_.parent_path();
  DirectoryLock lock(dir);
  if (!lock.ok()) {
    error = dir.string() + ": cannot lock: " + std::strerror(errno);
    return false;
  }
  std::vector<Account> accounts;
  if (!LoadAccounts(file_, accounts, error)) return false;
  if (!edit(accounts)) return true;
  return SaveAccounts(file_, accounts, error);
}

}  // namespace gw
