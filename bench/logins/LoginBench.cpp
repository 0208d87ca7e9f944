// Login benchmark, each login on a connection of its own as the dialog does:
//  - the median login time with 20,000 accounts divided by that with one
//    (the file is parsed once, so the ratio should stay near 1);
//  - the median time of a login for an unknown name beside a known one
//    (both pay one Argon2id verification);
//  - 200 logins at once, one from each of 200 addresses, on the default
//    options: how many are accepted, and when the last answer came;
//  - an honest client's login p99 while a flood of 500 logins a second
//    (with the right password, so no throttle stops it), each reset about
//    100 ms after its frame, goes on, divided by its p99 with no flood; once
//    from the flood's own address and once from another.
//
//  - then the logins under attack (AttackBench.h).
//
//   bench_logins [--flood-seconds 10] [--samples 21] [--attacks-only] [--attack NAME]
//                [--attack-seconds 30] [--known-addresses 20000] [--shared-seconds 60]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AttackBench.h"
#include "GatewayProcess.h"
#include "Median.h"
#include "RawClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using srvtest::RawClient;

constexpr int kManyAccounts = 20000;
constexpr auto kFloodInterval = 2ms;  // 500 a second
constexpr std::size_t kFloodOpen = 50;
constexpr auto kReplyLimit = 20s;     // beyond the dialog's 15 s: counted as failed
constexpr auto kDialogBound = 15s;
constexpr double kReplyLimitMs = 20000;
constexpr int kBaselineLogins = 40;

struct Timing {
  std::vector<double> ms;
  int failed = 0;  // no status 0 within the dialog's bound
};

// One login on a fresh connection; its time in ms, or a negative value.
double TimeLogin(std::uint16_t port, const std::string& name, const std::string& password,
                 const char* source = nullptr, int expected = 0) {
  auto start = Clock::now();
  RawClient client(port, source);
  srvtest::Reply r;
  bool sent = client.Send(srvtest::LoginFrame(name, password));
  bool answered = sent && client.Receive(r, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                kReplyLimit)) == RawClient::Outcome::kReply;
  std::chrono::duration<double, std::milli> took = Clock::now() - start;
  if (!answered || r.status != expected || took > kDialogBound) return -1;
  return took.count();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

void Row(const std::string& setting, const char* metric, double value) {
  std::printf("logins\t%s\t%s\t%.2f\n", setting.c_str(), metric, value);
  std::fflush(stdout);
}

// The accounts file with `count` accounts: alice as added, the rest copies
// of her hash under other names (parsing costs the same).
void FillAccounts(const std::filesystem::path& data, int count) {
  std::ifstream in(data / "accounts");
  std::string line, hash;
  while (std::getline(in, line)) {
    if (line.rfind("alice\t", 0) == 0) hash = line.substr(6);
  }
  std::ofstream out(data / "accounts", std::ios::app);
  for (int i = 1; i < count; ++i) out << "u" << i << '\t' << hash << '\n';
}

Timing Logins(std::uint16_t port, int samples, const std::string& name, int expected) {
  Timing t;
  for (int i = 0; i < samples; ++i) {
    double ms = TimeLogin(port, name, "secret1", nullptr, expected);
    if (ms < 0) {
      ++t.failed;
    } else {
      t.ms.push_back(ms);
    }
  }
  return t;
}

void AccountScale(int samples) {
  double median[2] = {0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    int count = pass == 0 ? 1 : kManyAccounts;
    srvtest::TempDir data;
    srvtest::AddAccount(data.path(), "alice", "secret1");
    FillAccounts(data.path(), count);
    srvtest::GatewayProcess gateway(data.path());
    if (!gateway.started()) {
      std::fprintf(stderr, "bench_logins: the gateway did not start: %s\n", gateway.Errors().c_str());
      return;
    }
    Timing known = Logins(gateway.port(), samples, "alice", 0);
    median[pass] = Median(known.ms);
    std::string setting = std::to_string(count) + (count == 1 ? " account" : " accounts");
    Row(setting, "median login ms", median[pass]);
    if (pass == 0) {
      Timing unknown = Logins(gateway.port(), samples, "nobody", 1);
      Row(setting, "median unknown-name ms", Median(unknown.ms));
      Row(setting, "unknown/known ratio", median[0] > 0 ? Median(unknown.ms) / median[0] : 0);
    }
  }
  Row("20000/1 accounts", "login time ratio", median[0] > 0 ? median[1] / median[0] : 0);
}

// 500 logins a second, each connection reset once 50 newer ones are open
// (about 100 ms after its frame, long enough for the gateway to take it),
// so never more than 50 are open at once.
void Flood(std::uint16_t port, Clock::time_point end, int& sent) {
  std::deque<std::unique_ptr<RawClient>> open;
  auto next = Clock::now();
  while (Clock::now() < end) {
    open.push_back(std::make_unique<RawClient>(port));
    open.back()->Send(srvtest::LoginFrame("alice", "secret1"));
    ++sent;
    if (open.size() > kFloodOpen) {
      open.front()->Reset();
      open.pop_front();
    }
    next += kFloodInterval;
    std::this_thread::sleep_until(next);
  }
  for (auto& c : open) c->Reset();
}

void FloodCase(double flood_seconds) {
  srvtest::TempDir data;
  srvtest::AddAccount(data.path(), "alice", "secret1");
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    srvtest::GatewayProcess gateway(data.path());
    if (!gateway.started()) {
      std::fprintf(stderr, "bench_logins: the gateway did not start: %s\n", gateway.Errors().c_str());
      return;
    }
    Timing quiet;
    for (int i = 0; i < kBaselineLogins; ++i) {
      double ms = TimeLogin(gateway.port(), "alice", "secret1", source);
      if (ms < 0) ++quiet.failed; else quiet.ms.push_back(ms);
    }
    int sent = 0;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(flood_seconds));
    std::thread flood([&] { Flood(gateway.port(), end, sent); });
    Timing busy;
    while (Clock::now() < end) {
      double ms = TimeLogin(gateway.port(), "alice", "secret1", source);
      // A login that failed the dialog's bound counts as the bench's own
      // reply limit: the percentile is then a lower bound.
      if (ms < 0) ++busy.failed;
      busy.ms.push_back(ms < 0 ? kReplyLimitMs : ms);
    }
    flood.join();
    double after = TimeLogin(gateway.port(), "alice", "secret1", source);

    std::string setting = std::string("honest from ") + source;
    Row(setting + ", no flood", "p99 login ms", Percentile(quiet.ms, 0.99));
    Row(setting + ", flood", "p99 login ms", Percentile(busy.ms, 0.99));
    Row(setting + ", flood", "median login ms", Median(busy.ms));
    Row(setting + ", flood", "logins tried", static_cast<double>(busy.ms.size()));
    Row(setting + ", flood", "logins failed", busy.failed);
    Row(setting + ", flood", "resets sent", sent);
    Row(setting + ", flood/no flood", "p99 ratio",
        Percentile(quiet.ms, 0.99) > 0 ? Percentile(busy.ms, 0.99) / Percentile(quiet.ms, 0.99) : 0);
    Row(setting + ", right after", "login ms", after < 0 ? kReplyLimitMs : after);
  }
}

// 200 logins sent at once, each from an address of its own, then every
// answer awaited within the dialog's bound.
void Simultaneous() {
  constexpr int kClients = 200;
  srvtest::TempDir data;
  srvtest::AddAccount(data.path(), "alice", "secret1");
  srvtest::GatewayProcess gateway(data.path());
  if (!gateway.started()) {
    std::fprintf(stderr, "bench_logins: the gateway did not start: %s\n", gateway.Errors().c_str());
    return;
  }
  std::vector<std::unique_ptr<RawClient>> clients;
  auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    std::string from = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
    clients.push_back(std::make_unique<RawClient>(gateway.port(), from.c_str()));
    clients.back()->Send(srvtest::LoginFrame("alice", "secret1"));
  }
  int accepted = 0, refused = 0, unanswered = 0;
  double last_ms = 0;
  for (auto& c : clients) {
    srvtest::Reply r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + kDialogBound -
                                                                      Clock::now());
    if (c->Receive(r, std::max(left, std::chrono::milliseconds(1))) !=
        RawClient::Outcome::kReply) {
      ++unanswered;
      continue;
    }
    last_ms = std::max(last_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++(r.status == 0 ? accepted : refused);
  }
  const std::string setting = "200 at once from 200 addresses";
  Row(setting, "accepted", accepted);
  Row(setting, "refused", refused);
  Row(setting, "unanswered in 15 s", unanswered);
  Row(setting, "last answer ms", last_ms);
}

}  // namespace

int main(int argc, char** argv) {
  double flood_seconds = 10;
  int samples = 21;
  bool attacks_only = false;
  loginbench::AttackOptions attacks;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--attacks-only") attacks_only = true;
    if (i + 1 >= argc) continue;
    if (option == "--flood-seconds") flood_seconds = std::atof(argv[i + 1]);
    if (option == "--samples") samples = std::atoi(argv[i + 1]);
    if (option == "--attack-seconds") attacks.flood_seconds = std::atof(argv[i + 1]);
    if (option == "--known-addresses") attacks.known_addresses = std::atoi(argv[i + 1]);
    if (option == "--shared-seconds") attacks.shared_seconds = std::atof(argv[i + 1]);
    if (option == "--attack") attacks.only = argv[i + 1];
  }
  if (!attacks_only) {
    std::printf("# logins: each on a connection of its own; flood: 500 logins/s, each reset ~100 ms later\n");
    std::printf("# logins failed: no status 0 within the dialog's 15 s bound; each counts as 20000 ms\n");
    AccountScale(samples);
    Simultaneous();
    FloodCase(flood_seconds);
  }
  loginbench::RunAttackCases(attacks);
  return 0;
}
