// The gateway proper. Its threads, and what each one owns:
//  - the event loop (Server.cpp): every socket and the connections'
//    deadlines; it carries out what Session.h decides each request means,
//    and never waits on the disk, a terminal or a client;
//  - the login workers (LoginWorkers.h): the Argon2id checks;
//  - the store writer and the query reader (StoreWorker.h): one store
//    connection each; a submit is answered once its transaction is on disk;
//  - the log writers (common/Log.h): standard output and standard error.
// Work goes to a thread through a queue of bounded size, and results come
// back through an eventfd that the event loop watches with the sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "console/ConsoleSettings.h"
#include "login/LoginWorkers.h"
#include "relay/RelaySettings.h"
#include "store/Store.h"

namespace gw {

class RelayMode;

struct ServeOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8000;
  std::filesystem::path data;
  // The PostgreSQL database of the message store (--store, a libpq
  // connection URI without a password); none: the SQLite store in `data`.
  std::optional<std::string> store;
  double deliver_after = 2;  // seconds
  double slow_reply = 20;    // seconds
  double idle_timeout = 60;  // seconds
  double store_wait = 5;  // seconds a submit or query may wait for the store (its lock, its server)
  int max_connections = 256;
  int max_per_address = 0;  // 0: DefaultPerAddress(max_connections)
  int max_files = 0;        // 0: the open-file limit as it is (raised when needed)
  std::size_t outbox_buffer = std::size_t{1} << 20;  // bytes of outbox lines held back
  Sync sync = Sync::kFull;
  // Simulation (--simulate): nothing is sent, a message counts as delivered
  // deliver_after seconds after it was accepted. Asked for, never assumed.
  bool simulate = false;
  // The test numbers keep their behaviour (slow, silent, hang-up, never
  // delivered); always so in simulation, in relay mode only when asked for.
  bool test_numbers = false;
  LoginOptions login;
  std::optional<RelaySettings> relay;               // relay mode: messages go on to Kannel
  std::optional<console::ConsoleSettings> console;  // the operator's console, when asked for
  std::string version;                              // what the console shows
  // Run on the event loop at SIGHUP, with the parts a reload may renew
  // (`relay` is null outside the relay mode). Unset, SIGHUP only reads the
  // accounts file again.
  std::function<void(LoginWorkers&, RelayMode*)> reload;
};

// Connections one client address may hold when not told: a quarter of the
// cap, but never fewer than the cap's first 16.
int DefaultPerAddress(int max_connections);

// Whether the test numbers answer their test behaviour.
inline bool TestNumbersOn(const ServeOptions& o) { return o.simulate || o.test_numbers; }

// Runs until SIGINT or SIGTERM (SIGHUP reloads); the process exit code.
int Serve(const ServeOptions& options);

}  // namespace gw
