// The gateway's command line: a command word (none means run the gateway)
// and options, with the settings of a configuration file (--config FILE, see
// Config.h) beneath them: an option given on the command line wins over the
// file's key of the same name. Every mistake is a message, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Server.h"
#include "admin/Admin.h"

namespace gw {

enum class Command {
  kServe,
  kAddAccount,
  kRemoveAccount,
  kAddOperator,
  kRemoveOperator,
  kAccounts,
  kOperators,
  kList,
  kStatus,
  kBackup,
  kCopyStore,
  kHelp,
  kVersion
};

struct CommandLine {
  Command command = Command::kServe;
  std::string name;  // add-/remove-account's and -operator's NAME (UTF-8); backup's FILE
  std::optional<std::string> data;              // --data
  std::optional<std::filesystem::path> config;  // --config
  ServeOptions serve;                           // options of the gateway run (data left empty)
  bool log_messages = true;            // --log-messages: message texts and numbers in the logs
  ListFilter filter;                   // list's --number, --account, ...
  std::optional<std::string> role;     // add-operator's --role: viewer or operator
  std::optional<std::string> copy_to;  // copy-store's --to: the PostgreSQL store's URI
  // Every setting in force and its value as written, by its long option
  // ("--listen"), the command line's over the file's: what a reload compares.
  std::map<std::string, std::string> settings;
  std::map<std::string, int> file_lines;  // the file's line of each setting it gave
};

// The configuration file the packaged service runs with.
constexpr const char* kPackagedConfig = "/etc/sorvane-gateway/gateway.conf";

// Whether the administrator command of `line` (as parsed) reads
// kPackagedConfig though the command line names no file: when it runs as
// root (`root`), is given neither --config nor --data, and that file exists
// (`packaged`). Root's `status` then looks at the service's data, and acts as
// its owner, as Postfix's postmap run by root acts on its file. Running the
// gateway, --help and --version never do.
bool ReadsPackagedConfig(const CommandLine& line, bool root, bool packaged);

// False with `error` set when the command line (or the configuration file it
// names) is not understood. The file's mistakes read "FILE:LINE: what".
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

// Applies the text of a configuration file named `file` (for messages) to
// `out`, as ParseCommandLine does before the command line's own options.
bool ApplyConfigText(const std::string& file, std::string_view text, CommandLine& out,
                     std::string& error);

// Running the gateway needs its mode: relay (--kannel) or simulation
// (--simulate), one of them. False with `error` naming both otherwise. The
// administrator commands do not ask.
bool CheckMode(const ServeOptions& s, std::string& error);

// "yes" or "no" (log-messages).
bool ParseYesNo(const std::string& text, bool& out);

}  // namespace gw
