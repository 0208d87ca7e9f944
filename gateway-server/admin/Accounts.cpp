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
#include "common/Utf8.h"
#include "login/Accounts.h"
#include "login/OperatorAccounts.h"

namespace gw::admin {
namespace {

using gw::log::kExitFailure;
constexpr int kExitInterrupted = 130;

using gw::log::Fail;

// The terminal settings to put back if the password prompt is interrupted.
termios g_saved_terminal;

void RestoreTerminalAndExit(int) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  _exit(kExitInterrupted);
}

// One line from the terminal with echo off. The prompt comes once echo is
// off: what is typed after it is never shown, nor dropped by the flush of
// what was typed ahead.
bool ReadHiddenLine(const char* prompt, std::string& line) {
  termios quiet{};
  if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return false;
  quiet = g_saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  auto old_int = std::signal(SIGINT, RestoreTerminalAndExit);
  auto old_term = std::signal(SIGTERM, RestoreTerminalAndExit);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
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

// What a password must be, checked on the first entry: a terminal is not
// asked for the second one in vain.
using PasswordRule = bool (*)(const std::string& typed, std::string& error);

// A dialog account's: 1 to 8 bytes in CP950, as a login sends it.
bool AccountPasswordRule(const std::string& typed, std::string& error) {
  auto converted = cp950::FromUtf8(typed);
  const bool ok = converted && !converted->empty() && converted->size() <= gw::kPasswordMaxBytes;
  if (converted) Wipe(*converted);
  if (!ok) error = "a password is 1 to 8 bytes in CP950 (a Chinese character counts 2)";
  return ok;
}

// An operator's: 8 to 128 bytes of UTF-8, as a browser sends it.
bool OperatorPasswordRule(const std::string& typed, std::string& error) {
  const bool ok = typed.size() >= kOperatorPasswordMinBytes &&
                  typed.size() <= kOperatorPasswordMaxBytes && IsUtf8(typed);
  if (!ok) error = "an operator's password is 8 to 128 bytes (UTF-8)";
  return ok;
}

// A password as typed (UTF-8) that keeps `rule`, from the terminal (asked
// twice) or from one line of standard input.
bool ReadTypedPassword(const std::string& name, std::string& typed, std::string& error,
                       PasswordRule rule) {
  auto take = [&](std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (rule(line, error)) return true;
    Wipe(line);
    return false;
  };
  if (!isatty(STDIN_FILENO)) {
    if (std::getline(std::cin, typed)) return take(typed);
    error = "no password on standard input";
    return false;
  }
  std::string prompt = "Password for " + name + ": ";
  if (!ReadHiddenLine(prompt.c_str(), typed)) {
    error = "no password given";
    return false;
  }
  if (!take(typed)) return false;
  std::string again;
  const bool repeated = ReadHiddenLine("Repeat it: ", again);
  if (!again.empty() && again.back() == '\r') again.pop_back();
  const bool same = repeated && typed == again;
  Wipe(again);
  if (!same) {
    Wipe(typed);
    error = repeated ? "the two passwords differ" : "no password given";
  }
  return same;
}

// The password in CP950, as a login sends it.
bool ReadPassword(const std::string& name, std::string& password, std::string& error) {
  std::string typed;
  if (!ReadTypedPassword(name, typed, error, AccountPasswordRule)) return false;
  auto converted = cp950::FromUtf8(typed);
  Wipe(typed);
  password = converted.value_or("");
  if (converted) Wipe(*converted);
  return true;
}

// An operator's password, in UTF-8 as a browser sends it.
bool ReadOperatorPassword(const std::string& name, std::string& password, std::string& error) {
  return ReadTypedPassword(name, password, error, OperatorPasswordRule);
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
  // On standard error: the list itself (standard output) stays empty for scripts.
  if (accounts.empty()) {
    gw::log::Info("no account yet in " + dir.string() + ": sorvane-gateway add-account NAME");
  }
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
