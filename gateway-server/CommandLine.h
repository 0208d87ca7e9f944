// The gateway's command line: a command word (none means run the gateway)
// and options. Every mistake is a message, never a crash.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Server.h"

namespace gw {

enum class Command { kServe, kAddAccount, kAccounts, kList, kHelp };

struct CommandLine {
  Command command = Command::kServe;
  std::string name;                 // add-account's NAME, as typed (UTF-8)
  std::optional<std::string> data;  // --data
  ServeOptions serve;               // options of the gateway run (data left empty)
};

// False with `error` set when the command line is not understood.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

}  // namespace gw
