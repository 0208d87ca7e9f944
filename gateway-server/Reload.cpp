/*
 * Carries out a reload in the running gateway. The accounts are refreshed first, then the command
 * line and its configuration file are parsed into a separate CommandLine and compared with
 * running_, the settings in force. Changes that can be applied live go into running_; the others
 * only cause a warning. The relay's reply hosts and password are refreshed last, from running_, so
 * that happens even when parsing failed.
 */
#include "Reload.h"

#include <set>
#include <sodium.h>

#include "common/Log.h"
#include "login/LoginWorkers.h"
#include "relay/RelayMode.h"
#include "relay/RelaySettings.h"

namespace gw {
namespace {

std::string Key(const std::string& option) { return option.substr(2); }  // "--listen" -> "listen"

// The password file's name in force, if the relay runs.
const std::filesystem::path* PasswordFile(const CommandLine& line) {
  return line.serve.relay ? &line.serve.relay->password_file : nullptr;
}

}  // namespace

bool ChangesWhileRunning(const std::string& option) {
  return option == "--log-messages" || option == "--kannel-password-file" ||
         option == "--replies-from";
}

void Reloader::Reload(LoginWorkers& logins, RelayMode* relay) {
  log::Info("reloading (SIGHUP)");
  logins.RefreshAccounts();
  CommandLine fresh;
  std::string error;
  bool read = ParseCommandLine(args_, fresh, error);
  if (!read) log::Error("reload: " + error + "; every setting stays as it was");
  if (read) {
    const std::string file = running_.config ? running_.config->string() : "the command line";
    std::set<std::string> options;
    // Names from both sides are gathered, so a setting removed from the file is noticed as well as
    // a new one.
    for (const auto& [o, v] : running_.settings) options.insert(o);
    for (const auto& [o, v] : fresh.settings) options.insert(o);
    for (const auto& option : options) {
      auto was = running_.settings.find(option);
      auto now = fresh.settings.find(option);
      // Same means absent on both sides, or present on both with equal text; "yes" against "no"
      // differs, and so does a setting only one side has. The end test comes first so that a
      // missing entry is not dereferenced.
      bool same = (was == running_.settings.end()) == (now == fresh.settings.end()) &&
                  (was == running_.settings.end() || was->second == now->second);
      if (same) continue;
      // A setting skipped here keeps its old value in running_, so the next reload warns again
      // while the difference lasts.
      if (!ChangesWhileRunning(option) || (option != "--log-messages" && !relay)) {
        log::Warning(Key(option) + " changed in " + file + "; restart to apply");
        continue;
      }
      if (now == fresh.settings.end()) {
        running_.settings.erase(option);
      } else {
        running_.settings[option] = now->second;
      }
      log::Info(Key(option) + " is now " +
                (now == fresh.settings.end() ? "as by default" : now->second));
    }
    running_.log_messages = fresh.log_messages;
    log::SetMessagesShown(fresh.log_messages);
    if (relay && fresh.serve.relay) {
      running_.serve.relay->password_file = fresh.serve.relay->password_file;
      running_.serve.relay->replies_from = fresh.serve.relay->replies_from;
    }
  }
  // Kannel's host may have moved: its address is looked up again.
  if (relay && running_.serve.relay) relay->FindRepliesPeers(running_.serve.relay->replies_from);
  // Read even when the file's name is unchanged, since its contents may have been replaced.
  if (const auto* file = PasswordFile(running_); file && relay) {
    if (auto password = ReadPasswordFile(*file, error)) {
      relay->SetPassword(std::move(password));
      log::Info("Kannel password read again from " + file->string());
    } else {
      log::Error("reload: " + error + "; the Kannel password stays as it was");
    }
  }
  log::Info("reloaded");
}

}  // namespace gw
