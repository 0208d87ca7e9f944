// The accounts commands: the dialog's accounts (add-account, remove-account,
// accounts) and the console's operators (add-operator, remove-operator),
// each file changed under the data directory's lock. A password is read from
// the terminal with echo off (asked twice) or from one line of standard
// input, and wiped once hashed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sodium.h>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "admin/Admin.h"
#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "login/Accounts.h"
#include "login/OperatorAccounts.h"

namespace gw::admin {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 130;

int Fail(const std::string& error) {
  gw::log::Error(error);
  return kExitFailure;
}

// The terminal settings to put back if the password prompt is interrupted.
termios g_saved_terminal;

void RestoreTerminalAndExit(int) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  _exit(kExitInterrupted);
}

// One line from the terminal with echo off.
bool ReadHiddenLine(const char* prompt, std::string& line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios quiet{};
  if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return false;
  quiet = g_saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  auto old_int = std::signal(SIGINT, RestoreTerminalAndExit);
  auto old_term = std::signal(SIGTERM, RestoreTerminalAndExit);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  std::signal(SIGINT, old_int);
  std::signal(SIGTERM, old_term);
  std::fputs("\n", stderr);
  return ok;
}

// The whole buffer, not only the bytes in use: a short string keeps its text
// inside the object even after it was moved from.
void Wipe(std::string& secret) {
  sodium_memzero(secret.data(), secret.capacity());
  secret.clear();
}

// A password as typed (UTF-8), from the terminal (asked twice) or from one
// line of standard input.
bool ReadTypedPassword(const std::string& name, std::string& typed, std::string& error) {
  if (isatty(STDIN_FILENO)) {
    std::string again;
    std::string prompt = "Password for " + name + ": ";
    bool ok = ReadHiddenLine(prompt.c_str(), typed) && ReadHiddenLine("Repeat it: ", again);
    bool same = ok && typed == again;
    Wipe(again);
    if (!same) {
      Wipe(typed);
      error = ok ? "the two passwords differ" : "no password given";
      return false;
    }
  } else if (!std::getline(std::cin, typed)) {
    error = "no password on standard input";
    return false;
  }
  if (!typed.empty() && typed.back() == '\r') typed.pop_back();
  return true;
}

// The password in CP950, as a login sends it.
bool ReadPassword(const std::string& name, std::string& password, std::string& error) {
  std::string typed;
  if (!ReadTypedPassword(name, typed, error)) return false;
  auto converted = cp950::FromUtf8(typed);
  Wipe(typed);
  if (!converted || converted->empty() || converted->size() > gw::kPasswordMaxBytes) {
    if (converted) Wipe(*converted);
    error = "a password is 1 to 8 bytes in CP950 (a Chinese character counts 2)";
    return false;
  }
  password = *converted;
  Wipe(*converted);
  return true;
}

// An operator's password, in UTF-8 as a browser sends it.
bool ReadOperatorPassword(const std::string& name, std::string& password, std::string& error) {
  if (!ReadTypedPassword(name, password, error)) return false;
  if (password.size() < kOperatorPasswordMinBytes ||
      password.size() > kOperatorPasswordMaxBytes) {
    Wipe(password);
    error = "an operator's password is 8 to 128 bytes (UTF-8)";
    return false;
  }
  return true;
}

// The dialog's accounts, or the console's operators: the same file form.
struct AccountKind {
  const char* word;  // "account" or "operator"
  std::filesystem::path (*file)(const std::filesystem::path& dir);
  bool (*read_password)(const std::string& name, std::string& password, std::string& error);
};
const AccountKind kDialogAccounts{"account", gw::AccountsFile, ReadPassword};
const AccountKind kOperators{"operator", gw::OperatorsFile, ReadOperatorPassword};

int Add(const std::filesystem::path& dir, const std::string& typed_name, const AccountKind& kind,
        const std::optional<std::string>& role = std::nullopt) {
  std::string error;
  auto name = gw::AccountNameFromUtf8(typed_name, error);
  if (!name) return Fail(error);
  if (!gw::PrepareDataDir(dir, error)) return Fail(error);
  DirectoryLock lock(dir);
  if (!lock.ok()) return Fail(dir.string() + ": cannot lock: " + std::strerror(errno));
  std::vector<gw::Account> accounts;
  if (!gw::LoadAccounts(kind.file(dir), accounts, error)) return Fail(error);
  bool existed = false;
  std::string kept_role;
  for (const auto& a : accounts) {
    if (a.name != *name) continue;
    existed = true;
    kept_role = a.role;
  }
  if (role) kept_role = gw::RoleForLine(gw::RoleOfLine(*role));

  std::string password;
  if (!kind.read_password(typed_name, password, error)) return Fail(error);
  auto hash = gw::HashPassword(password);
  Wipe(password);
  if (!hash) return Fail("cannot hash the password: out of memory");
  gw::SetAccount(accounts, gw::Account{*name, *hash, kept_role});
  if (!gw::SaveAccounts(kind.file(dir), accounts, error)) return Fail(error);
  std::string as = role ? std::string(" as ") + *role : "";
  std::printf("%s %s %s%s\n", existed ? "new password set for" : "added", kind.word,
              typed_name.c_str(), as.c_str());
  return 0;
}

int Remove(const std::filesystem::path& dir, const std::string& typed_name,
           const AccountKind& kind) {
  std::string error;
  const std::string no = std::string("no ") + kind.word + " ";
  auto name = gw::AccountNameFromUtf8(typed_name, error);
  if (!name) return Fail(error);
  std::error_code ec;
  if (!std::filesystem::exists(kind.file(dir), ec)) {
    return Fail(no + typed_name + " (" + kind.file(dir).string() + " holds none)");
  }
  DirectoryLock lock(dir);
  if (!lock.ok()) return Fail(dir.string() + ": cannot lock: " + std::strerror(errno));
  std::vector<gw::Account> accounts;
  if (!gw::LoadAccounts(kind.file(dir), accounts, error)) return Fail(error);
  auto removed = std::erase_if(accounts, [&](const gw::Account& a) { return a.name == *name; });
  if (removed == 0) return Fail(no + typed_name);
  if (!gw::SaveAccounts(kind.file(dir), accounts, error)) return Fail(error);
  // The running gateway reads the file again at the next login (or console
  // request) and ends the account's sessions at their next request.
  std::printf("removed %s %s\n", kind.word, typed_name.c_str());
  return 0;
}

}  // namespace

int AddAccount(const std::filesystem::path& dir, const std::string& name) {
  return Add(dir, name, kDialogAccounts);
}

int RemoveAccount(const std::filesystem::path& dir, const std::string& name) {
  return Remove(dir, name, kDialogAccounts);
}

int AddOperator(const std::filesystem::path& dir, const std::string& name,
                const std::optional<std::string>& role) {
  return Add(dir, name, kOperators, role);
}

int RemoveOperator(const std::filesystem::path& dir, const std::string& name) {
  return Remove(dir, name, kOperators);
}

int PrintAccounts(const std::filesystem::path& dir) {
  std::vector<gw::Account> accounts;
  std::string error;
  if (!gw::LoadAccounts(gw::AccountsFile(dir), accounts, error)) return Fail(error);
  for (const auto& a : accounts) std::printf("%s\n", cp950::ToUtf8(a.name).c_str());
  return 0;
}

int PrintOperators(const std::filesystem::path& dir) {
  std::vector<gw::Account> operators;
  std::string error;
  if (!gw::LoadAccounts(gw::OperatorsFile(dir), operators, error)) return Fail(error);
  for (const auto& a : operators) {
    std::printf("%s\t%s\n", cp950::ToUtf8(a.name).c_str(), gw::RoleName(gw::RoleOfLine(a.role)));
  }
  return 0;
}

}  // namespace gw::admin
