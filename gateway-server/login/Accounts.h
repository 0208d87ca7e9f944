// The accounts file: one line per account, "NAME<TAB>HASH", the name in
// UTF-8 and the password only as an Argon2id hash (libsodium
// crypto_pwhash_str). A line may end in "<TAB>ROLE" (the operators file's
// viewers); a line without one is read as always, and an account without a
// role is written without one, so that such files stay as they were.
// Written whole to a temporary file and renamed, so a reader sees the old or
// the new file, never half of one.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct Account {
  std::string name;       // CP950, as it comes in a login request
  std::string hash;       // crypto_pwhash_str form
  std::string role = {};  // the line's third field; empty: none
};

// What tells one version of the file from another without reading it.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0, mode = 0;
  timespec modified{}, changed{};
  bool operator==(const FileIdentity& o) const;
};
// The identity of `file` now; false with `error` when it cannot be looked at.
bool IdentifyFile(const std::filesystem::path& file, FileIdentity& out, std::string& error);

// Loads the file; a missing file is no account. False with `error` set for a
// file that is not a regular file (it is opened without blocking, so a FIFO
// cannot hang the caller), cannot be read, is too large, or holds a line that
// is not an account. `seen`, when given, gets the identity of what was read.
bool LoadAccounts(const std::filesystem::path& file, std::vector<Account>& accounts,
                  std::string& error, FileIdentity* seen = nullptr);
// Writes `file` through `file`.new, created afresh (never through a link
// someone left there) with mode 0600, then renamed over `file`. The caller
// holds the data directory's lock, so a `file`.new found there is left over
// from an interrupted run and is removed first.
bool SaveAccounts(const std::filesystem::path& file, const std::vector<Account>& accounts,
                  std::string& error);

// A name typed in UTF-8 in its CP950 form, or nothing (with `error`) when it
// is empty, too long, holds blanks or control characters, or has no CP950 form.
std::optional<std::string> AccountNameFromUtf8(std::string_view utf8, std::string& error);

// The Argon2id hash of a password, or nothing when out of memory.
std::optional<std::string> HashPassword(std::string_view password);
// A hash of a random password at the same cost, for checking logins of
// unknown accounts; nothing when out of memory.
std::optional<std::string> DummyHash();

using PasswordVerifier = bool (*)(const std::string& hash, std::string_view password);
// crypto_pwhash_str_verify.
bool VerifyPassword(const std::string& hash, std::string_view password);
// True when `hash` (null: no such account) matches `password`. An unknown
// account or an over-long password is verified against `dummy_hash` all the
// same, so every answer costs one Argon2id verification and the time taken
// tells nothing about which names exist.
bool CheckLogin(const std::string* hash, std::string_view password, const std::string& dummy_hash,
                PasswordVerifier verify = VerifyPassword);

// Adds the account or replaces its hash and role.
void SetAccount(std::vector<Account>& accounts, Account account);

}  // namespace gw
