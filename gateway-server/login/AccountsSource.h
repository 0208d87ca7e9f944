// Where the dialog's accounts or the console's operators are kept: a file
// of the data directory (login/Accounts.h's form), or a table of the
// PostgreSQL store that every gateway on it reads. The gateway reads the
// whole list again when its stamp changes; the commands and the console
// change it through Update, one change at a time however many run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login/Accounts.h"

namespace gw {

// What tells one version of the list from another without reading it: a
// file's identity, or the store's change count.
struct AccountsStamp {
  FileIdentity file;
  std::optional<std::int64_t> changes;
  bool operator==(const AccountsStamp& o) const { return file == o.file && changes == o.changes; }
};

class AccountsSource {
 public:
  virtual ~AccountsSource() = default;

  // The stamp now; false with `error` when it cannot be looked at. A
  // source kept elsewhere than on this machine asks at most once per its
  // poll interval and gives the last answer in between.
  virtual bool Look(AccountsStamp& now, std::string& error) = 0;
  // The whole list (none yet: empty) and the stamp of what was read.
  virtual bool Load(std::vector<Account>& accounts, std::string& error,
                    AccountsStamp* seen = nullptr) = 0;
  // Changes the list: `edit` gets it as it is now, with every other change
  // held back until this one is written or dropped, and returns false to
  // leave it unchanged (then Update returns true and writes nothing).
  using Edit = std::function<bool(std::vector<Account>& accounts)>;
  virtual bool Update(const Edit& edit, std::string& error) = 0;
  // Where the list is, for messages: the file, or the store.
  virtual std::string Where() const = 0;
  // The file, for a source that is one.
  virtual const std::filesystem::path* File() const { return nullptr; }
};

// The accounts file `file` (login/Accounts.h), changed under the lock of
// the data directory it lies in, byte for byte as it always was.
class FileAccountsSource final : public AccountsSource {
 public:
  explicit FileAccountsSource(std::filesystem::path file) : file_(std::move(file)) {}
  bool Look(AccountsStamp& now, std::string& error) override;
  bool Load(std::vector<Account>& accounts, std::string& error,
            AccountsStamp* seen = nullptr) override;
  bool Update(const Edit& edit, std::string& error) override;
  std::string Where() const override { return file_.string(); }
  const std::filesystem::path* File() const override { return &file_; }

 private:
  std::filesystem::path file_;
};

// Which list of a store: the dialog's accounts or the console's operators.
enum class LoginList { kAccounts, kOperators };

}  // namespace gw
