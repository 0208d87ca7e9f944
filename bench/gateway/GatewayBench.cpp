// Gateway benchmark: N clients at once, each logging in, submitting six
// messages and closing; submits per second and the 99th-percentile submit
// latency, with durable commits and with synchronous writes off, and the
// ratio of the two. Logins are not timed (Argon2id is slow on purpose).
//
//   bench_gateway [--clients 1,64] [--work DIR]
//   bench_gateway --postgresql [--clients 64] [--work DIR]
//
// The data directories go under DIR (default: the build tree's bench folder,
// on a real disk, since /tmp may be memory and make fsync free).
// --postgresql: durable submits on the SQLite store and on a PostgreSQL
// store (a cluster of its own under DIR, with fsync, on loopback), five
// times each, their medians and the ratio PostgreSQL / SQLite.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GatewayProcess.h"
#include "Median.h"
#include "PgCluster.h"
#include "RawClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using srvtest::RawClient;

constexpr int kSubmitsPerSession = 6;
constexpr int kSessionsPerSetting = 64;  // rounds = this / clients, at least kMinRounds
// At 64 clients a round takes about 15 ms: 20 of them time some 8,000
// submits, enough that a busy machine's pauses do not decide the figure.
constexpr int kMinRounds = 20;

struct Figures {
  double submits_per_second = 0;
  double p99_ms = 0;
  int failures = 0;
};

// Here seconds is the wall time of the whole round, not the sum of the latencies, which overlap
// when several clients run.
struct Round {
  std::vector<double> latencies_ms;
  double seconds = 0;
  int failures = 0;
};

// One round: all clients log in, then start their submits together.
Round RunRound(std::uint16_t port, int clients) {
  // The first latch tells the main thread that each client has finished its login attempt; the
  // second holds them all until the clock has started.
  std::latch ready(clients), go(1);
  // Each thread writes only to its own element, so no lock is needed; the main thread reads them
  // after the joins.
  std::vector<std::vector<double>> latencies(clients);
  std::vector<int> failures(clients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, c] {
      RawClient client(port);
      bool in = client.Ask(srvtest::LoginFrame("bench", "bench")).status == 0;
      // Counted down even after a failed login, or ready.wait() would never return.
      ready.count_down();
      go.wait();
      for (int i = 0; in && i < kSubmitsPerSession; ++i) {
        auto start = Clock::now();
        srvtest::Reply r = client.Ask(srvtest::SubmitFrame("0912345678", "benchmark message"));
        std::chrono::duration<double, std::milli> took = Clock::now() - start;
        if (r.status != 0) ++failures[c];
        latencies[c].push_back(took.count());
      }
      // A client that could not log in adds no latencies but counts as six failed submits.
      if (!in) failures[c] += kSubmitsPerSession;
      client.Close();
    });
  }
  ready.wait();
  // Taken before the latch opens, so no submit can start ahead of the clock.
  auto start = Clock::now();
  go.count_down();
  for (auto& t : threads) t.join();
  Round round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int c = 0; c < clients; ++c) {
    round.latencies_ms.insert(round.latencies_ms.end(), latencies[c].begin(), latencies[c].end());
    round.failures += failures[c];
  }
  return round;
}

// Nearest-rank percentile on a sorted copy: for 384 values and p = 0.99, ceil(380.16) is 381, so
// the result is index 380.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// `store`: the options that put the store elsewhere than the data directory.
Figures Measure(const std::filesystem::path& work, int clients, const char* sync,
                const std::vector<std::string>& store = {}) {
  srvtest::TempDir data(work);
  srvtest::AddAccount(data.path(), "bench", "bench", store);  // into the store when it names one
  std::vector<std::string> options{"--sync", sync, "--max-connections", "1024"};
  options.insert(options.end(), store.begin(), store.end());
  srvtest::GatewayProcess gateway(data.path(), options);
  Figures f;
  if (!gateway.started()) {
    std::fprintf(stderr, "bench_gateway: the gateway did not start: %s\n", gateway.Errors().c_str());
    f.failures = 1;
    return f;
  }
  int rounds = std::max(kMinRounds, kSessionsPerSetting / clients);
  std::vector<double> latencies;
  double seconds = 0;
  for (int r = 0; r < rounds; ++r) {
    Round round = RunRound(gateway.port(), clients);
    latencies.insert(latencies.end(), round.latencies_ms.begin(), round.latencies_ms.end());
    seconds += round.seconds;
    f.failures += round.failures;
  }
  f.submits_per_second = seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0;
  f.p99_ms = Percentile(latencies, 0.99);
  return f;
}

void Row(const std::string& setting, const char* metric, double value) {
  std::printf("gateway\t%s\t%s\t%.2f\n", setting.c_str(), metric, value);
}

// Items that atoi reads as zero or less are dropped, so "4,x,0,8" gives 4 and 8; Measure divides
// by this number.
std::vector<int> ParseClients(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    int n = std::atoi(item.c_str());
    if (n > 0) out.push_back(n);
  }
  return out;
}

constexpr int kEngineRuns = 5;

// Durable submits per second on each engine, medians of kEngineRuns.
int CompareEngines(const std::filesystem::path& work, const std::vector<int>& clients) {
  PgCluster cluster(work.string(), true);
  if (!cluster.ok()) {
    std::fprintf(stderr, "bench_gateway: %s\n", cluster.error().c_str());
    return 1;
  }
  std::printf("# gateway: durable submits, SQLite store and PostgreSQL store (fsync on, "
              "loopback), medians of %d runs; data under %s\n",
              kEngineRuns, work.c_str());
  for (int n : clients) {
    std::vector<double> sqlite, postgres;
    int failures = 0;
    for (int run = 0; run < kEngineRuns; ++run) {
      Figures s = Measure(work, n, "full");
      const std::string db = cluster.FreshDatabase();
      Figures p = Measure(work, n, "full", {"--store", cluster.Uri(db)});
      sqlite.push_back(s.submits_per_second);
      postgres.push_back(p.submits_per_second);
      failures += s.failures + p.failures;
    }
    const std::string setting = std::to_string(n) + (n == 1 ? " client" : " clients");
    const double s = Median(sqlite), p = Median(postgres);
    Row(setting + ", SQLite, durable", "submits/s", s);
    Row(setting + ", PostgreSQL, durable", "submits/s", p);
    Row(setting + ", PostgreSQL/SQLite", "submits/s ratio", s > 0 ? p / s : 0);
    if (failures > 0) std::printf("# %s: %d submits failed\n", setting.c_str(), failures);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> clients{1, 64};
  std::filesystem::path work = BENCH_WORK_DIR;
  bool engines = false, clients_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--postgresql") {
      engines = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (option == "--clients") {
      clients = ParseClients(argv[i + 1]);
      clients_given = true;
    }
    if (option == "--work") work = argv[i + 1];
    ++i;
  }
  std::filesystem::create_directories(work);
  if (engines) return CompareEngines(work, clients_given ? clients : std::vector<int>{64});
  std::printf("# gateway: clients at once x (login, %d submits, close); data under %s\n",
              kSubmitsPerSession, work.c_str());
  for (int n : clients) {
    Figures durable = Measure(work, n, "full");
    Figures off = Measure(work, n, "off");
    std::string setting = std::to_string(n) + (n == 1 ? " client" : " clients");
    Row(setting + ", durable", "submits/s", durable.submits_per_second);
    Row(setting + ", durable", "p99 submit ms", durable.p99_ms);
    Row(setting + ", sync off", "submits/s", off.submits_per_second);
    Row(setting + ", sync off", "p99 submit ms", off.p99_ms);
    Row(setting + ", durable/off", "submits/s ratio",
        off.submits_per_second > 0 ? durable.submits_per_second / off.submits_per_second : 0);
    Row(setting + ", durable/off", "p99 ratio", off.p99_ms > 0 ? durable.p99_ms / off.p99_ms : 0);
    if (durable.failures + off.failures > 0) {
      std::printf("# %s: %d submits failed\n", setting.c_str(), durable.failures + off.failures);
    }
    std::fflush(stdout);
  }
  return 0;
}
