// Console benchmark, against the real gateway over HTTP on loopback:
// - the dialog's submit rate (clients at once, each logging in and then
//   submitting for a fixed time) with the console in use (the dashboard's
//   own /api/dashboard poll every 2 s under a session, /metrics scraped every
//   second under HTTP Basic) against without, in alternating rounds; goal of
//   the ratio: at least 0.95;
// - on stores of 1,000 and of 1,000,000 relayed messages (bench/console_data's
//   filler): the median time of a search by number (GET /api/messages) and of
//   a /metrics scrape, and the ratios 1M / 1k; goal: at most 2;
// - the dialog's submit rate while an operator's script polls
//   /api/dashboard as fast as it can on 16 connections, against without;
//   goal of the ratio: at least 0.8; and the store's write-ahead log at its
//   largest meanwhile and once the script has stopped;
// - the CSV export of every message of a store of 100,000: every row, and
//   the gateway's resident memory before it and its peak while it streams
//   (bounded: the export holds one page of the search at a time).
//
//   bench_console [--work DIR] [--clients 8] [--seconds 6] [--rounds 5]
//                 [--sizes 1000,1000000] [--samples 21] [--pollers 16]
//                 [--csv-size 100000] [--only submit|stores|polling|csv]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <curl/curl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "GatewayProcess.h"
#include "Median.h"
#include "RawClient.h"
#include "StoreFiller.h"
#include "common/Clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kOperator = "bench";
constexpr const char* kOperatorPassword = "bench-console-1";
constexpr auto kDashboardEvery = 2s;  // as the page polls
constexpr auto kScrapeEvery = 1s;     // a tight Prometheus scrape interval

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t Append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One keep-alive connection to the console.
class Http {
 public:
  Http() : curl_(curl_easy_init()) {}
  ~Http() { curl_easy_cleanup(curl_); }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // GET (or POST of `form`); the status, 0 when no answer came.
  long Request(const std::string& url, const std::string& form = "") {
    body_.clear();
    headers_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &headers_);
    if (!user_.empty()) curl_easy_setopt(curl_, CURLOPT_USERPWD, user_.c_str());
    // The page's script: its session's token, and the header of its POSTs.
    curl_slist* headers = nullptr;
    if (!token_.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token_).c_str());
    if (!form.empty()) headers = curl_slist_append(headers, "X-CSRF-Token: 1");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    if (form.empty()) {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, form.c_str());
    }
    long status = 0;
    if (curl_easy_perform(curl_) == CURLE_OK) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return status;
  }
  void Basic(const std::string& user) { user_ = user; }
  // Signs in as the sign-in page does and keeps the session's token.
  bool SignIn(const std::string& base) {
    if (Request(base + "/api/login", std::string("name=") + kOperator + "&password=" + kOperatorPassword) != 200) {
      return false;
    }
    auto at = body_.find("\"token\":\"");
    if (at == std::string::npos) return false;
    at += 9;
    token_ = body_.substr(at, body_.find('"', at) - at);
    return true;
  }
  const std::string& body() const { return body_; }

 private:
  CURL* curl_;
  std::string body_, headers_, user_, token_;
};

// The console's URL from the gateway's "console on URL" line.
std::string ConsoleUrl(const srvtest::GatewayProcess& g) {
  std::string out = g.Output();
  auto at = out.find("console on ");
  if (at == std::string::npos) return {};
  return out.substr(at + 11, out.find('\n', at) - at - 11);
}

bool AddOperator(const std::filesystem::path& data) {
  auto r = srvtest::RunGateway({"--data", data.string(), "add-operator", kOperator},
                               std::string(kOperatorPassword) + "\n");
  if (r.exit_code != 0) std::fprintf(stderr, "bench_console: add-operator: %s\n", r.err.c_str());
  return r.exit_code == 0;
}

// Runs `op` every `period` until stopped; counts the answers that were not 200.
class Every {
 public:
  Every(std::chrono::milliseconds period, std::function<long()> op)
      : thread_([this, period, op] {
          std::unique_lock lock(mutex_);
          while (!stop_) {
            lock.unlock();
            auto start = Clock::now();
            if (op() != 200) ++failures_;
            double took = MsSince(start);
            ++done_;
            lock.lock();
            took_ms_.push_back(took);
            wake_.wait_for(lock, period, [this] { return stop_; });
          }
        }) {}
  ~Every() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  int done() const { return done_; }
  int failures() const { return failures_; }
  std::vector<double> Times() {
    std::lock_guard lock(mutex_);
    return took_ms_;
  }

 private:
  std::vector<double> took_ms_;  // each request's time
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<int> done_{0}, failures_{0};
  std::thread thread_;
};

struct Rate {
  double per_second = 0;
  int failures = 0;
};

// Clients at once, each logged in, submitting back to back for `seconds`.
Rate SubmitFor(std::uint16_t port, int clients, double seconds) {
  std::atomic<long> submits{0};
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      srvtest::RawClient client(port);
      bool in = client.Ask(srvtest::LoginFrame("bench", "bench")).status == 0;
      ++ready;
      while (ready < clients) std::this_thread::sleep_for(1ms);
      while (in && !stop) {
        if (client.Ask(srvtest::SubmitFrame("0912345678", "benchmark message")).status == 0) {
          ++submits;
        } else {
          ++failures;
        }
      }
      if (!in) ++failures;
    });
  }
  while (ready < clients) std::this_thread::sleep_for(1ms);
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double took = MsSince(start) / 1000;
  return {static_cast<double>(submits) / took, failures};
}

void Row(const std::string& which, const char* metric, double value) {
  std::printf("console\t%s\t%s\t%.3f\n", which.c_str(), metric, value);
}

// The gateway with its console, the dialog's account and an operator, for
// the submit rounds; null when it did not start. `base`: the console's URL.
std::unique_ptr<srvtest::GatewayProcess> SubmitGateway(const std::filesystem::path& data,
                                                       std::string& base) {
  srvtest::AddAccount(data, "bench", "bench");
  if (!AddOperator(data)) return nullptr;
  auto g = std::make_unique<srvtest::GatewayProcess>(
      data, std::vector<std::string>{"--console", "127.0.0.1:0", "--max-connections", "1024"});
  base = ConsoleUrl(*g);
  if (!g->started() || base.empty()) {
    std::fprintf(stderr, "bench_console: the gateway did not start: %s\n", g->Errors().c_str());
    return nullptr;
  }
  return g;
}

struct Rounds {
  std::vector<double> ratios;  // with / without, each round's
  double off_sum = 0, on_sum = 0;
  int failures = 0;
};

// Rounds of the submit rate without and with `load` on the console,
// alternating (off, on, on, off, ...) so that a drift of the machine falls
// on both alike.
Rounds Alternate(int rounds, const std::function<Rate()>& off, const std::function<Rate()>& on,
                 const char* load) {
  Rounds all;
  for (int r = 0; r < rounds; ++r) {
    Rate without, with;
    const bool on_first = r % 2 == 1;
    if (on_first) with = on();
    without = off();
    if (!on_first) with = on();
    all.failures += without.failures + with.failures;
    all.off_sum += without.per_second;
    all.on_sum += with.per_second;
    all.ratios.push_back(with.per_second / without.per_second);
    std::printf("# round %d: %.0f submits/s without %s, %.0f with it (%.3f)\n", r + 1,
                without.per_second, load, with.per_second, all.ratios.back());
  }
  return all;
}

// The console in use as an operator uses it: the dashboard and a scrape.
bool SubmitRates(const std::filesystem::path& work, int clients, double seconds, int rounds) {
  srvtest::TempDir dir(work);
  std::string base;
  auto gateway = SubmitGateway(dir.path() / "data", base);
  if (!gateway) return false;
  srvtest::GatewayProcess& g = *gateway;
  Http page, scraper;
  scraper.Basic(std::string(kOperator) + ":" + kOperatorPassword);
  if (!page.SignIn(base)) {
    std::fprintf(stderr, "bench_console: the sign-in failed\n");
    return false;
  }
  int polls = 0, poll_failures = 0;
  std::vector<double> dashboard_ms, metrics_ms;  // the console's requests meanwhile
  auto off = [&] { return SubmitFor(g.port(), clients, seconds); };
  auto on = [&] {
    Every dashboard(kDashboardEvery, [&] { return page.Request(base + "/api/dashboard"); });
    Every metrics(kScrapeEvery, [&] { return scraper.Request(base + "/metrics"); });
    Rate rate = SubmitFor(g.port(), clients, seconds);
    polls += dashboard.done() + metrics.done();
    for (double t : dashboard.Times()) dashboard_ms.push_back(t);
    for (double t : metrics.Times()) metrics_ms.push_back(t);
    poll_failures += dashboard.failures() + metrics.failures();
    return rate;
  };
  Rounds all = Alternate(rounds, off, on, "the console");
  std::string which = std::to_string(clients) + " clients";
  Row(which + ", without console", "submits/s", all.off_sum / rounds);
  Row(which + ", console in use", "submits/s", all.on_sum / rounds);
  Row(which + ", in use/without", "submits/s ratio", Median(all.ratios));
  Row(which + ", console in use", "dashboard_ms", Median(dashboard_ms));
  Row(which + ", console in use", "metrics_ms", Median(metrics_ms));
  std::printf("# %d console requests (%d not 200), %d submits failed; goal: ratio at least 0.95\n",
              polls, poll_failures, all.failures);
  return poll_failures == 0 && all.failures == 0;
}

std::uintmax_t SizeOr0(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

double Megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// An operator's script: `pollers` connections, each asking for the
// dashboard again as soon as the last answer came, until stopped; the
// answers by status, and the store's write-ahead log at its largest.
class Poller {
 public:
  Poller(const std::string& base, int pollers, std::filesystem::path wal) : wal_(std::move(wal)) {
    for (int i = 0; i < pollers; ++i) {
      threads_.emplace_back([this, base] {
        Http http;
        http.Basic(std::string(kOperator) + ":" + kOperatorPassword);
        while (!stop_) {
          long status = http.Request(base + "/api/dashboard");
          (status == 200 ? ok_ : refused_)++;
        }
      });
    }
    threads_.emplace_back([this] {
      while (!stop_) {
        largest_ = std::max<std::uintmax_t>(largest_, SizeOr0(wal_));
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Poller() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  long answered() const { return ok_; }
  long refused() const { return refused_; }
  std::uintmax_t largest_wal() const { return largest_; }

 private:
  std::filesystem::path wal_;
  std::atomic<bool> stop_{false};
  std::atomic<long> ok_{0}, refused_{0};
  std::atomic<std::uintmax_t> largest_{0};
  std::vector<std::thread> threads_;
};

// Rounds without and with the script polling; then the log once the script
// has stopped and a few submits have followed.
bool PollingRates(const std::filesystem::path& work, int clients, double seconds, int rounds,
                  int pollers) {
  srvtest::TempDir dir(work);
  const std::filesystem::path data = dir.path() / "data";
  std::string base;
  auto gateway = SubmitGateway(data, base);
  if (!gateway) return false;
  srvtest::GatewayProcess& g = *gateway;
  const std::filesystem::path wal = data / "messages.db-wal";
  double answered_per_s = 0;
  long refused = 0;
  std::uintmax_t largest = 0;
  auto off = [&] { return SubmitFor(g.port(), clients, seconds); };
  auto on = [&] {
    Poller script(base, pollers, wal);
    Rate rate = SubmitFor(g.port(), clients, seconds);
    script.Stop();
    answered_per_s += static_cast<double>(script.answered()) / seconds;
    refused += script.refused();
    largest = std::max(largest, script.largest_wal());
    return rate;
  };
  Rounds all = Alternate(rounds, off, on, "the script");
  // The readers have let go: the next commits may start the log over.
  std::this_thread::sleep_for(2s);
  SubmitFor(g.port(), 1, 1);
  std::string which = std::to_string(clients) + " clients";
  Row(which + ", without script", "submits/s", all.off_sum / rounds);
  Row(which + ", script polling", "submits/s", all.on_sum / rounds);
  Row(which + ", polling/without", "submits/s ratio", Median(all.ratios));
  Row(std::to_string(pollers) + " pollers", "dashboards/s", answered_per_s / rounds);
  Row(std::to_string(pollers) + " pollers", "wal_max_MB", Megabytes(largest));
  Row("after the script", "wal_MB", Megabytes(SizeOr0(wal)));
  std::printf("# %ld polls not answered 200 (paced out), %d submits failed; goal: ratio at least 0.8\n",
              refused, all.failures);
  return all.failures == 0;
}

struct StoreFigures {
  double fill_s = 0, search_ms = 0, metrics_ms = 0;
  bool found = false;
};

// A pause between two timed requests, so that each one's time is the
// request's own and not the wait for a turn of the caller's share of the
// console's request rate (10 a second).
constexpr auto kBetweenSamples = 150ms;

double Timed(int samples, Http& http, const std::string& url, bool& ok) {
  std::vector<double> times;
  ok = http.Request(url) == 200;  // warms the page cache, the plan, the Basic check
  for (int i = 0; ok && i < samples; ++i) {
    std::this_thread::sleep_for(kBetweenSamples);
    auto start = Clock::now();
    ok = http.Request(url) == 200;
    times.push_back(MsSince(start));
  }
  return Median(times);
}

bool OnStore(const std::filesystem::path& work, int size, int samples, StoreFigures& f) {
  srvtest::TempDir dir(work);
  std::filesystem::path data = dir.path() / "data";
  if (!AddOperator(data)) return false;
  std::string error;
  auto start = Clock::now();
  if (!bench::FillStore(data / "messages.db", size, gw::NowMs(), error)) {
    std::fprintf(stderr, "bench_console: filling: %s\n", error.c_str());
    return false;
  }
  f.fill_s = MsSince(start) / 1000;
  srvtest::GatewayProcess g(data, {"--console", "127.0.0.1:0"});
  std::string base = ConsoleUrl(g);
  if (!g.started() || base.empty()) {
    std::fprintf(stderr, "bench_console: the gateway did not start: %s\n", g.Errors().c_str());
    return false;
  }
  Http http;
  http.Basic(std::string(kOperator) + ":" + kOperatorPassword);
  bool search_ok = false, metrics_ok = false;
  f.search_ms = Timed(samples, http, base + "/api/messages?number=" + bench::kFrequentNumber, search_ok);
  f.found = http.body().find("\"reference\"") != std::string::npos;
  f.metrics_ms = Timed(samples, http, base + "/metrics", metrics_ok);
  return search_ok && metrics_ok && f.found;
}

bool StoreRatios(const std::filesystem::path& work, const std::vector<int>& sizes, int samples) {
  StoreFigures small, large;
  if (!OnStore(work, sizes[0], samples, small) || !OnStore(work, sizes[1], samples, large)) return false;
  for (auto [f, size] : {std::pair{&small, sizes[0]}, {&large, sizes[1]}}) {
    std::string which = std::to_string(size) + " over HTTP";
    Row(which, "fill_s", f->fill_s);
    Row(which, "search_number_ms", f->search_ms);
    Row(which, "metrics_ms", f->metrics_ms);
  }
  std::string ratio = "HTTP ratio " + std::to_string(sizes[1]) + "/" + std::to_string(sizes[0]);
  Row(ratio, "search_number", large.search_ms / small.search_ms);
  Row(ratio, "metrics", large.metrics_ms / small.metrics_ms);
  std::printf("# goals: search and metrics ratios at most 2\n");
  return true;
}

// A process's resident memory from /proc: VmRSS now, VmHWM its peak; in KiB.
long ProcKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// The CSV export of a search of every message of a store of `size`: its rows
// counted, and the gateway's resident memory before it and while it streams.
bool CsvExport(const std::filesystem::path& work, int size) {
  srvtest::TempDir dir(work);
  std::filesystem::path data = dir.path() / "data";
  std::string error;
  if (!AddOperator(data) || !bench::FillStore(data / "messages.db", size, gw::NowMs(), error)) {
    std::fprintf(stderr, "bench_console: filling: %s\n", error.c_str());
    return false;
  }
  srvtest::GatewayProcess g(data, {"--console", "127.0.0.1:0"});
  std::string base = ConsoleUrl(g);
  if (!g.started() || base.empty()) return false;
  Http http;
  http.Basic(std::string(kOperator) + ":" + kOperatorPassword);
  if (http.Request(base + "/api/messages") != 200) return false;  // a page of the same search
  // The peak of the whole process (VmHWM) holds the Argon2id check of the
  // sign-in; the resident memory sampled while the export streams tells it.
  long before_kib = ProcKiB(g.pid(), "VmRSS:"), peak_kib = before_kib;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak_kib = std::max(peak_kib, ProcKiB(g.pid(), "VmRSS:"));
      std::this_thread::sleep_for(2ms);
    }
  });
  auto start = Clock::now();
  long status = http.Request(base + "/api/messages.csv");
  double took_s = MsSince(start) / 1000;
  done = true;
  sampler.join();
  long lines = 0;
  for (char c : http.body()) lines += c == '\n';
  lines -= 1;  // the header
  std::string which = "CSV of " + std::to_string(size);
  Row(which, "rows", static_cast<double>(lines));
  Row(which, "bytes", static_cast<double>(http.body().size()));
  Row(which, "seconds", took_s);
  Row(which, "rss_before_kib", static_cast<double>(before_kib));
  Row(which, "rss_peak_while_streaming_kib", static_cast<double>(peak_kib));
  std::printf("# goals: every row (%d), the resident memory while streaming within a few MiB "
              "of before\n", size);
  return status == 200 && lines == size;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path work = BENCH_WORK_DIR;
  int clients = 8, rounds = 5, samples = 21, pollers = 16, csv_size = 100000;
  double seconds = 6;
  std::vector<int> sizes = {1000, 1000000};
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--work") work = argv[i + 1];
    if (option == "--clients") clients = std::stoi(argv[i + 1]);
    if (option == "--seconds") seconds = std::stod(argv[i + 1]);
    if (option == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (option == "--sizes") sizes = bench::ParseSizes(argv[i + 1]);
    if (option == "--samples") samples = std::stoi(argv[i + 1]);
    if (option == "--pollers") pollers = std::stoi(argv[i + 1]);
    if (option == "--only") only = argv[i + 1];
    if (option == "--csv-size") csv_size = std::stoi(argv[i + 1]);
  }
  if (sizes.size() != 2 || clients < 1 || rounds < 1) return 1;
  umask(077);  // the store's files as the gateway makes them
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::filesystem::create_directories(work);
  std::printf("# console: the gateway's console over HTTP on loopback; data under %s\n", work.c_str());
  bool ok = true;
  if (only.empty() || only == "submit") {
    std::printf("# submit rate: %d clients for %.0f s a round, %d rounds each way\n", clients, seconds, rounds);
    ok = SubmitRates(work, clients, seconds, rounds) && ok;
  }
  if (only.empty() || only == "polling") {
    std::printf("# submit rate: %d clients for %.0f s a round, %d rounds, with %d connections polling\n",
                clients, seconds, rounds, pollers);
    ok = PollingRates(work, clients, seconds, rounds, pollers) && ok;
  }
  if (only.empty() || only == "csv") {
    std::printf("# a CSV export of every message of a store of %d\n", csv_size);
    ok = CsvExport(work, csv_size) && ok;
  }
  if (only.empty() || only == "stores") {
    std::printf("# stores of %d and %d relayed messages, medians of %d requests\n", sizes[0], sizes[1],
                samples);
    ok = StoreRatios(work, sizes, samples) && ok;
  }
  curl_global_cleanup();
  return ok ? 0 : 1;
}
