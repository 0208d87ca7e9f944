// The console's HTTP server: libmicrohttpd with its own threads (one per
// connection), over GnuTLS when given a certificate. Bounded like the report
// listener (relay/ReportListener.h): one client address holds at most a
// quarter of the connections, and each request must be in whole (head and
// body) within kRequestLimit of its start, however slowly its bytes come,
// so slow clients cannot keep the operators out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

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

  // Connections with the deadline of their request (libmicrohttpd's
  // callbacks call these).
  struct Tracked;
  Tracked* Track(int fd);
  void Untrack(Tracked* t);
  void Answering(Tracked* t);
  void RequestDone(Tracked* t);

 private:
  explicit ConsoleServer(std::unique_ptr<ConsoleApp> app) : app_(std::move(app)) {}
  void CutLate();

  std::unique_ptr<ConsoleApp> app_;
  std::string cert_, key_;  // PEM, kept while the daemon runs
  bool tls_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_set<Tracked*> tracked_;
  bool stop_ = false;
  std::thread cutter_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace gw::console
