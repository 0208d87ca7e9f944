/*
 * Keeps the gateway's accounts in a vector that is loaded from and saved to a text file, and
 * checks logins against it. Names are CP950 in memory and UTF-8 on disk, so loading converts
 * through AccountNameFromUtf8 and saving through cp950::ToUtf8. SetAccount keeps each name unique,
 * which lets CheckLogin stop at the first match. libsodium has to be initialised before hashes are
 * made or checked.
 */
#include "Accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Cp950.h"
#include "Protocol.h"

namespace gw {
namespace {

// A name cannot hold a tab, as HasBlankOrControl refuses it, so the first tab in a line ends the
// name.
constexpr char kSeparator = '\t';

bool HasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // As a signed char a UTF-8 byte such as 0xE4 would be negative and pass for a control
    // character.
    auto b = static_cast<unsigned char>(c);
    return b <= ' ' || b == 0x7F;
  });
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A signal before the first byte is no failure; a short write goes round again from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads errno, so it has to run before another call can change it.
std::string Describe(const std::filesystem::path& file, const char* what) {
  return file.string() + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> AccountNameFromUtf8(std::string_view utf8, std::string& error) {
  if (utf8.empty() || utf8[0] == '#' || HasBlankOrControl(utf8)) {
    error = "an account name must not be empty, start with # or hold blanks or control characters";
    return std::nullopt;
  }
  auto name = cp950::FromUtf8(utf8);
  if (!name) {
    error = "the account name has no CP950 (Big5) form";
    return std::nullopt;
  }
  // Counted after conversion: three Chinese characters are 9 bytes in UTF-8 but 6 in CP950, and
  // fit.
  if (name->size() > kAccountMaxBytes) {
    error = "an account name is at most 8 bytes in CP950 (a Chinese character counts 2)";
    return std::nullopt;
  }
  return name;
}

bool LoadAccounts(const std::filesystem::path& file, std::vector<Account>& accounts,
                  std::string& error) {
  accounts.clear();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return true;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = Describe(file, "cannot read");
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find(kSeparator);
    std::string ignored;
    auto name = tab == std::string::npos ? std::nullopt
                                         : AccountNameFromUtf8(line.substr(0, tab), ignored);
    std::string hash = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    // crypto_pwhash_STRBYTES counts the closing NUL, so a hash is shorter than that.
    if (!name || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) {
      error = file.string() + ": line " + std::to_string(number) + " is not an account";
      return false;
    }
    // A name that comes twice keeps the later hash. After a failure the accounts of earlier lines
    // are still in the vector.
    SetAccount(accounts, Account{std::move(*name), std::move(hash)});
  }
  if (in.bad()) {
    error = Describe(file, "cannot read");
    return false;
  }
  return true;
}

bool SaveAccounts(const std::filesystem::path& file, const std::vector<Account>& accounts,
                  std::string& error) {
  std::string text = "# sorvane-gateway accounts: name, tab, Argon2id hash\n";
  for (const auto& a : accounts) text += cp950::ToUtf8(a.name) + kSeparator + a.hash + '\n';

  // Beside the target and so on the same file system, which rename needs.
  std::filesystem::path temp = file;
  temp += ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = Describe(temp, "cannot write");
    return false;
  }
  // The bytes must be on disk before the rename, or a crash could leave the real name on an
  // unfinished file.
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  if (!ok) error = Describe(temp, "cannot write");
  close(fd);
  if (ok && rename(temp.c_str(), file.c_str()) != 0) {
    error = Describe(file, "cannot replace");
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

std::optional<std::string> HashPassword(std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

bool CheckLogin(const std::vector<Account>& accounts, std::string_view name,
                std::string_view password) {
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const Account& a) { return a.name == name; });
  // The length is checked first, so an oversized password costs no Argon2id run.
  if (it == accounts.end() || password.size() > kPasswordMaxBytes) return false;
  return crypto_pwhash_str_verify(it->hash.c_str(), password.data(), password.size()) == 0;
}

void SetAccount(std::vector<Account>& accounts, Account account) {
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const Account& a) { return a.name == account.name; });
  if (it == accounts.end()) {
    accounts.push_back(std::move(account));
  } else {
    it->hash = std::move(account.hash);
  }
}

}  // namespace gw
