// sorvane-gateway setup-kannel: makes Debian's Kannel relay the gateway's
// messages to the provider's SMS centre (or a GSM modem) in one command.
// Writes Kannel's configuration from the sample of docs/kannel, makes its
// spool directory and dlr table, turns smsbox on, makes the passwords both
// sides read, sets the gateway's relay keys, restarts what changed and
// checks the path. Run again, it changes only what differs.
#pragma once

#include <string>
#include <vector>

namespace gw::setup {

// The text --help shows for the command.
extern const char* const kSetupUsage;

// The command with the words after "setup-kannel"; the process exit code.
int SetupKannel(const std::vector<std::string>& args);

}  // namespace gw::setup
