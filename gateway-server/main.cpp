// sorvane-gateway: the local message gateway. Runs the gateway, or manages
// its accounts and shows its messages.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommandLine.h"
#include "Reload.h"
#include "Server.h"
#include "Usage.h"
#include "admin/Admin.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "login/AccountsSource.h"
#include "login/OperatorAccounts.h"
#include "relay/RelaySettings.h"
#include "setup/SetupKannel.h"
#include "store/StoreEngine.h"

namespace {

using gw::log::kExitFailure;
constexpr int kExitUsage = 2;

using gw::log::Fail;

// The list an accounts command works on; nothing for the other commands.
std::optional<gw::LoginList> LoginListOf(gw::Command command) {
  switch (command) {
    case gw::Command::kAddAccount:
    case gw::Command::kRemoveAccount:
    case gw::Command::kAccounts: return gw::LoginList::kAccounts;
    case gw::Command::kAddOperator:
    case gw::Command::kRemoveOperator:
    case gw::Command::kOperators: return gw::LoginList::kOperators;
    default: return std::nullopt;
  }
}

// An accounts command on `source`; `where` names it when it holds none.
int ChangeLogins(const gw::CommandLine& line, gw::AccountsSource& source,
                 const std::string& where) {
  switch (line.command) {
    case gw::Command::kAddAccount: return gw::admin::AddAccount(source, line.name);
    case gw::Command::kRemoveAccount: return gw::admin::RemoveAccount(source, line.name);
    case gw::Command::kAccounts: return gw::admin::PrintAccounts(source, where);
    case gw::Command::kAddOperator: return gw::admin::AddOperator(source, line.name, line.role);
    case gw::Command::kRemoveOperator: return gw::admin::RemoveOperator(source, line.name);
    case gw::Command::kOperators: return gw::admin::PrintOperators(source);
    default: return Fail("unknown command");
  }
}

// The commands on a PostgreSQL store (--store): its accounts and operators
// are its tables, every gateway's on it.
int AdministerDatabase(const gw::CommandLine& line, const std::filesystem::path& dir,
                       const std::string& database) {
  if (line.command == gw::Command::kBackup) return gw::admin::BackupDatabase(database);
  const std::int64_t timeout = gw::ReportTimeoutMs(line.serve.relay.value_or(gw::RelaySettings{}));
  if (line.command == gw::Command::kStatus) return gw::admin::Status(dir, timeout, database);
  if (line.command == gw::Command::kList)
    return gw::admin::List(dir, line.filter, timeout, database);
  auto list = LoginListOf(line.command);
  if (!list) return Fail("--store: this command does not work on a PostgreSQL store");
  std::string error;
  auto engine = gw::PostgresStoreEngine(database, error);
  auto source = engine ? engine->OpenLogins(*list, error) : nullptr;
  if (!source) return Fail(error);
  return ChangeLogins(line, *source, engine->Name());
}

int Administer(const gw::CommandLine& line, const std::filesystem::path& dir) {
  std::string error;
  // The data directory's SQLite store is copied whatever store the
  // configuration names: that is where an office moving up comes from.
  if (line.command == gw::Command::kCopyStore) {
    if (!gw::admin::ActAsOwnerOf(dir, error)) return Fail(error);
    return gw::admin::CopyStore(dir, *line.copy_to);
  }
  if (line.serve.store) return AdministerDatabase(line, dir, *line.serve.store);
  // Its FILE is made before any change of identity, the copy taken apart.
  if (line.command == gw::Command::kBackup) return gw::admin::BackupToFile(dir, line.name);
  if (!gw::admin::ActAsOwnerOf(dir, error)) return Fail(error);
  const auto list = LoginListOf(line.command);
  auto files = [&] {
    return gw::FileAccountsSource(*list == gw::LoginList::kAccounts ? gw::AccountsFile(dir)
                                                                    : gw::OperatorsFile(dir));
  };
  if (line.command == gw::Command::kAddAccount || line.command == gw::Command::kAddOperator) {
    // The data directory is made for the first account.
    if (!gw::PrepareDataDir(dir, error)) return Fail(error);
    auto source = files();
    return ChangeLogins(line, source, dir.string());
  }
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
      if (!exists) return Fail("no account " + line.name);
      break;
    case gw::Command::kRemoveOperator:
      if (!exists) return Fail("no operator " + line.name);
      break;
    case gw::Command::kOperators:
      if (!exists) return 0;
      break;
    case gw::Command::kList: return exists ? gw::admin::List(dir, line.filter, report_timeout) : 0;
    case gw::Command::kStatus: return gw::admin::Status(dir, report_timeout);
    default: break;
  }
  if (!list) return Fail("unknown command");
  auto source = files();
  return ChangeLogins(line, source, dir.string());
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
  // setup-kannel has settings of its own (the provider's), none of the
  // gateway's.
  if (!args.empty() && args[0] == "setup-kannel") {
    if (sodium_init() < 0) return Fail("cannot start libsodium");
    return gw::setup::SetupKannel({args.begin() + 1, args.end()});
  }
  gw::CommandLine line;
  std::string error;
  if (!gw::ParseCommandLine(args, line, error)) {
    gw::log::Error(error);
    return kExitUsage;
  }
  if (line.command == gw::Command::kHelp) {
    std::fputs(gw::kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(gw::setup::kSetupUsage, stdout);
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
