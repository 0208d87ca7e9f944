// The operator's console as the command line sets it up: where it listens,
// its TLS files, and where bearerbox's own status page is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gw::console {

struct ConsoleSettings {
  bool given = false;  // --console was given (the other options need it)
  std::string address = "127.0.0.1";
  std::uint16_t port = 8002;
  std::filesystem::path tls_cert;  // PEM; both or neither
  std::filesystem::path tls_key;
  std::string kannel_status_url;  // bearerbox's /status.xml; empty: not asked
  std::filesystem::path kannel_status_password_file;
  // Names the console is reached by behind a proxy (console-host), beside
  // its own address and the machine's name.
  std::vector<std::string> hosts;
  bool tls() const { return !tls_cert.empty(); }
};

// 127.0.0.0/8: plain HTTP stays on this host.
bool IsLoopback(const std::string& address);

}  // namespace gw::console
