// Several gateways on one PostgreSQL store, on a cluster of the benchmark's
// own under DIR (fsync and synchronous_commit on, loopback):
//  - durable submits a second of 64 clients spread over one gateway, then
//    over two, and the ratio two / one;
//  - a gateway killed (SIGKILL) while Kannel holds its messages: the seconds
//    from the kill to the other gateway's first send of one of them, with
//    a short relay lease.
// Medians of five runs each.
//
//   bench_pg_multi [--clients 64] [--work DIR]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GatewayGroup.h"
#include "Median.h"
#include "RawClient.h"
#include "SlowSmsbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using srvtest::GatewayGroup;
using srvtest::RawClient;
using srvtest::SlowSmsbox;

constexpr int kRuns = 5;
constexpr int kSubmitsPerClient = 400;
constexpr int kLeaseSeconds = 10;  // the shortest the gateway takes
constexpr int kHeldMessages = 20;  // the killed gateway's, waiting for Kannel
constexpr auto kSendLimit = 60s;   // for a message to reach the stand-in

// Submits a second of `clients` clients, dealt in turn to the group's
// gateways: each logs in (not timed), then all submit together.
double SubmitsPerSecond(GatewayGroup& group, int clients, int& failures) {
  std::latch ready(clients), go(1);
  std::vector<int> failed(clients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      RawClient client(group[c % group.size()].port());
      const bool in = client.Ask(srvtest::LoginFrame("bench", "bench")).status == 0;
      ready.count_down();
      go.wait();
      for (int i = 0; i < kSubmitsPerClient; ++i) {
        if (!in ||
            client.Ask(srvtest::SubmitFrame("0912345678", "benchmark message")).status != 0) {
          ++failed[c];
        }
      }
    });
  }
  ready.wait();
  const auto start = Clock::now();
  go.count_down();
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int f : failed) failures += f;
  return seconds > 0 ? clients * kSubmitsPerClient / seconds : 0;
}

// One run: a fresh database, `gateways` gateways on it (durable).
double Throughput(PgCluster& cluster, int gateways, int clients, int& failures) {
  GatewayGroup group(cluster);
  group.AddAccount("bench", "bench");
  for (int g = 0; g < gateways; ++g) {
    srvtest::GatewayProcess& gateway =
        group.Start({"--sync", "full", "--max-connections", "1024", "--deliver-after", "3600"});
    if (!gateway.started()) {
      std::fprintf(stderr, "bench_pg_multi: a gateway did not start: %s\n",
                   gateway.Errors().c_str());
      ++failures;
      return 0;
    }
  }
  return SubmitsPerSecond(group, clients, failures);
}

// One run of the kill: gateway A takes kHeldMessages while the stand-in
// holds Kannel's answers, gateway B starts once A has sent them all; A is
// killed, the stand-in lets go. The seconds from the kill to B's first
// request for one of A's messages; negative when it never came.
double KillToFirstSend(PgCluster& cluster, const std::filesystem::path& work) {
  srvtest::TempDir dir(work);
  const auto password = dir.path() / "kannel-password";
  std::ofstream(password) << "bench\n";
  std::filesystem::permissions(password, std::filesystem::perms::owner_read);
  SlowSmsbox smsbox;
  smsbox.Hold(true);
  const std::vector<std::string> relay{"--kannel",
                                       smsbox.url(),
                                       "--kannel-user",
                                       "bench",
                                       "--kannel-password-file",
                                       password.string(),
                                       "--dlr-listen",
                                       "127.0.0.1:0",
                                       "--relay-lease",
                                       std::to_string(kLeaseSeconds)};
  GatewayGroup group(cluster);
  group.AddAccount("bench", "bench");
  srvtest::GatewayProcess& a = group.Start(relay);
  if (!a.started()) {
    std::fprintf(stderr, "bench_pg_multi: the relaying gateway did not start: %s\n",
                 a.Errors().c_str());
    return -1;
  }
  std::set<std::int64_t> sent_by_a;
  {
    RawClient client(a.port());
    if (client.Ask(srvtest::LoginFrame("bench", "bench")).status != 0) return -1;
    for (int i = 0; i < kHeldMessages; ++i) {
      srvtest::Reply r = client.Ask(srvtest::SubmitFrame("0912345678", "held"));
      if (r.status == 0) sent_by_a.insert(std::stoll(r.text));
    }
  }
  if (!smsbox.WaitForAll(sent_by_a, kSendLimit)) return -1;
  srvtest::GatewayProcess& b = group.Start(relay);
  if (!b.started() || !srvtest::ReportPort(b)) return -1;
  const std::uint16_t b_port = srvtest::ReportPort(b);
  const auto killed = Clock::now();
  a.KillHard();
  smsbox.Hold(false);
  Clock::time_point first{};
  smsbox.WaitUntil(
      [&](const SlowSmsbox::Arrivals& seen) {
        for (std::int64_t r : sent_by_a) {
          auto it = seen.find(r);
          if (it == seen.end()) continue;
          for (const auto& arrival : it->second) {
            if (arrival.report_port == b_port &&
                (first == Clock::time_point{} || arrival.at < first)) {
              first = arrival.at;
            }
          }
        }
        return first != Clock::time_point{};
      },
      kSendLimit);
  return first == Clock::time_point{} ? -1 : std::chrono::duration<double>(first - killed).count();
}

void Row(const std::string& setting, const char* metric, double value) {
  std::printf("pg_multi\t%s\t%s\t%.2f\n", setting.c_str(), metric, value);
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 64;
  std::filesystem::path work = BENCH_WORK_DIR;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--clients") clients = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--work") work = argv[i + 1];
  }
  std::filesystem::create_directories(work);
  PgCluster cluster(work.string(), true);
  if (!cluster.ok()) {
    std::fprintf(stderr, "bench_pg_multi: %s\n", cluster.error().c_str());
    return 1;
  }
  std::printf("# pg_multi: %d clients x %d durable submits over one and two gateways on one "
              "PostgreSQL store (fsync on, loopback, under %s), medians of %d runs\n",
              clients, kSubmitsPerClient, work.c_str(), kRuns);
  std::vector<double> one, two, kills;
  int failures = 0;
  for (int run = 0; run < kRuns; ++run) {
    one.push_back(Throughput(cluster, 1, clients, failures));
    two.push_back(Throughput(cluster, 2, clients, failures));
  }
  const std::string setting = std::to_string(clients) + " clients";
  Row(setting + ", 1 gateway", "submits/s", Median(one));
  Row(setting + ", 2 gateways", "submits/s", Median(two));
  Row(setting + ", 2 gateways/1", "submits/s ratio",
      Median(one) > 0 ? Median(two) / Median(one) : 0);
  if (failures > 0) std::printf("# %d submits failed\n", failures);
  std::fflush(stdout);
  int missed = 0;
  for (int run = 0; run < kRuns; ++run) {
    const double seconds = KillToFirstSend(cluster, work);
    if (seconds < 0) {
      ++missed;
    } else {
      kills.push_back(seconds);
    }
  }
  std::string each;
  for (double k : kills) each += " " + std::to_string(k).substr(0, 5);
  std::printf("# kill: the runs' seconds:%s\n", each.c_str());
  if (!kills.empty()) {
    Row("kill -9, lease " + std::to_string(kLeaseSeconds) + " s", "s to other's send",
        Median(kills));
  }
  if (missed > 0)
    std::printf("# kill: %d of %d runs saw no send by the other gateway\n", missed, kRuns);
  return 0;
}
