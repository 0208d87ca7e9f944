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
#include "relay/RelaySettings.h"
#include "setup/SetupKannel.h"

namespace {

using gw::log::kExitFailure;
constexpr int kExitUsage = 2;

using gw::log::Fail;

int Administer(const gw::CommandLine& line, const std::filesystem::path& dir) {
  std::string error;
  const std::optional<std::string>& database = line.serve.store;
  // The PostgreSQL store's messages; the accounts and operators stay in the
  // data directory's files, as the gateway reads them.
  if (database) {
    if (line.command == gw::Command::kBackup) return gw::admin::BackupDatabase(*database);
    const std::int64_t timeout =
        gw::ReportTimeoutMs(line.serve.relay.value_or(gw::RelaySettings{}));
    if (line.command == gw::Command::kStatus) return gw::admin::Status(dir, timeout, database);
    if (line.command == gw::Command::kList) {
      return gw::admin::List(dir, line.filter, timeout, database);
    }
  }
  // Its FILE is made before any change of identity, the copy taken apart.
  if (line.command == gw::Command::kBackup) return gw::admin::BackupToFile(dir, line.name);
  if (!gw::admin::ActAsOwnerOf(dir, error)) return Fail(error);
  if (line.command == gw::Command::kAddAccount) return gw::admin::AddAccount(dir, line.name);
  if (line.command == gw::Command::kAddOperator) {
    return gw::admin::AddOperator(dir, line.name, line.role);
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
      return exists ? gw::admin::RemoveAccount(dir, line.name) : Fail("no account " + line.name);
    case gw::Command::kRemoveOperator:
      return exists ? gw::admin::RemoveOperator(dir, line.name) : Fail("no operator " + line.name);
    case gw::Command::kAccounts: return gw::admin::PrintAccounts(dir);
    case gw::Command::kOperators: return exists ? gw::admin::PrintOperators(dir) : 0;
    case gw::Command::kList: return exists ? gw::admin::List(dir, line.filter, report_timeout) : 0;
    case gw::Command::kStatus: return gw::admin::Status(dir, report_timeout);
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
