// The accounts file: one line per account, "NAME<TAB>HASH", the name in
// UTF-8 and the password only as an Argon2id hash (libsodium
// crypto_pwhash_str). Written whole to a temporary file and renamed, so a
// reader sees the old or the new file, never half of one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct Account {
  std::string name;  // CP950, as it comes in a login request
  std::string hash;  // crypto_pwhash_str form
};

// Loads the file; a missing file is no account. False with `error` set for
// a file that cannot be read or holds a line that is not an account.
bool LoadAccounts(const std::filesystem::path& file, std::vector<Account>& accounts,
                  std::string& error);
bool SaveAccounts(const std::filesystem::path& file, const std::vector<Account>& accounts,
                  std::string& error);

// A name typed in UTF-8 in its CP950 form, or nothing (with `error`) when it
// is empty, too long, holds blanks or control characters, or has no CP950 form.
std::optional<std::string> AccountNameFromUtf8(std::string_view utf8, std::string& error);

// The Argon2id hash of a password, or nothing when out of memory.
std::optional<std::string> HashPassword(std::string_view password);
// True when `accounts` holds `name` and `password` matches its hash.
bool CheckLogin(const std::vector<Account>& accounts, std::string_view name,
                std::string_view password);

// Adds the account or replaces its hash.
void SetAccount(std::vector<Account>& accounts, Account account);

}  // namespace gw
