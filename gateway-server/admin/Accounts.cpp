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
#include "login/AccountsSource.h"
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

// The dialog's accounts, or the console's operators: the same form.
struct AccountKind {
  const char* word;  // "account" or "operator"
  bool (*read_password)(const std::string& name, std::string& password, std::string& error);
};
const AccountKind kDialogAccounts{"account", ReadPassword};
const AccountKind kOperators{"operator", ReadOperatorPassword};

int Add(AccountsSource& source, const std::string& typed_name, const AccountKind& kind,
        const std::optional<std::string>& role = std::nullopt) {
  std::string error;
  auto name = gw::AccountNameFromUtf8(typed_name, error);
  if (!name) return Fail(error);
  // A list that does not read stops the command before a password is asked.
  std::vector<gw::Account> accounts;
  if (!source.Load(accounts, error)) return Fail(error);

  std::string password;
  if (!kind.read_password(typed_name, password, error)) return Fail(error);
  auto hash = gw::HashPassword(password);
  Wipe(password);
  if (!hash) return Fail("cannot hash the password: out of memory");
  bool existed = false;
  auto set = [&](std::vector<gw::Account>& now) {
    std::string kept_role;
    for (const auto& a : now) {
      if (a.name != *name) continue;
      existed = true;
      kept_role = a.role;
    }
    if (role) kept_role = gw::RoleForLine(gw::RoleOfLine(*role));
    gw::SetAccount(now, gw::Account{*name, *hash, kept_role});
    return true;
  };
  if (!source.Update(set, error)) return Fail(error);
  std::string as = role ? std::string(" as ") + *role : "";
  std::printf("%s %s %s%s\n", existed ? "new password set for" : "added", kind.word,
              typed_name.c_str(), as.c_str());
  return 0;
}

int Remove(AccountsSource& source, const std::string& typed_name, const AccountKind& kind) {
  std::string error;
  const std::string no = std::string("no ") + kind.word + " ";
  auto name = gw::AccountNameFromUtf8(typed_name, error);
  if (!name) return Fail(error);
  std::error_code ec;
  if (const auto* file = source.File(); file && !std::filesystem::exists(*file, ec)) {
    return Fail(no + typed_name + " (" + file->string() + " holds none)");
  }
  std::size_t removed = 0;
  auto erase = [&](std::vector<gw::Account>& now) {
    removed = std::erase_if(now, [&](const gw::Account& a) { return a.name == *name; });
    return removed > 0;
  };
  if (!source.Update(erase, error)) return Fail(error);
  if (removed == 0) return Fail(no + typed_name);
  // The running gateways read the list again at the next login (or console
  // request) and end the account's sessions at their next request.
  std::printf("removed %s %s\n", kind.word, typed_name.c_str());
  return 0;
}

}  // namespace

int AddAccount(AccountsSource& accounts, const std::string& name) {
  return Add(accounts, name, kDialogAccounts);
}

int RemoveAccount(AccountsSource& accounts, const std::string& name) {
  return Remove(accounts, name, kDialogAccounts);
}

int AddOperator(AccountsSource& operators, const std::string& name,
                const std::optional<std::string>& role) {
  return Add(operators, name, kOperators, role);
}

int RemoveOperator(AccountsSource& operators, const std::string& name) {
  return Remove(operators, name, kOperators);
}

int PrintAccounts(AccountsSource& accounts, const std::string& where) {
  std::vector<gw::Account> list;
  std::string error;
  if (!accounts.Load(list, error)) return Fail(error);
  // On standard error: the list itself (standard output) stays empty for scripts.
  if (list.empty()) {
    gw::log::Info("no account yet in " + where + ": sorvane-gateway add-account NAME");
  }
  for (const auto& a : list) std::printf("%s\n", cp950::ToUtf8(a.name).c_str());
  return 0;
}

int PrintOperators(AccountsSource& operators) {
  std::vector<gw::Account> list;
  std::string error;
  if (!operators.Load(list, error)) return Fail(error);
  for (const auto& a : list) {
    std::printf("%s\t%s\n", cp950::ToUtf8(a.name).c_str(), gw::RoleName(gw::RoleOfLine(a.role)));
  }
  return 0;
}

}  // namespace gw::admin
