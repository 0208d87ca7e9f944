// The gateway proper: one event loop (epoll) over every connection, Argon2id
// checks on worker threads, accepted messages stored in one transaction per
// loop turn and answered only once that transaction is on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "LoginWorkers.h"
#include "Store.h"

namespace gw {

struct ServeOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8000;
  std::filesystem::path data;
  double deliver_after = 2;  // seconds
  double slow_reply = 20;    // seconds
  double idle_timeout = 60;  // seconds
  int max_connections = 256;
  Sync sync = Sync::kFull;
  LoginOptions login;
};

// Runs until SIGINT or SIGTERM; the process exit code.
int Serve(const ServeOptions& options);

}  // namespace gw
