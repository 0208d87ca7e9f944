#include "AttackBench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "GatewayProcess.h"
#include "LoginAttacks.h"
#include "RawClient.h"

namespace loginbench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using srvtest::GatewayProcess;
using srvtest::RawClient;
using srvtest::TempDir;

constexpr auto kDialogBound = 15s;  // the dialog gives up on a reply after this long
constexpr int kFloodLogins = 600;
constexpr auto kFloodRampUp = 2s;
constexpr auto kHonestPause = 200ms;
constexpr int kQuietLogins = 10;
constexpr int kWaveGuesses = 64;
constexpr int kWaves = 3;
constexpr int kConsoleFloodConnections = 48;
constexpr auto kConsoleFloodTime = 20s;
constexpr int kOwnerTries = 10;
constexpr int kKnownThreads = 8;
constexpr auto kSharedGuessEvery = 1s;
constexpr auto kSharedLoginEvery = 2s;
constexpr const char* kOperator = "boss";
constexpr const char* kOperatorPassword = "console-pw-1";

void Row(const std::string& setting, const char* metric, double value) {
  std::printf("logins\t%s\t%s\t%.2f\n", setting.c_str(), metric, value);
  std::fflush(stdout);
}

bool Started(const GatewayProcess& g) {
  if (!g.started()) std::fprintf(stderr, "bench_logins: the gateway did not start: %s\n", g.Errors().c_str());
  return g.started();
}

// One dialog login on a connection of its own: its status within the
// dialog's bound, or -1. The connection ends with a reset: thousands of them
// leave no TIME_WAIT behind.
int Login(std::uint16_t port, const char* source, const std::string& name, const std::string& password) {
  RawClient client(port, source);
  srvtest::Reply r;
  bool answered = client.Send(srvtest::LoginFrame(name, password)) &&
                  client.Receive(r, std::chrono::duration_cast<std::chrono::milliseconds>(kDialogBound)) ==
                      RawClient::Outcome::kReply;
  client.Reset();
  return answered ? r.status : -1;
}

long Checked(GatewayProcess& g) {
  g.Stop();
  std::smatch m;
  std::string log = g.Errors();
  return std::regex_search(log, m, std::regex(R"(logins: (\d+) checked)")) ? std::stol(m[1]) : -1;
}

std::uint16_t ConsolePort(const GatewayProcess& g) {
  std::smatch m;
  std::string out = g.Output();
  return std::regex_search(out, m, std::regex(R"(console on http://127\.0\.0\.1:(\d+))"))
             ? static_cast<std::uint16_t>(std::stoi(m[1]))
             : 0;
}

bool AddOperator(const std::filesystem::path& data) {
  return srvtest::RunGateway({"--data", data.string(), "add-operator", kOperator},
                             std::string(kOperatorPassword) + "\n")
             .exit_code == 0;
}

// The longest wait announced in `log` with `phrase` (" wait N s").
int LongestWait(const std::string& log, const std::string& phrase) {
  int longest = 0;
  std::regex wait(phrase + R"( wait (\d+) s)");
  for (std::sregex_iterator it(log.begin(), log.end(), wait), end; it != end; ++it) {
    longest = std::max(longest, std::stoi((*it)[1]));
  }
  return longest;
}

void HonestUnderFlood(double seconds, const std::vector<std::string>& options, const std::string& setting) {
  TempDir data;
  srvtest::AddAccount(data.path(), "alice", "secret1");
  GatewayProcess g(data.path(), options);
  if (!Started(g)) return;
  int quiet = 0;
  for (int i = 0; i < kQuietLogins; ++i) quiet += Login(g.port(), "127.0.0.1", "alice", "secret1") == 0;
  srvtest::LoginFlood flood(g.port(), kFloodLogins);
  std::this_thread::sleep_for(kFloodRampUp);
  int tried = 0, accepted = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    ++tried;
    accepted += Login(g.port(), "127.0.0.1", "alice", "secret1") == 0;
    std::this_thread::sleep_for(kHonestPause);
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count() +
                std::chrono::duration<double>(kFloodRampUp).count();
  srvtest::LoginFlood::Counts counts = flood.Stop();
  long checked = Checked(g);
  Row(setting + ", quiet", "honest accepted of 10", quiet);
  Row(setting + ", flood", "honest tried", tried);
  Row(setting + ", flood", "honest accepted", accepted);
  Row(setting + ", flood", "honest accepted %", tried > 0 ? 100.0 * accepted / tried : 0);
  Row(setting + ", flood", "flood connections", static_cast<double>(counts.connections));
  Row(setting + ", flood", "flood answered", static_cast<double>(counts.answered));
  Row(setting + ", flood", "checks a second", checked >= 0 ? (checked - quiet - accepted) / took : -1);
}

// A gateway with the account alice and the back-off `backoff`, and with the
// console and its operator when asked for; null when it did not start.
std::unique_ptr<GatewayProcess> StartWithAlice(const TempDir& data, bool console, const char* backoff) {
  srvtest::AddAccount(data.path(), "alice", "secret1");
  if (console && !AddOperator(data.path())) return nullptr;
  std::vector<std::string> options = {"--login-backoff", backoff};
  if (console) options.insert(options.end(), {"--console", "127.0.0.1:0"});
  auto g = std::make_unique<GatewayProcess>(data.path(), options);
  return Started(*g) ? std::move(g) : nullptr;
}

// Waves of guesses of one name released together; the checks each got.
void Waves(bool console) {
  TempDir data;
  auto gateway = StartWithAlice(data, console, "1");
  if (!gateway) return;
  GatewayProcess& g = *gateway;
  std::uint16_t port = console ? ConsolePort(g) : g.port();
  const std::string failed = console ? " failed console sign-in from " : " failed login from ";
  const std::string waits = console ? "sign-ins for this operator" : "logins for this account";
  for (int wave = 0; wave < kWaves; ++wave) {
    std::size_t before = srvtest::CountLines(g.Errors(), failed);
    std::size_t seen = g.Errors().size();
    std::vector<srvtest::HeldRequest> guesses;
    for (int i = 0; i < kWaveGuesses; ++i) {
      // Eight to an address: the console takes at most 16 from one.
      std::string source = "127.0.1." + std::to_string(1 + (console ? i / 8 : i));
      std::string guess = "wrong" + std::to_string(wave * 100 + i);
      guesses.push_back({source, console ? srvtest::SignInRequest(port, kOperator, guess + "-pw")
                                         : srvtest::LoginFrame("alice", guess.substr(0, 8))});
    }
    srvtest::ReleaseTogether(port, guesses, console);
    std::this_thread::sleep_for(500ms);  // the log thread writes the last lines
    std::string log = g.Errors();
    Row(std::string(console ? "console" : "dialog") + " wave " + std::to_string(wave + 1) +
            " of 64 (serially " + (wave == 0 ? "3" : "1") + ")",
        "password checks", static_cast<double>(srvtest::CountLines(log, failed) - before));
    // Until the longest wait this wave started has passed.
    if (wave + 1 < kWaves) {
      std::this_thread::sleep_for(std::chrono::seconds(LongestWait(log.substr(seen), waits)) + 500ms);
    }
  }
}

// Sign-ins from many connections at once for a while: the checks they got
// and the gateway's peak memory.
void ConsoleFlood(bool made_up_names) {
  TempDir data;
  if (!AddOperator(data.path())) return;
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0"});
  if (!Started(g)) return;
  std::uint16_t port = ConsolePort(g);
  double at_start = srvtest::PeakMemoryMiB(g.pid());
  auto end = Clock::now() + kConsoleFloodTime;
  std::atomic<int> tries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kConsoleFloodConnections; ++t) {
    threads.emplace_back([&, t] {
      std::string source = "127.0.2." + std::to_string(1 + t);
      for (int i = 0; Clock::now() < end; ++i) {
        std::string name = made_up_names ? "m" + std::to_string(t) + "x" + std::to_string(i) : kOperator;
        srvtest::SignIn(port, source, name, "guess-" + std::to_string(i));
        ++tries;
      }
    });
  }
  for (auto& t : threads) t.join();
  double peak = srvtest::PeakMemoryMiB(g.pid());
  std::this_thread::sleep_for(500ms);
  std::string setting = std::string("console, 48 connections guessing ") +
                        (made_up_names ? "made-up names" : "one name") + " for 20 s";
  Row(setting, "sign-ins tried", tries);
  Row(setting, "password checks",
      static_cast<double>(srvtest::CountLines(g.Errors(), " failed console sign-in from ")));
  Row(setting, "peak memory MiB at start", at_start);
  Row(setting, "peak memory MiB", peak);
}

int OwnerAccepted(std::uint16_t port) {
  int accepted = 0;
  for (int i = 0; i < kOwnerTries; ++i) accepted += Login(port, "127.0.0.5", "alice", "secret1") == 0;
  return accepted;
}

void OwnerBesideAnotherAccount(int addresses) {
  TempDir data;
  srvtest::AddAccount(data.path(), "alice", "secret1");
  srvtest::AddCheapAccount(data.path(), "bob", "pw2");
  GatewayProcess g(data.path(), {"--login-backoff", "300"});
  if (!Started(g)) return;
  Login(g.port(), "127.0.0.5", "alice", "secret1");  // her known address
  for (int i = 0; i < 3; ++i) Login(g.port(), "127.0.0.9", "alice", "guess" + std::to_string(i));
  int before = OwnerAccepted(g.port());
  srvtest::FreshAddresses fresh;
  std::vector<std::string> sources;
  for (int i = 0; i < addresses; ++i) sources.push_back(fresh.Next());
  std::atomic<int> next{0}, bob{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kKnownThreads; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < addresses;) bob += Login(g.port(), sources[i].c_str(), "bob", "pw2") == 0;
    });
  }
  for (auto& t : threads) t.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  int after = OwnerAccepted(g.port());
  std::string setting = "owner guessed at, another account from " + std::to_string(addresses) + " addresses";
  Row(setting, "owner accepted of 10 before", before);
  Row(setting, "other account accepted", bob);
  Row(setting, "other account's seconds", took);
  Row(setting, "owner accepted of 10 after", after);
}

// One guess a second under a new name from a shared address, and a known
// user there signing in every 2 s.
void SharedAddress(bool console, double seconds) {
  TempDir data;
  auto gateway = StartWithAlice(data, console, "5");
  if (!gateway) return;
  GatewayProcess& g = *gateway;
  std::uint16_t port = console ? ConsolePort(g) : g.port();
  auto known = [&] {
    return console ? srvtest::SignIn(port, "127.0.0.1", kOperator, kOperatorPassword) == 303
                   : Login(port, "127.0.0.1", "alice", "secret1") == 0;
  };
  known();  // her address is known from now on
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::thread guesser([&] {
    auto next = Clock::now();
    for (int i = 0; Clock::now() < end; ++i) {
      std::string name = "n" + std::to_string(i);
      if (console) {
        srvtest::SignIn(port, "127.0.0.1", name, "wrong-pass");
      } else {
        Login(port, "127.0.0.1", name, "wrong");
      }
      std::this_thread::sleep_until(next += kSharedGuessEvery);
    }
  });
  int tried = 0, accepted = 0;
  for (auto next = Clock::now(); Clock::now() < end; std::this_thread::sleep_until(next += kSharedLoginEvery)) {
    ++tried;
    accepted += known();
  }
  guesser.join();
  std::string log = g.Errors();
  std::string setting = std::string(console ? "console" : "dialog") + ", new name a second from a shared address";
  Row(setting, "known user tried", tried);
  Row(setting, "known user accepted", accepted);
  Row(setting, "address's longest wait s",
      LongestWait(log, console ? "sign-ins from this address" : "logins from this address"));
}

}  // namespace

void RunAttackCases(const AttackOptions& o) {
  auto runs = [&](const char* name) { return o.only.empty() || o.only == name; };
  if (runs("flood")) {
    std::printf("# attacks: honest = logged in from its address before; flood = 600 logins under made-up names, each from a fresh address\n");
    HonestUnderFlood(o.flood_seconds, {}, "600 fresh addresses");
    HonestUnderFlood(o.flood_seconds, {"--max-connections", "4000"}, "600 fresh addresses, 4000 connections");
  }
  if (runs("waves")) {
    Waves(false);
    Waves(true);
  }
  if (runs("console-flood")) {
    ConsoleFlood(false);
    ConsoleFlood(true);
  }
  if (runs("known")) OwnerBesideAnotherAccount(o.known_addresses);
  if (runs("shared")) {
    SharedAddress(false, o.shared_seconds);
    SharedAddress(true, o.shared_seconds);
  }
}

}  // namespace loginbench
