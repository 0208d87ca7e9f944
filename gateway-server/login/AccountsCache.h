// The accounts as the gateway serves them: the file parsed once into a table
// and parsed again only when it changed (its device, inode, size and
// timestamps, one stat per look), so a login costs the same however many
// accounts there are. Shared by the login workers and the event loop. The
// same for accounts kept in the store (login/AccountsSource.h): read again
// when its change count moved.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "login/Accounts.h"
#include "login/AccountsSource.h"

namespace gw {

class AccountsCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AccountsCache(std::filesystem::path file);
  explicit AccountsCache(std::unique_ptr<AccountsSource> source);

  // Looks at the file and reads it again if it changed. A file that cannot
  // be read (a bad line, no regular file, out of memory) keeps the last good
  // table in force, as a broken configuration or password file keeps the
  // settings in force, and says so once; it is tried again when it changes,
  // and at most once per retry interval otherwise. Blocks on nothing but a
  // regular file's read.
  void Refresh();

  // The accounts are a file on this machine: a look costs one stat.
  bool Local() const { return source_->File() != nullptr; }

  enum class Found { kYes, kNo, kUnreadable };
  // The account's hash in the current table (no file access); kUnreadable
  // only while the file has never been read.
  Found Find(std::string_view name, std::string& hash) const;
  // True when the last good table still gives `name` this hash: a session
  // opened with it may go on (no file access, so the event loop may ask).
  bool Holds(const std::string& name, const std::string& hash) const;

 private:
  using Table = std::unordered_map<std::string, std::string>;

  std::unique_ptr<AccountsSource> source_;
  std::mutex reload_;  // one reader of the file at a time
  mutable std::mutex mutex_;
  std::shared_ptr<const Table> table_;
  bool read_once_ = false;  // table_ came from the file, not from the start
  AccountsStamp identity_;  // of what the table was read from
  bool unreadable_ = false;
  AccountsStamp failed_identity_;
  Clock::time_point retry_at_{};
  std::string last_error_;
};

}  // namespace gw
