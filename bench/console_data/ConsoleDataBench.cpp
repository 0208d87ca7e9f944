// Console data benchmark: stores of 1,000 and of 1,000,000 relayed messages
// (one every 2 s up to now, most accepted and delivered, the newest still
// queued), each filled in one transaction with prepared inserts, its running
// totals then filled from one scan as for a store made before them. On each:
// the median time of a search by number (a number every tenth message goes
// to), of a search by time over the older half (two pages), of a metrics
// scrape and of a dashboard, and the ratios 1M / 1k. Then
// the dashboard on a store of the large size whose messages were all
// submitted today (one every 50 ms up to now), against the small store; and
// the relay's count of the overdue reports (every 10 s), the metrics, the
// dashboard and the search of the overdue reports on a store of the large
// size whose SMS centre never sent a report (every accepted message awaits
// one, nearly all of them overdue), beside the small store.
//
// The same on a PostgreSQL store (--engine postgresql): each store a database
// of its own in a throw-away cluster on 127.0.0.1, its running totals made
// from its rows.
//
//   bench_console_data [--work DIR] [--sizes 1000,1000000] [--rounds 21]
//                      [--engine sqlite|postgresql]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sodium.h>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <vector>

#include "Median.h"
#include "PgCluster.h"
#include "common/Clock.h"
#include "relay/RelaySettings.h"
#include "store/StoreEngine.h"
#include "StoreFiller.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double fill_s = 0, search_ms = 0, search_time_ms = 0, metrics_ms = 0, dashboard_ms = 0,
         overdue_search_ms = 0, overdue_count_ms = 0;
  std::size_t found = 0;
  std::int64_t delivered = 0, today = 0, overdue = 0;
};

double Timed(int rounds, const std::function<bool()>& op) {
  std::vector<double> samples;
  op();  // warms the page cache and the statement's plan
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    if (!op()) return -1;
    samples.push_back(MsSince(start));
  }
  return Median(samples);
}

// Spacing of the store whose messages all came today.
constexpr std::int64_t kTodaySpacingMs = 50;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

bool postgres = false;  // --engine postgresql

// A store of `size` messages, filled: an SQLite file under `dir`, or a
// database of its own in the cluster.
std::shared_ptr<const gw::StoreEngine> Filled(const std::filesystem::path& dir, int size,
                                              std::int64_t now, std::int64_t spacing_ms,
                                              bool reported, std::string& error) {
  if (!postgres) {
    const auto file = dir / ("console-" + std::to_string(size) + ".db");
    if (!bench::FillStore(file, size, now, error, spacing_ms, reported)) return nullptr;
    return gw::SqliteStoreEngine(file);
  }
  PgCluster& cluster = PgCluster::Shared();
  const std::string db = cluster.ok() ? cluster.FreshDatabase() : std::string();
  if (db.empty()) {
    error = "no database in the cluster: " + cluster.error();
    return nullptr;
  }
  if (!bench::FillPgStore(cluster.Uri(db), size, now, error, spacing_ms, reported)) return nullptr;
  return gw::PostgresStoreEngine(cluster.Uri(db), error);
}

void Remove(const std::filesystem::path& dir, int size) {
  if (postgres) return;  // the cluster goes with the program
  const auto file = dir / ("console-" + std::to_string(size) + ".db");
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
}

bool Measure(const std::filesystem::path& dir, int size, int rounds, Figures& f,
             std::int64_t spacing_ms = bench::kDefaultSpacingMs, bool reported = true) {
  std::string error;
  const std::int64_t now = gw::NowMs();
  auto start = Clock::now();
  const auto engine = Filled(dir, size, now, spacing_ms, reported, error);
  if (!engine) {
    std::fprintf(stderr, "bench_console_data: filling a store of %d: %s\n", size, error.c_str());
    return false;
  }
  f.fill_s = MsSince(start) / 1000;
  auto data = engine->OpenConsole(1000, gw::kDefaultReportTimeoutMs, error);
  if (!data) {
    std::fprintf(stderr, "bench_console_data: %s\n", error.c_str());
    return false;
  }
  gw::console::Page page;
  f.search_ms = Timed(rounds, [&] {
    gw::console::SearchFilter filter;
    filter.number = bench::kFrequentNumber;
    return data->Search(filter, now, page);
  });
  f.found = page.messages.size();
  // A search by time alone over the older half of the store, its second page
  // too: a wide range that the newest messages do not reach.
  f.search_time_ms = Timed(rounds, [&] {
    gw::console::SearchFilter filter;
    filter.since_ms = now - static_cast<std::int64_t>(size) * spacing_ms - kDayMs;
    filter.until_ms = now - static_cast<std::int64_t>(size) * spacing_ms / 2;
    gw::console::Page first;
    if (!data->Search(filter, now, first) || !first.next_before) return false;
    filter.before_reference = first.next_before;
    return data->Search(filter, now, page);
  });
  gw::console::Metrics metrics;
  f.metrics_ms = Timed(rounds, [&] { return data->ReadMetrics(now, metrics); });
  f.delivered = metrics.by_state.delivered;
  auto relay = engine->OpenRelay(error);
  if (!relay) {
    std::fprintf(stderr, "bench_console_data: %s\n", error.c_str());
    return false;
  }
  f.overdue_count_ms = Timed(rounds, [&] {
    auto counted = relay->Overdue(now - gw::kDefaultReportTimeoutMs);
    if (counted) f.overdue = counted->count;
    return counted.has_value();
  });
  relay.reset();
  // The dashboard's link: the newest page of the overdue reports.
  f.overdue_search_ms = Timed(rounds, [&] {
    gw::console::SearchFilter filter;
    filter.overdue = true;
    return data->Search(filter, now, page);
  });
  gw::console::Dashboard dashboard;
  // The day starts at the latest midnight (UTC), or at the first message when
  // all were submitted within the last day.
  std::int64_t today = now - now % kDayMs;
  if (static_cast<std::int64_t>(size) * spacing_ms < kDayMs) {
    today = std::min(today, now - static_cast<std::int64_t>(size) * spacing_ms);
  }
  f.dashboard_ms = Timed(rounds, [&] { return data->ReadDashboard(now, today, dashboard); });
  f.today = dashboard.today.in_transit + dashboard.today.delivered + dashboard.today.undeliverable;
  data.reset();
  Remove(dir, size);
  return f.search_ms >= 0 && f.search_time_ms >= 0 && f.metrics_ms >= 0 && f.dashboard_ms >= 0 &&
         f.overdue_search_ms >= 0;
}

void Row(const std::string& which, const char* metric, double value) {
  std::printf("console\t%s\t%s\t%.3f\n", which.c_str(), metric, value);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path work = BENCH_WORK_DIR;
  std::vector<int> sizes = {1000, 1000000};
  int rounds = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--work") work = argv[i + 1];
    if (option == "--sizes") sizes = bench::ParseSizes(argv[i + 1]);
    if (option == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (option == "--engine") postgres = std::string(argv[i + 1]) == "postgresql";
  }
  if (sodium_init() < 0 || sizes.size() != 2) return 1;
  umask(077);  // the store's files as the gateway makes them
  std::filesystem::create_directories(work);
  std::printf("# console: %s stores of %d and %d relayed messages under %s, medians of %d rounds\n",
              postgres ? "PostgreSQL" : "SQLite", sizes[0], sizes[1],
              postgres ? "a throw-away cluster" : work.c_str(), rounds);
  Figures small, large, all_today, unreported;
  if (!Measure(work, sizes[0], rounds, small) || !Measure(work, sizes[1], rounds, large) ||
      !Measure(work, sizes[1], rounds, all_today, kTodaySpacingMs) ||
      !Measure(work, sizes[1], rounds, unreported, bench::kDefaultSpacingMs, false)) {
    return 1;
  }
  for (auto [f, size] : {std::pair{&small, sizes[0]}, {&large, sizes[1]}}) {
    std::string which = std::to_string(size);
    Row(which, "fill_s", f->fill_s);
    Row(which, "search_number_ms", f->search_ms);
    Row(which, "search_time_range_ms", f->search_time_ms);
    Row(which, "metrics_ms", f->metrics_ms);
    Row(which, "dashboard_ms", f->dashboard_ms);
    Row(which, "search_overdue_ms", f->overdue_search_ms);
    Row(which, "count_overdue_ms", f->overdue_count_ms);
    std::printf("# %d messages: a search found %zu, %lld delivered, %lld today\n", size,
                f->found, static_cast<long long>(f->delivered), static_cast<long long>(f->today));
  }
  std::string ratio = "ratio " + std::to_string(sizes[1]) + "/" + std::to_string(sizes[0]);
  Row(ratio, "search_number", large.search_ms / small.search_ms);
  Row(ratio, "search_time_range", large.search_time_ms / small.search_time_ms);
  Row(ratio, "metrics", large.metrics_ms / small.metrics_ms);
  Row(ratio, "dashboard", large.dashboard_ms / small.dashboard_ms);
  const std::string today = std::to_string(sizes[1]) + " today";
  Row(today, "fill_s", all_today.fill_s);
  Row(today, "dashboard_ms", all_today.dashboard_ms);
  std::printf("# %d messages all submitted today: %lld counted today\n", sizes[1],
              static_cast<long long>(all_today.today));
  Row("ratio " + today + "/" + std::to_string(sizes[0]), "dashboard",
      all_today.dashboard_ms / small.dashboard_ms);
  const std::string never = std::to_string(sizes[1]) + " never reported";
  Row(never, "metrics_ms", unreported.metrics_ms);
  Row(never, "dashboard_ms", unreported.dashboard_ms);
  Row(never, "search_overdue_ms", unreported.overdue_search_ms);
  Row(never, "count_overdue_ms", unreported.overdue_count_ms);
  std::printf("# %d messages, no report ever: %lld overdue\n", sizes[1],
              static_cast<long long>(unreported.overdue));
  Row("ratio " + never + "/" + std::to_string(sizes[0]), "metrics",
      unreported.metrics_ms / small.metrics_ms);
  std::printf("# goals: search, metrics and dashboard ratios at most 2\n");
  return 0;
}
