// Idle connections benchmark: one client's query rate (queries answered per
// second, one at a time) with no other connection open, and with many idle
// ones open (15,000 unless told), and the ratio of the two. A gateway whose
// loop turn grows with its connections shows it here. The rate alone is
// measured before the idle connections are opened and again after they are
// closed, so that a machine busy with other work weighs on both sides.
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
constexpr double kDefaultSeconds = 2;
constexpr int kRounds = 5;
constexpr int kSpareFiles = 64;  // the bench's own descriptors beside the connections
// The gateway's cap: the idle ones, the client and a few; the gateway needs
// some 32 descriptors of its own besides, within the same limit.
constexpr int kSpareConnections = 16;

// Queries answered per second over `seconds`; 0 when one failed.
double QueryRate(RawClient& client, const std::string& reference, double seconds) {
  auto frame = srvtest::QueryFrame("0912345678", reference);
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long answered = 0;
  while (Clock::now() < end) {
    if (client.Ask(frame).status != 1) return 0;
    ++answered;
  }
  return static_cast<double>(answered) / std::chrono::duration<double>(Clock::now() - start).count();
}

// kRounds rates over `seconds` in all.
std::vector<double> Rates(RawClient& client, const std::string& reference, double seconds) {
  std::vector<double> rates;
  for (int i = 0; i < kRounds; ++i) rates.push_back(QueryRate(client, reference, seconds / kRounds));
  return rates;
}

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
  srvtest::TempDir data(work);
  srvtest::AddAccount(data.path(), "bench", "bench");
  std::string cap = std::to_string(idle + kSpareConnections);
  srvtest::GatewayProcess gateway(
      data.path(), {"--sync", "off", "--max-connections", cap, "--max-per-address", cap,
                    "--idle-timeout", "3600", "--deliver-after", "3600"});
  if (!gateway.started()) {
    std::fprintf(stderr, "bench_connections: the gateway did not start: %s\n",
                 gateway.Errors().c_str());
    return 1;
  }
  RawClient client(gateway.port());
  srvtest::Reply login = client.Ask(srvtest::LoginFrame("bench", "bench"));
  srvtest::Reply submitted = client.Ask(srvtest::SubmitFrame("0912345678", "benchmark"));
  if (login.status != 0 || submitted.status != 0) {
    std::fprintf(stderr, "bench_connections: login or submit failed\n");
    return 1;
  }
  std::printf("# connections: one client's queries, alone and beside %d idle connections\n", idle);
  std::vector<double> alone = Rates(client, submitted.text, seconds);

  std::vector<std::unique_ptr<RawClient>> idlers;
  int opened = 0;
  for (int i = 0; i < idle; ++i) {
    idlers.push_back(std::make_unique<RawClient>(gateway.port()));
    opened += idlers.back()->connected() ? 1 : 0;
  }
  QueryRate(client, submitted.text, seconds / kRounds);  // lets the gateway take them all in
  double crowded = Median(Rates(client, submitted.text, seconds));
  idlers.clear();
  QueryRate(client, submitted.text, seconds / kRounds);  // lets the gateway see them closed
  std::vector<double> after = Rates(client, submitted.text, seconds);
  alone.insert(alone.end(), after.begin(), after.end());
  double none = Median(alone);

  std::string with = std::to_string(opened) + " idle";
  Row("no idle", "queries/s", none);
  Row(with, "queries/s", crowded);
  Row(with + "/none", "query rate ratio", none > 0 ? crowded / none : 0);
  if (opened < idle) std::printf("# only %d of %d idle connections opened\n", opened, idle);
  return 0;
}
