// Idle connections benchmark: one client's query rate (queries answered per
// second, one at a time) against a gateway with no other connection open and
// against one with many idle connections (15,000 unless told), and the ratio
// of the two. A gateway whose loop turn grows with its connections shows it
// here. Both gateways run side by side and are measured in alternating short
// rounds, so that a machine busy with other work weighs on both alike.
//
//   bench_connections [--idle N] [--seconds S] [--work DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "GatewayProcess.h"
#include "Median.h"
#include "RawClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using srvtest::RawClient;

constexpr int kDefaultIdle = 15000;
constexpr double kDefaultSeconds = 4;  // of measuring, for each gateway
constexpr int kRounds = 20;            // per gateway, alternating
constexpr int kSpareFiles = 64;  // the bench's own descriptors beside the connections
// The gateway's cap: the idle ones, the client and a few; the gateway needs
// some 32 descriptors of its own besides, within the same limit.
constexpr int kSpareConnections = 16;

// A gateway of its own and one logged-in client with a message to ask about.
struct Setting {
  srvtest::TempDir data;
  std::unique_ptr<srvtest::GatewayProcess> gateway;
  std::unique_ptr<RawClient> client;
  std::string query;

  Setting(const std::filesystem::path& work, int cap) : data(work) {
    srvtest::AddAccount(data.path(), "bench", "bench");
    std::string n = std::to_string(cap);
    gateway = std::make_unique<srvtest::GatewayProcess>(
        data.path(), std::vector<std::string>{"--sync", "off", "--max-connections", n,
                                              "--max-per-address", n, "--idle-timeout", "3600",
                                              "--deliver-after", "3600"});
    if (!gateway->started()) return;
    client = std::make_unique<RawClient>(gateway->port());
    srvtest::Reply login = client->Ask(srvtest::LoginFrame("bench", "bench"));
    srvtest::Reply submitted = client->Ask(srvtest::SubmitFrame("0912345678", "benchmark"));
    if (login.status == 0 && submitted.status == 0) {
      query = srvtest::QueryFrame("0912345678", submitted.text);
    }
  }
  bool ready() const { return !query.empty(); }

  // Queries answered per second over `seconds`; 0 when one failed.
  double QueryRate(double seconds) {
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds));
    long answered = 0;
    while (Clock::now() < end) {
      if (client->Ask(query).status != 1) return 0;
      ++answered;
    }
    return static_cast<double>(answered) /
           std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// Raises the open-file limit for `idle` connections; the number of idle
// connections it allows.
int RaiseFileLimit(int idle) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  rlim_t wanted = std::min(static_cast<rlim_t>(idle + kSpareFiles), limit.rlim_max);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return std::min(idle, static_cast<int>(limit.rlim_cur) - kSpareFiles);
}

void Row(const std::string& setting, const char* metric, double value) {
  std::printf("connections\t%s\t%s\t%.2f\n", setting.c_str(), metric, value);
}

}  // namespace

int main(int argc, char** argv) {
  int idle = kDefaultIdle;
  double seconds = kDefaultSeconds;
  std::filesystem::path work = BENCH_WORK_DIR;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--idle") idle = std::atoi(argv[i + 1]);
    if (option == "--seconds") seconds = std::atof(argv[i + 1]);
    if (option == "--work") work = argv[i + 1];
  }
  if (int allowed = RaiseFileLimit(idle); allowed < idle) {
    std::printf("# connections: the open-file limit allows only %d idle connections\n", allowed);
    idle = std::max(allowed, 0);
  }
  std::filesystem::create_directories(work);
  Setting alone(work, idle + kSpareConnections), crowded(work, idle + kSpareConnections);
  if (!alone.ready() || !crowded.ready()) {
    std::fprintf(stderr, "bench_connections: a gateway did not start or serve: %s%s\n",
                 alone.gateway->Errors().c_str(), crowded.gateway->Errors().c_str());
    return 1;
  }
  std::printf("# connections: one client's queries, alone and beside %d idle connections\n", idle);
  std::vector<std::unique_ptr<RawClient>> idlers;
  int opened = 0;
  for (int i = 0; i < idle; ++i) {
    idlers.push_back(std::make_unique<RawClient>(crowded.gateway->port()));
    opened += idlers.back()->connected() ? 1 : 0;
  }
  crowded.QueryRate(seconds / kRounds);  // lets the gateway take them all in
  std::vector<double> none, with;
  for (int r = 0; r < kRounds; ++r) {
    none.push_back(alone.QueryRate(seconds / kRounds));
    with.push_back(crowded.QueryRate(seconds / kRounds));
  }
  double rate_none = Median(none), rate_with = Median(with);

  std::string setting = std::to_string(opened) + " idle";
  Row("no idle", "queries/s", rate_none);
  Row(setting, "queries/s", rate_with);
  Row(setting + "/none", "query rate ratio", rate_none > 0 ? rate_with / rate_none : 0);
  if (opened < idle) std::printf("# only %d of %d idle connections opened\n", opened, idle);
  return 0;
}
