// The C++ clients of the relay benchmark (kannel_bench.py runs them).
//
//   bench_kannel_client direct --url SENDSMS --user U --password-file F
//                              --count N --in-flight K [--report-wait-s W]
//     sends N sendsms requests straight to smsbox over libcurl's multi
//     interface, K open at once, each the request the relay makes for a
//     message (kannel::SendsmsUrl: same parameters, dlr-url and validity),
//     with the reports going to a sink of its own. Prints
//     "direct accepted=A failed=F seconds=S reports=N reports_seconds=R": S
//     from the first request to the last "Accepted" answer, N the final
//     reports in by then; R until every final report came, waiting up to W
//     seconds (default 0; -1 when not all came).
//
//   bench_kannel_client submit --port P --account A --password-file F
//                              --count N --clients C
//     C connections log in to the gateway, then submit N messages in all.
//     Prints "started_ns=T" (CLOCK_MONOTONIC) as the first submit goes, and
//     "submitted_ns=T failed=F" once every reply came.
#include <curl/curl.h>
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "ReportSink.h"
#include "relay/Kannel.h"
#include "relay/SmsText.h"

namespace {

constexpr const char* kNumber = "0912345678";
constexpr const char* kText = "benchmark message";
constexpr long kRequestTimeoutMs = 30000;  // as the relay's
constexpr long kConnectTimeoutMs = 5000;
constexpr int kPollMs = 1000;
constexpr auto kReportPoll = std::chrono::milliseconds(2);
constexpr std::size_t kMaxAnswerBytes = 4096;

std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double SecondsSince(std::int64_t start_ns) { return (MonotonicNs() - start_ns) / 1e9; }

using Options = std::map<std::string, std::string>;

// --name value pairs; false on anything else.
bool ParseOptions(int argc, char** argv, Options& out) {
  for (int i = 2; i < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) return false;
    out[argv[i] + 2] = argv[i + 1];
  }
  return true;
}

std::string FirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string RandomToken() {
  unsigned char bytes[gw::kannel::kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * gw::kannel::kTokenBytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  std::size_t n = size * count;
  body->append(data, std::min(n, kMaxAnswerBytes - std::min(kMaxAnswerBytes, body->size())));
  return n;
}

// The direct side: a window of `in_flight` requests kept full until all
// `count` are answered.
class DirectSender {
 public:
  DirectSender(gw::kannel::Account account, std::string report_base)
      : account_(std::move(account)), report_base_(std::move(report_base)),
        multi_(curl_multi_init()) {}
  ~DirectSender() { curl_multi_cleanup(multi_); }

  // Fills the window, returns once every request is answered.
  void Run(int count, int in_flight) {
    int next = 0;
    while (done_ < count) {
      while (next < count && static_cast<int>(bodies_.size()) < in_flight) Add(++next);
      int running = 0;
      curl_multi_perform(multi_, &running);
      Collect();
      if (done_ < count) curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
  }
  int accepted() const { return accepted_; }
  int failed() const { return done_ - accepted_; }

 private:
  void Add(std::int64_t reference) {
    gw::sms::Outgoing text = gw::sms::ForSms(kText);
    gw::kannel::Sms s{reference, kNumber, text.utf8, text.coding, RandomToken(),
                      account_.validity_minutes};
    std::string url = gw::kannel::SendsmsUrl(account_, s, report_base_, true);
    CURL* e = curl_easy_init();
    auto body = std::make_unique<std::string>();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, KeepAnswer);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, body.get());
    curl_multi_add_handle(multi_, e);
    bodies_.emplace(e, std::move(body));
  }

  void Collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message lasts only until its handle is removed: copied first.
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      auto it = bodies_.find(easy);
      if (it == bodies_.end()) continue;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (gw::kannel::Judge(result == CURLE_OK, status, *it->second) ==
          gw::kannel::Verdict::kAccepted) {
        ++accepted_;
      }
      ++done_;
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      bodies_.erase(it);
    }
  }

  gw::kannel::Account account_;
  std::string report_base_;
  CURLM* multi_;
  std::map<CURL*, std::unique_ptr<std::string>> bodies_;  // the requests open
  int done_ = 0;
  int accepted_ = 0;
};

int RunDirect(const Options& o) {
  ReportSink sink;
  if (!sink.Start()) {
    std::fprintf(stderr, "bench_kannel_client: cannot start the report sink\n");
    return 1;
  }
  gw::kannel::Account account;
  account.url = o.at("url");
  account.user = o.at("user");
  std::string plain = FirstLine(o.at("password-file"));
  account.password = gw::kannel::Password::FromPlain(plain);
  sodium_memzero(plain.data(), plain.size());
  int count = std::stoi(o.at("count"));
  DirectSender sender(account, sink.Base());
  std::int64_t start = MonotonicNs();
  sender.Run(count, std::stoi(o.at("in-flight")));
  double seconds = SecondsSince(start);
  long reports_then = sink.FinalReports();
  int wait_s = o.count("report-wait-s") ? std::stoi(o.at("report-wait-s")) : 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
  while (sink.FinalReports() < sender.accepted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kReportPoll);
  }
  double reports = sink.FinalReports() >= sender.accepted() ? SecondsSince(start) : -1;
  std::printf("direct accepted=%d failed=%d seconds=%.4f reports=%ld reports_seconds=%.4f\n",
              sender.accepted(), sender.failed(), seconds, reports_then, reports);
  return 0;
}

int RunSubmit(const Options& o) {
  auto port = static_cast<std::uint16_t>(std::stoi(o.at("port")));
  std::string account = o.at("account");
  std::string password = FirstLine(o.at("password-file"));
  int count = std::stoi(o.at("count"));
  int clients = std::stoi(o.at("clients"));
  std::latch ready(clients), go(1);
  std::vector<int> failures(clients, 0);
  std::vector<std::thread> threads;
  std::string cp950 = srvtest::Cp950(kText);
  for (int c = 0; c < clients; ++c) {
    int share = count / clients + (c < count % clients ? 1 : 0);
    threads.emplace_back([&, c, share] {
      srvtest::RawClient client(port);
      bool in = client.Ask(srvtest::LoginFrame(account, password)).status == 0;
      ready.count_down();
      go.wait();
      for (int i = 0; i < share; ++i) {
        if (!in || client.Ask(srvtest::SubmitFrame(kNumber, cp950)).status != 0) ++failures[c];
      }
    });
  }
  ready.wait();
  std::printf("started_ns=%lld\n", static_cast<long long>(MonotonicNs()));
  std::fflush(stdout);
  go.count_down();
  for (auto& t : threads) t.join();
  int failed = 0;
  for (int f : failures) failed += f;
  std::printf("submitted_ns=%lld failed=%d\n", static_cast<long long>(MonotonicNs()), failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string mode = argc > 1 ? argv[1] : "";
  if ((mode != "direct" && mode != "submit") || !ParseOptions(argc, argv, o)) {
    std::fprintf(stderr, "usage: bench_kannel_client direct|submit --NAME VALUE...\n");
    return 2;
  }
  if (sodium_init() < 0 || curl_global_init(CURL_GLOBAL_DEFAULT) != 0) return 1;
  try {
    return mode == "direct" ? RunDirect(o) : RunSubmit(o);
  } catch (const std::exception& e) {  // a missing option (map::at) or a bad number
    std::fprintf(stderr, "bench_kannel_client: bad or missing option (%s)\n", e.what());
    return 2;
  }
}
