// Messages a second through the relay table's turns, as the relay makes
// them: each turn records the results of the messages the turn before
// marked (all accepted by Kannel) and marks up to a window of due ones, in
// one transaction, until the queue is empty. On SQLite, on PostgreSQL, and
// on PostgreSQL with two relays (two connections, two gateway names)
// turning at once on one table. Medians of five rounds.
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Median.h"
#include "PgCluster.h"
#include "store/RelayStore.h"
#include "store/StoreEngine.h"

namespace {

using namespace gw;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 4000;
constexpr int kWindow = 256;
constexpr int kRounds = 5;
constexpr int kFillBatch = 500;

bool Fill(Store& writer, RelayStore& table, std::int64_t& next_reference) {
  for (int done = 0; done < kMessages; done += kFillBatch) {
    if (!writer.Begin()) return false;
    for (int i = 0; i < kFillBatch; ++i) {
      Message m;
      m.reference = ++next_reference;
      m.account = "alice";
      m.number = "0912345678";
      m.text = "hello";
      m.submitted_ms = 1766000000000;
      if (!writer.Insert(m) || !table.Enqueue(m.reference, 1000)) return false;
    }
    if (!writer.Commit()) return false;
  }
  return true;
}

// Turns until nothing is due; the messages it finished.
int Drain(RelayStore& table) {
  std::vector<AttemptResult> results;
  int finished = 0;
  for (;;) {
    std::vector<DueMessage> due;
    if (!table.Turn(results, 2000, kWindow, due)) {
      std::fprintf(stderr, "turn: %s\n", table.LastError().c_str());
      return finished;
    }
    finished += static_cast<int>(results.size());
    if (due.empty() && results.empty()) return finished;
    results.clear();
    for (const auto& d : due) {
      results.push_back({d.row.reference, kannel::Verdict::kAccepted, "202 0: Accepted", 0});
    }
  }
}

void Row(const char* engine, const char* metric, double value) {
  std::printf("relay_table\t%s\t%s\t%.0f\n", engine, metric, value);
}

// One engine: `relays` relay tables drain the queue together, each round.
bool Run(const char* name, const StoreEngine& engine, int relays) {
  std::string error;
  auto writer = engine.OpenWriter(Sync::kFull, error);
  if (!writer) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return false;
  }
  auto loop = writer->RelayTable(error);
  std::vector<std::unique_ptr<RelayStore>> tables;
  for (int i = 0; i < relays; ++i) {
    tables.push_back(engine.OpenRelay(error));
    if (!tables.back()) {
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return false;
    }
    tables.back()->SetClaims("bench-" + std::to_string(i), 30000);
  }
  std::vector<double> rates;
  std::int64_t reference = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (!loop || !Fill(*writer, *loop, reference)) {
      std::fprintf(stderr, "%s: fill: %s\n", name, writer->LastError().c_str());
      return false;
    }
    std::vector<int> finished(static_cast<std::size_t>(relays));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < relays; ++i) {
      threads.emplace_back([&, i] {
        finished[static_cast<std::size_t>(i)] = Drain(*tables[static_cast<std::size_t>(i)]);
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int total = 0;
    for (int f : finished) total += f;
    if (total != kMessages) std::fprintf(stderr, "%s: %d of %d finished\n", name, total, kMessages);
    rates.push_back(total / seconds);
  }
  Row(name, "messages_per_s", Median(rates));
  return true;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  std::printf("# %d messages a round, turns of %d marks, %d rounds\n", kMessages, kWindow, kRounds);
  const std::filesystem::path dir =
      std::filesystem::path(BENCH_WORK_DIR) / ("relay_table-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Run("sqlite", *SqliteStoreEngine(dir / "messages.db"), 1);
  std::filesystem::remove_all(dir);
  PgCluster& cluster = PgCluster::Shared();
  if (!cluster.ok()) {
    std::fprintf(stderr, "PostgreSQL: %s\n", cluster.error().c_str());
    return 1;
  }
  std::string error;
  for (int relays : {1, 2}) {
    auto engine = PostgresStoreEngine(cluster.Uri(cluster.FreshDatabase()), error);
    if (!engine) {
      std::fprintf(stderr, "PostgreSQL: %s\n", error.c_str());
      return 1;
    }
    Run(relays == 1 ? "postgresql" : "postgresql_two_relays", *engine, relays);
  }
  return 0;
}
