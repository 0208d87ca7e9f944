// The console's HTTP server: libmicrohttpd with its own threads (one per
// connection), over GnuTLS when given a certificate. Bounded like the report
// listener (relay/ReportListener.h), by the same LateCutter: one client
// address holds at most a quarter of the connections and one address block
// half; a newcomer that finds no room takes it from the biggest holder, or
// from a keep-alive connection idling; a connection lives at most a minute;
// and each request must be in whole (head and body) within kRequestLimit of
// its start, however slowly its bytes come. So neither slow clients nor a
// few addresses holding connections keep the operators out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/LateCutter.h"
#include "console/ConsoleApp.h"
#include "console/ConsoleSettings.h"

struct MHD_Daemon;

namespace gw::console {

constexpr auto kRequestLimit = std::chrono::seconds(10);
constexpr unsigned kConsoleConnections = 64;

class ConsoleServer {
 public:
  // Reads the TLS files when set; null with `error` when they cannot be
  // read or the address cannot be listened on.
  static std::unique_ptr<ConsoleServer> Start(const ConsoleSettings& settings,
                                              std::unique_ptr<ConsoleApp> app, std::string& error);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  std::uint16_t port() const { return port_; }
  ConsoleApp& app() { return *app_; }
  bool tls() const { return tls_; }

  // Each connection's bound on its whole request (libmicrohttpd's
  // callbacks tell it of the connection's steps).
  LateCutter& cutter() { return *cutter_; }

 private:
  explicit ConsoleServer(std::unique_ptr<ConsoleApp> app) : app_(std::move(app)) {}

  std::unique_ptr<ConsoleApp> app_;
  std::string cert_, key_;  // PEM, kept while the daemon runs
  bool tls_ = false;
  std::unique_ptr<LateCutter> cutter_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace gw::console
