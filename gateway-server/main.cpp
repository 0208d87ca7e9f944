// sorvane-gateway: the local message gateway. Runs the gateway, or manages
// its accounts and shows its messages.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "admin/Admin.h"
#include "console/Api.h"
#include "console/Operators.h"
#include "login/Accounts.h"
#include "CommandLine.h"
#include "Reload.h"
#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "store/Messages.h"
#include "relay/RelaySettings.h"
#include "relay/RelayStore.h"
#include "common/Protocol.h"
#include "Server.h"
#include "store/Store.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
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
  const bool ok = typed.size() >= gw::console::kOperatorPasswordMinBytes &&
                  typed.size() <= gw::console::kOperatorPasswordMaxBytes &&
                  gw::console::IsUtf8(typed);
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

// Holds the data directory's lock for one add-account, so that two at once
// neither lose an account nor share the temporary file.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::filesystem::path& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The dialog's accounts, or the console's operators: the same file form.
struct AccountKind {
  const char* word;  // "account" or "operator"
  std::filesystem::path (*file)(const std::filesystem::path& dir);
  bool (*read_password)(const std::string& name, std::string& password, std::string& error);
};
const AccountKind kDialogAccounts{"account", gw::AccountsFile, ReadPassword};
const AccountKind kOperators{"operator", gw::console::OperatorsFile, ReadOperatorPassword};

int AddAccount(const std::filesystem::path& dir, const std::string& typed_name,
               const AccountKind& kind = kDialogAccounts) {
  std::string error;
  auto name = gw::AccountNameFromUtf8(typed_name, error);
  if (!name) return Fail(error);
  if (!gw::PrepareDataDir(dir, error)) return Fail(error);
  DirectoryLock lock(dir);
  if (!lock.ok()) return Fail(dir.string() + ": cannot lock: " + std::strerror(errno));
  std::vector<gw::Account> accounts;
  if (!gw::LoadAccounts(kind.file(dir), accounts, error)) return Fail(error);
  bool existed = false;
  for (const auto& a : accounts) existed = existed || a.name == *name;

  std::string password;
  if (!kind.read_password(typed_name, password, error)) return Fail(error);
  auto hash = gw::HashPassword(password);
  Wipe(password);
  if (!hash) return Fail("cannot hash the password: out of memory");
  gw::SetAccount(accounts, gw::Account{*name, *hash});
  if (!gw::SaveAccounts(kind.file(dir), accounts, error)) return Fail(error);
  std::printf("%s %s %s\n", existed ? "new password set for" : "added", kind.word,
              typed_name.c_str());
  return 0;
}

int RemoveAccount(const std::filesystem::path& dir, const std::string& typed_name,
                  const AccountKind& kind = kDialogAccounts) {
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

// Opens backup's FILE afresh, before any change of identity: run by root,
// the backup is root's file wherever root may write.
int OpenBackupFile(const std::string& file, std::string& error) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno == EEXIST ? file + " exists already; a backup never overwrites a file"
                            : "cannot create " + file + ": " + std::strerror(errno);
  }
  return fd;
}

int Administer(const gw::CommandLine& line, const std::filesystem::path& dir) {
  std::string error;
  int backup = -1;
  if (line.command == gw::Command::kBackup && (backup = OpenBackupFile(line.name, error)) < 0) {
    return Fail(error);
  }
  if (!gw::admin::ActAsOwnerOf(dir, error)) {
    if (backup >= 0) unlink(line.name.c_str());
    return Fail(error);
  }
  if (line.command == gw::Command::kAddAccount) return AddAccount(dir, line.name);
  if (line.command == gw::Command::kAddOperator) return AddAccount(dir, line.name, kOperators);
  // The other commands make nothing: a data directory not made yet simply
  // holds nothing.
  std::error_code ec;
  bool exists = std::filesystem::exists(dir, ec);
  if (exists && !gw::ExistingDataDir(dir, error)) return Fail(error);
  // In the relay's settings, or by default when the file has none.
  const std::int64_t report_timeout =
      gw::ReportTimeoutMs(line.serve.relay.value_or(gw::RelaySettings{}));
  switch (line.command) {
    case gw::Command::kRemoveAccount:
      return exists ? RemoveAccount(dir, line.name) : Fail("no account " + line.name);
    case gw::Command::kRemoveOperator:
      return exists ? RemoveAccount(dir, line.name, kOperators) : Fail("no operator " + line.name);
    case gw::Command::kAccounts: return PrintAccounts(dir);
    case gw::Command::kList: return exists ? gw::admin::List(dir, line.filter, report_timeout) : 0;
    case gw::Command::kStatus: return gw::admin::Status(dir, report_timeout);
    case gw::Command::kBackup: {
      int code = gw::admin::Backup(dir, backup, line.name);
      close(backup);
      return code;
    }
    default: return Fail("unknown command");
  }
}

// The gateway holds the Kannel password and the passwords of logins in
// memory: it is not dumpable (no core file whatever the system's core
// pattern, no ptrace or /proc/PID/mem by the same user) and its core size
// limit is zero. Neither can fail for the process itself.
void KeepMemoryPrivate() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

int main(int argc, char** argv) {
  KeepMemoryPrivate();
  umask(077);  // every file and directory the gateway creates is its user's alone
  std::vector<std::string> args(argv + 1, argv + argc);
  gw::CommandLine line;
  std::string error;
  if (!gw::ParseCommandLine(args, line, error)) {
    gw::log::Error(error);
    return kExitUsage;
  }
  if (line.command == gw::Command::kHelp) {
    std::fputs(gw::kUsage, stdout);
    return 0;
  }
  if (line.command == gw::Command::kVersion) {
    std::printf("sorvane-gateway %s\n", SORVANE_VERSION);
    return 0;
  }
  // Run by root on the service's data (nothing named), an administrator
  // command reads the packaged configuration, as if given with --config.
  std::error_code ec;
  if (gw::ReadsPackagedConfig(line, geteuid() == 0,
                              std::filesystem::exists(gw::kPackagedConfig, ec))) {
    args.insert(args.begin(), {"--config", gw::kPackagedConfig});
    line = gw::CommandLine{};
    if (!gw::ParseCommandLine(args, line, error)) {
      gw::log::Error(error);
      return kExitUsage;
    }
  }
  if (line.command == gw::Command::kServe && !gw::CheckMode(line.serve, error)) {
    gw::log::Error(error);
    return kExitUsage;
  }
  if (sodium_init() < 0) return Fail("cannot start libsodium");

  std::filesystem::path dir;
  if (line.data) {
    dir = *line.data;
  } else if (auto def = gw::DefaultDataDir(error)) {
    dir = *def;
  } else {
    return Fail(error);
  }
  if (line.command != gw::Command::kServe) return Administer(line, dir);
  // A SIGHUP while the store is opened and checked (which can take a while)
  // waits for the event loop, which reloads then, instead of ending the
  // gateway as its default action would.
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  sigprocmask(SIG_BLOCK, &hangup, nullptr);
  // A Kannel password file others may read stops the start before anything
  // else is done, in one line (the relay reads it again when it starts). One
  // that is not there yet does not: the relay waits for it.
  if (line.serve.relay) {
    bool absent = false;
    if (!gw::ReadPasswordFile(line.serve.relay->password_file, error, &absent) && !absent) {
      return Fail(error);
    }
  }
  line.serve.data = dir;
  line.serve.version = SORVANE_VERSION;
  gw::log::SetMessagesShown(line.log_messages);
  gw::Reloader reloader(args, line);
  line.serve.reload = [&reloader](gw::LoginWorkers& logins, gw::RelayMode* relay) {
    reloader.Reload(logins, relay);
  };
  return gw::Serve(line.serve);
}
