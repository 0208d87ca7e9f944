// What SIGHUP (systemctl reload) does to the running gateway: the command
// line is read again with its configuration file, and what can change while
// the gateway runs changes: log-messages, replies-from (and the address of
// the Kannel URL's host, looked up again), the Kannel password (its file is
// read again, also under a new name), the accounts file. A changed setting
// that needs a restart (listen, data, ...) is named in the log and left as
// it is; a file that no longer reads leaves every setting as it was (and an
// accounts file the accounts, see AccountsCache). The gateway never stops
// for a reload.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"

namespace gw {

class LoginWorkers;
class RelayMode;

class Reloader {
 public:
  // `args` as the gateway got them, `running` what they gave at start.
  Reloader(std::vector<std::string> args, CommandLine running)
      : args_(std::move(args)), running_(std::move(running)) {}

  // On the event loop; reads only small regular files.
  void Reload(LoginWorkers& logins, RelayMode* relay);

 private:
  std::vector<std::string> args_;
  CommandLine running_;  // the settings in force
};

// The settings that a running gateway takes at a reload.
bool ChangesWhileRunning(const std::string& option);

}  // namespace gw
