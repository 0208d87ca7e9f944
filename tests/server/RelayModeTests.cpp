// The relay mode of the real gateway against a stand-in for Kannel's smsbox
// (an HTTP server on loopback that answers every sendsms request alike and
// keeps what it was asked): the validity sent with each message and the end
// of a message Kannel never accepts, and the times of delivery reports.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "StoreEngines.h"
#include "store/StoreTestSeams.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWaitStep = 20ms;
constexpr auto kRelayWait = 15s;  // the relay's first attempt and retries come within this

// Reads one HTTP request head (bounded in size and time); empty on failure.
std::string ReadHead(int fd) {
  std::string head;
  char buffer[4096];
  auto end = std::chrono::steady_clock::now() + 5s;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (std::chrono::steady_clock::now() >= end || poll(&p, 1, 100) < 0) return "";
    if (!(p.revents & POLLIN)) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return "";
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// Kannel's smsbox as far as the relay sees it: every request gets `status`
// and `body`; each request's target (path and query) is kept.
class StandInKannel {
 public:
  StandInKannel(int status, std::string body) : status_(status), body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInKannel() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/sendsms";
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The requests so far once there are at least `count` (waits at most `limit`).
  std::vector<std::string> WaitForRequests(std::size_t count, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (Requests().size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(kWaitStep);
    }
    return Requests();
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head = ReadHead(c);
      auto first = head.find(' '), second = head.find(' ', first + 1);
      if (first != std::string::npos && second != std::string::npos) {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(first + 1, second - first - 1));
      }
      std::string answer = "HTTP/1.1 " + std::to_string(status_) + " Stand-in\r\nContent-Length: " +
                           std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!write(c, answer.data(), answer.size());
      close(c);
    }
  }

  int status_;
  std::string body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string UrlDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// A parameter of a request target's query, decoded; nothing when missing.
std::optional<std::string> Param(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string query = target.substr(q + 1);
  for (std::size_t at = 0; at <= query.size();) {
    auto amp = query.find('&', at);
    std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (pair.starts_with(name + "=")) return UrlDecode(pair.substr(name.size() + 1));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return std::nullopt;
}

// The sendsms request for message `reference` (found by its report URL).
std::optional<std::string> RequestFor(const std::vector<std::string>& requests, long long reference) {
  for (const auto& r : requests) {
    auto dlr = Param(r, "dlr-url");
    if (dlr && Param(*dlr, "ref") == std::to_string(reference)) return r;
  }
  return std::nullopt;
}

// GET `target` from 127.0.0.1:`port`; the HTTP status, 0 when none came.
int HttpGet(std::uint16_t port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      std::string head = ReadHead(fd);
      if (head.starts_with("HTTP/1.")) status = std::atoi(head.c_str() + 9);
    }
  }
  close(fd);
  return status;
}

// Local time as the gateway shows it: "YYYYMMDD.HHMMSS".
std::string StampOf(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d.%H%M%S", &tm);
  return text;
}

class RelayMode : public ::testing::Test {
 protected:
  void SetUp() override {
    AddAccount(data_.path(), "alice", "secret1");
    password_file_ = files_.path() / "kannel-password";
    std::ofstream(password_file_) << "kannel-secret\n";
    fs::permissions(password_file_, fs::perms::owner_read | fs::perms::owner_write);
  }

  std::vector<std::string> RelayOptions(const StandInKannel& kannel,
                                        std::vector<std::string> extra = {}) {
    std::vector<std::string> o{"--kannel", kannel.url(), "--kannel-user", "sorvane",
                               "--kannel-password-file", password_file_.string(),
                               "--dlr-listen", "127.0.0.1:0"};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }

  static std::uint16_t ReportPort(const GatewayProcess& gateway) {
    std::string out = gateway.Output();
    auto at = out.find("delivery reports on 127.0.0.1:");
    return at == std::string::npos
               ? 0
               : static_cast<std::uint16_t>(std::atoi(out.c_str() + at + 30));
  }

  static long long Submit(RawClient& client, const std::string& text) {
    Reply r = client.Ask(SubmitFrame(kNumber, text));
    return r.status == 0 ? std::stoll(r.text) : 0;
  }

  // Waits for the query about `reference` to give `status`; the last reply.
  static Reply WaitForQuery(RawClient& client, long long reference, int status) {
    auto end = std::chrono::steady_clock::now() + kRelayWait;
    Reply r;
    do {
      r = client.Ask(QueryFrame(kNumber, std::to_string(reference)));
      if (r.status == status) break;
      std::this_thread::sleep_for(kWaitStep);
    } while (std::chrono::steady_clock::now() < end);
    return r;
  }

  // Moves a stored message's submit time back by `by` (another connection to
  // the store, as an operator's own tool would).
  bool Age(long long reference, std::chrono::milliseconds by) {
    return store_test::StoreFile(data_.path() / "messages.db").MoveSubmitted(reference, by.count());
  }

  static constexpr const char* kNumber = "0912345678";
  TempDir data_, files_;
  fs::path password_file_;
};

// The cases that run on either store engine: the SQLite store of the data
// directory, or a database of their own in the test binary's PostgreSQL
// cluster.
class RelayModeOn : public RelayMode, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    RelayMode::SetUp();
    if (GetParam() == Engine::kPostgres) {
      ASSERT_TRUE(cluster().ok()) << cluster().error();
      db_ = cluster().FreshDatabase();
      ASSERT_FALSE(db_.empty());
    }
  }

  static PgCluster& cluster() { return PgCluster::Shared(); }
  // The relay's options and the store's (a new database for each call on
  // PostgreSQL but the first, with the account alice: a gateway on a
  // PostgreSQL store reads its accounts from there).
  std::vector<std::string> Options(const StandInKannel& kannel,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> o = RelayOptions(kannel, std::move(extra));
    if (GetParam() == Engine::kSqlite) return o;
    if (used_) db_ = cluster().FreshDatabase();
    used_ = true;
    o.insert(o.end(), {"--store", cluster().Uri(db_)});
    AddAccount(data_.path(), "alice", "secret1", o);
    return o;
  }
  // Age's work on the store of either engine.
  bool AgeIn(long long reference, std::chrono::milliseconds by) {
    if (GetParam() == Engine::kSqlite) return Age(reference, by);
    return cluster().Sql(db_, "UPDATE messages SET submitted_ms = submitted_ms - " +
                                  std::to_string(by.count()) +
                                  " WHERE reference = " + std::to_string(reference) +
                                  " RETURNING reference") == std::to_string(reference);
  }
  // The administrator's `list` of the store.
  RunResult List() {
    if (GetParam() == Engine::kSqlite) return RunGateway({"list", "--data", data_.path().string()});
    return RunGateway({"list", "--data", data_.path().string(), "--store", cluster().Uri(db_)});
  }

  std::string db_;
  bool used_ = false;
};

INSTANTIATE_TEST_SUITE_P(Engines, RelayModeOn,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) { return std::string(EngineName(info.param)); });

// The validity goes to Kannel with each message, as configured or 1440.
// The soft open-file limit a running process was given.
long SoftFileLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) == 0) return std::atol(line.c_str() + 14);
  }
  return -1;
}

// The open-file limit is raised for the dialogs' connections and beside
// them for the report port, the relay's requests and the console, so that
// none of them runs out of descriptors first.
TEST_F(RelayMode, OpenFileLimitCountsEveryPartsConnections) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 4096) GTEST_SKIP() << "hard limit too low";
  StandInKannel kannel(202, "0: Accepted for delivery");
  rlimit low = before;
  low.rlim_cur = 300;  // below what the parts need together; the gateway inherits it
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  GatewayProcess gateway(data_.path(), RelayOptions(kannel, {"--console", "127.0.0.1:0"}));
  setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const long dialogs = 256, report_port = 256, relay_requests = 64, console = 64;
  EXPECT_GE(SoftFileLimit(gateway.pid()), dialogs + report_port + relay_requests + console);
  EXPECT_EQ(gateway.Stop(), 0);
}

TEST_P(RelayModeOn, EachMessageAsksKannelForItsValidity) {
  struct Case {
    std::vector<std::string> options;
    const char* validity;
  };
  for (const Case& c : {Case{{}, "1440"}, Case{{"--validity", "30"}, "30"}}) {
    TempDir data;  // of its own: nothing left from the case before
    AddAccount(data.path(), "alice", "secret1");
    StandInKannel kannel(202, "0: Accepted for delivery");
    GatewayProcess gateway(data.path(), Options(kannel, c.options));
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    long long reference = Submit(client, "hello");
    ASSERT_GT(reference, 0);
    auto request = RequestFor(kannel.WaitForRequests(1, kRelayWait), reference);
    ASSERT_TRUE(request) << gateway.Errors();
    EXPECT_EQ(Param(*request, "validity"), c.validity) << *request;
  }
}

// Kannel answers 503 for ever: once the message's validity has run out (its
// submit moved back past it), it ends 無法送達 at its next retry, `list`
// says why, and it is never sent again.
TEST_P(RelayModeOn, AMessageKannelNeverAcceptsEndsAtItsValidity) {
  StandInKannel kannel(503, "Temporal failure, try again later.");
  GatewayProcess gateway(data_.path(), Options(kannel, {"--validity", "1"}));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  long long reference = Submit(client, "never accepted");
  ASSERT_GT(reference, 0);
  ASSERT_EQ(kannel.WaitForRequests(1, kRelayWait).size(), 1u) << gateway.Errors();
  EXPECT_EQ(client.Ask(QueryFrame(kNumber, std::to_string(reference))).status, 1);

  ASSERT_TRUE(AgeIn(reference, 2min));
  Reply r = WaitForQuery(client, reference, 2);
  EXPECT_EQ(r.status, 2) << gateway.Output();
  EXPECT_EQ(r.text, Cp950("無法送達"));
  std::size_t sent = kannel.Requests().size();
  // The next retry would have come 4 s after the second attempt.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(kannel.Requests().size(), sent) << "sent again after its validity";
  EXPECT_NE(gateway.Output().find("relay " + std::to_string(reference) + " given up"),
            std::string::npos)
      << gateway.Output();

  RunResult listed = List();
  EXPECT_NE(listed.out.find("relay=expired"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("not accepted by Kannel within 1 minutes; last answer: 503"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("無法送達"), std::string::npos) << listed.out;
}

// A delivery report's time is taken only from a little before the message
// was accepted to a little after now; any other (also one that would
// overflow as milliseconds) gives the time the report came.
TEST_P(RelayModeOn, ReportTimesOutsideTheMessagesLifeTakeTheTimeOfReceipt) {
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* name;
    std::string time;
    std::optional<std::time_t> shown;  // nothing: the time of receipt
  };
  const Case cases[] = {
      {"JustBefore", std::to_string(now - 1), now - 1},
      {"Int64Max", "9223372036854775807", std::nullopt},
      {"OverflowsAsMilliseconds", "9223372036854775", std::nullopt},
      {"Epoch", "1", std::nullopt},
      {"DayBeforeTheSubmit", std::to_string(now - 24 * 3600), std::nullopt},
      {"NextYear", std::to_string(now + 365 * 24 * 3600), std::nullopt},
  };
  StandInKannel kannel(202, "0: Accepted for delivery");
  GatewayProcess gateway(data_.path(), Options(kannel));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  std::uint16_t reports = ReportPort(gateway);
  ASSERT_NE(reports, 0) << gateway.Output();
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  std::vector<long long> references;
  for (const Case& c : cases) references.push_back(Submit(client, c.name));
  auto requests = kannel.WaitForRequests(std::size(cases), kRelayWait);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto request = RequestFor(requests, references[i]);
    ASSERT_TRUE(request) << gateway.Errors();
    std::string dlr = Param(*request, "dlr-url").value_or("");
    std::string target = dlr.substr(dlr.find("/dlr"));
    target.replace(target.find("%d"), 2, "1");
    target.replace(target.find("%T"), 2, c.time);
    std::string before = StampOf(std::time(nullptr));
    ASSERT_EQ(HttpGet(reports, target), 200) << target;
    std::string after = StampOf(std::time(nullptr));
    Reply r = client.Ask(QueryFrame(kNumber, std::to_string(references[i])));
    ASSERT_EQ(r.status, 0) << r.text;
    std::string prefix = Cp950("已送達 ");
    ASSERT_TRUE(r.text.starts_with(prefix)) << r.text;
    std::string stamp = r.text.substr(prefix.size());
    if (c.shown) {
      EXPECT_EQ(stamp, StampOf(*c.shown));
    } else {
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
    }
  }
}

}  // namespace
}  // namespace srvtest
