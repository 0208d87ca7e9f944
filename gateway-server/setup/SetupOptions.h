// setup-kannel's command line: the provider's settings (an SMPP account or
// a GSM modem), where the gateway's configuration is, and the root the
// files lie under. Every mistake is one clear message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gw::setup {

struct SetupOptions {
  // SMPP: the provider's SMS centre and the account there.
  std::string host;
  int port = 0;
  std::string system_id;
  std::filesystem::path password_file;  // the SMPP password on its first line
  std::optional<std::string> system_type;
  std::optional<int> throughput;    // messages a second
  std::optional<int> receive_port;  // two binds: the receiver's port
  std::optional<int> msg_id_type;   // 0 to 3, only when the provider says
  // Or a GSM modem on this machine.
  std::filesystem::path modem;
  // Both: the sender the recipients see.
  std::optional<std::string> source_number;
  // The gateway's configuration file, as seen from `root`.
  std::filesystem::path config = "/etc/sorvane-gateway/gateway.conf";
  // Every path lies under it. Another root than / restarts and checks no
  // service: the system running is not the one set up.
  std::filesystem::path root = "/";

  bool modem_given() const { return !modem.empty(); }
  bool elsewhere() const { return root != "/"; }
};

// False with `error` for an unknown option, a bad value, or settings that
// do not go together.
bool ParseSetupOptions(const std::vector<std::string>& args, SetupOptions& out, std::string& error);

}  // namespace gw::setup
