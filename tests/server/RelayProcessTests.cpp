// The relay mode of the real gateway against a stand-in for Kannel's sendsms
// interface on loopback: what a failing machine or a hostile local client
// would find (core dumps, the report port under slow clients, the report
// URL Kannel is given).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "Smsbox.h"
#include "StoreEngines.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

// Characters that the sendsms query percent-encodes, so that the plain and
// the encoded form differ and both can be looked for.
constexpr const char* kKannelPassword = "Kp!7f3#q9Zx-relay";
constexpr const char* kKannelPasswordEncoded = "Kp%217f3%23q9Zx-relay";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Kannel's answer to a sendsms request it took.
constexpr std::string_view kAcceptedAnswer =
    "HTTP/1.1 202 Accepted\r\nContent-Type: text/plain\r\nContent-Length: 27\r\n"
    "Connection: close\r\n\r\n0: Accepted for delivery\r\n\r\n";

// A socket listening on 127.0.0.1 at a free port, which `port` gets (0 on
// a failure).
int ListenOnLoopback(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 16) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  return fd;
}

// Kannel's sendsms interface as far as the relay sees it: every request is
// answered "202 0: Accepted for delivery" and its request line kept.
class FakeSendsms {
 public:
  FakeSendsms() {
    fd_ = ListenOnLoopback(port_);
    if (port_ != 0) thread_ = std::thread([this] { Run(); });
  }
  ~FakeSendsms() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/sendsms"; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buffer[4096];
      auto end = std::chrono::steady_clock::now() + 5s;
      while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 100) <= 0) continue;
        ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      send(c, kAcceptedAnswer.data(), kAcceptedAnswer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A data directory with one account and the Kannel password file.
struct RelayData {
  TempDir dir;
  std::filesystem::path password_file = dir.path() / "kannel-password";
  std::filesystem::path data = dir.path() / "data";

  RelayData() {
    std::ofstream(password_file) << kKannelPassword << "\n";
    std::filesystem::permissions(password_file, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
    AddAccount(data, "alice", "secret1");
  }
  std::vector<std::string> Options(const std::string& kannel_url,
                                   std::vector<std::string> extra = {}) const {
    std::vector<std::string> o{"--kannel", kannel_url, "--kannel-user", "office",
                               "--kannel-password-file", password_file.string(),
                               "--dlr-listen", "127.0.0.1:0"};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }
};

constexpr const char* kNumber = "0912345678";

// Logs in, sends one message and waits until the gateway has printed that
// Kannel accepted it: its reference, or nothing.
std::optional<std::string> SendOneThroughKannel(GatewayProcess& gateway) {
  RawClient client(gateway.port());
  if (client.Ask(LoginFrame("alice", "secret1")).status != 0) return std::nullopt;
  Reply submitted = client.Ask(SubmitFrame(kNumber, "hello"));
  if (submitted.status != 0) return std::nullopt;
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (gateway.Output().find(" accepted by Kannel") != std::string::npos) return submitted.text;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The query's reply for the message, as the dialog would ask.
Reply Query(GatewayProcess& gateway, const std::string& reference) {
  RawClient client(gateway.port());
  if (client.Ask(LoginFrame("alice", "secret1")).status != 0) return {};
  return client.Ask(QueryFrame(kNumber, reference));
}

// The report port from the gateway's "delivery reports on ADDR:PORT" line.
std::uint16_t ReportPort(const GatewayProcess& gateway) {
  std::string out = gateway.Output();
  auto at = out.find("delivery reports on ");
  if (at == std::string::npos) return 0;
  auto line = out.substr(at, out.find('\n', at) - at);
  return static_cast<std::uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
}

// A TCP connection to 127.0.0.1:`port` from the loopback address `source`;
// -1 when it cannot be made.
int ConnectFrom(const char* source, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the peer has closed or reset `fd` (nothing is left to read).
bool PeerClosed(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// One GET of `path` from `source`, as Kannel fetches a report URL; the
// HTTP status, or 0 for a reset, a close without an answer, or no answer
// within `limit`.
int HttpGet(const char* source, std::uint16_t port, const std::string& path,
            std::chrono::milliseconds limit = 5000ms) {
  int fd = ConnectFrom(source, port);
  if (fd < 0) return 0;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (answer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (!answer.starts_with("HTTP/1.")) return 0;
  return std::atoi(answer.substr(answer.find(' ') + 1).c_str());
}

// Clients that open connections to the report port and send their request
// one byte every `gap`, never completing it. Reconnected as soon as the
// gateway drops one, as an attacker would.
class SlowClients {
 public:
  SlowClients(std::uint16_t port, std::vector<std::pair<const char*, int>> from,
              std::chrono::milliseconds gap)
      : port_(port), gap_(gap) {
    for (auto [source, count] : from) {
      for (int i = 0; i < count; ++i) clients_.push_back({source, ConnectFrom(source, port)});
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowClients() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& c : clients_) close(c.fd);
  }

 private:
  struct Client {
    const char* source;
    int fd;
    std::size_t sent = 0;
  };
  void Run() {
    static const std::string kRequest = "GET /dlr?ref=1&token=00 HTTP/1.1\r\nHost: x\r\n";
    while (!stop_) {
      for (auto& c : clients_) {
        if (c.fd < 0 || send(c.fd, &kRequest[c.sent % kRequest.size()], 1, MSG_NOSIGNAL) != 1) {
          if (c.fd >= 0) close(c.fd);
          c.fd = ConnectFrom(c.source, port_);
          c.sent = 0;
        } else {
          ++c.sent;
        }
      }
      auto end = std::chrono::steady_clock::now() + gap_;
      while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    }
  }

  std::uint16_t port_;
  std::chrono::milliseconds gap_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The value columns of one line of /proc/PID/limits.
std::string LimitLine(pid_t pid, const std::string& name) {
  std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
  auto at = limits.find(name);
  if (at == std::string::npos) return "";
  return limits.substr(at, limits.find('\n', at) - at);
}

// Sets RLIMIT_CORE as `ulimit -c unlimited` would for the processes started
// while it lives, and puts the old limit back.
class UnlimitedCores {
 public:
  UnlimitedCores() {
    getrlimit(RLIMIT_CORE, &saved_);
    rlimit all{saved_.rlim_max, saved_.rlim_max};
    setrlimit(RLIMIT_CORE, &all);
  }
  ~UnlimitedCores() { setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

// What a core dump of the process would hold: every readable mapping not
// marked "dd" (MADV_DONTDUMP) in /proc/PID/smaps. Mappings beyond a
// reservation's size (a sanitizer's shadow) are skipped. Whether one of
// `needles` is there, and how many bytes were read.
constexpr unsigned long kLargestRegion = 1ul << 30;
constexpr std::size_t kScanChunk = 1 << 20;
bool DumpableMemoryHolds(pid_t pid, const std::vector<std::string>& needles, std::size_t& scanned) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  struct Region {
    unsigned long begin, end;
    bool readable;
  };
  std::vector<Region> regions;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3) {
      regions.push_back({begin, end, perms[0] == 'r'});
    } else if (line.starts_with("VmFlags:") && !regions.empty() &&
               (line + " ").find(" dd ") != std::string::npos) {
      regions.back().readable = false;  // left out of dumps
    }
  }
  std::size_t overlap = 0;
  for (const auto& n : needles) overlap = std::max(overlap, n.size());
  std::string chunk;
  scanned = 0;
  for (const Region& r : regions) {
    if (!r.readable || r.end - r.begin > kLargestRegion) continue;
    // Chunks overlap by the longest needle, so none is missed at a seam.
    for (unsigned long at = r.begin; at < r.end; at += kScanChunk) {
      std::size_t size = std::min<unsigned long>(r.end - at, kScanChunk + overlap);
      chunk.assign(size, '\0');
      mem.clear();
      mem.seekg(static_cast<std::streamoff>(at));
      if (!mem.read(chunk.data(), static_cast<std::streamsize>(size))) break;
      scanned += size;
      for (const auto& n : needles) {
        if (chunk.find(n) != std::string::npos) return true;
      }
    }
  }
  return false;
}

// The value of PR_GET_DUMPABLE inside the process, asked through gdb;
// nothing when gdb is missing or may not attach.
std::optional<int> DumpableFlag(pid_t pid, const std::filesystem::path& scratch) {
  if (std::system("command -v gdb > /dev/null 2>&1") != 0) return std::nullopt;
  auto said = scratch / "gdb.out";
  std::string command = "timeout 60 gdb -nx -batch -p " + std::to_string(pid) +
                        " -ex 'print (int)prctl(3, 0, 0, 0, 0)' > " + said.string() + " 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::string out = ReadFile(said);
  auto at = out.find("$1 = ");
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(out.c_str() + at + 5);
}

// Started with `ulimit -c unlimited`, the running gateway has a core size
// limit of zero and is not dumpable (where gdb may attach to look).
TEST(RelayCoreDumps, AreOffAtStart) {
  FakeSendsms kannel;
  RelayData data;
  UnlimitedCores unlimited;
  GatewayProcess gateway(data.data, data.Options(kannel.Url()));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  std::string line = LimitLine(gateway.pid(), "Max core file size");
  EXPECT_NE(line.find(" 0 "), std::string::npos) << line;
  EXPECT_EQ(line.find("unlimited"), std::string::npos) << line;
  if (auto dumpable = DumpableFlag(gateway.pid(), data.dir.path())) {
    EXPECT_EQ(*dumpable, 0) << "PR_GET_DUMPABLE";
  }
}

// Were a dump written anyway, it would hold the Kannel password in neither
// form, also after a message went to Kannel (libcurl's copies included).
TEST(RelayCoreDumps, WouldHoldNoKannelPassword) {
  FakeSendsms kannel;
  RelayData data;
  GatewayProcess gateway(data.data, data.Options(kannel.Url()));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  ASSERT_TRUE(SendOneThroughKannel(gateway)) << gateway.Output() << gateway.Errors();
  ASSERT_FALSE(kannel.Requests().empty());
  ASSERT_NE(kannel.Requests()[0].find(kKannelPasswordEncoded), std::string::npos)
      << "the password went to Kannel";
  std::ifstream mem("/proc/" + std::to_string(gateway.pid()) + "/mem", std::ios::binary);
  if (!mem) GTEST_SKIP() << "the gateway's memory is not readable without CAP_SYS_PTRACE";
  std::size_t scanned = 0;
  EXPECT_FALSE(DumpableMemoryHolds(gateway.pid(), {kKannelPassword, kKannelPasswordEncoded}, scanned));
  EXPECT_GT(scanned, std::size_t{1} << 20);
}

// The report URL Kannel is given starts with --dlr-url-base when it is set
// (one end slash dropped), else with the listening address; either way the
// report it names is taken.
struct UrlBaseCase {
  const char* name;
  const char* listen;  // "{port}" stands for a free port
  const char* base;    // nullptr: no --dlr-url-base
  const char* url;     // what the report URL starts with
};

const UrlBaseCase kUrlBases[] = {
    {"WildcardWithBase", "0.0.0.0:{port}", "http://127.0.0.1:{port}", "http://127.0.0.1:{port}/dlr?ref="},
    {"BaseWithEndSlash", "127.0.0.1:{port}", "http://localhost:{port}/", "http://localhost:{port}/dlr?ref="},
    {"NoBase", "127.0.0.1:{port}", nullptr, "http://127.0.0.1:{port}/dlr?ref="},
};

void PrintTo(const UrlBaseCase& c, std::ostream* os) { *os << c.name; }

class ReportUrlBase : public ::testing::TestWithParam<UrlBaseCase> {};

TEST_P(ReportUrlBase, IsWhatKannelIsGiven) {
  std::string port;
  auto fill = [&port](std::string text) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
      text.replace(at, 6, port);
    }
    return text;
  };
  FakeSendsms kannel;
  RelayData data;
  auto started = StartOnFreePort(data.data, [&](std::uint16_t free) {
    port = std::to_string(free);
    std::vector<std::string> extra{"--dlr-listen", fill(GetParam().listen)};
    if (GetParam().base) extra.insert(extra.end(), {"--dlr-url-base", fill(GetParam().base)});
    return data.Options(kannel.Url(), extra);
  });
  GatewayProcess& gateway = *started;
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  auto reference = SendOneThroughKannel(gateway);
  ASSERT_TRUE(reference) << gateway.Output() << gateway.Errors();
  std::string url = DlrUrl(kannel.Requests().at(0));
  EXPECT_TRUE(url.starts_with(fill(GetParam().url))) << url;
  std::string path = url.substr(url.find("/dlr?"));
  path.replace(path.find("%d"), 2, "1");
  path.replace(path.find("%T"), 2, std::to_string(std::time(nullptr)));
  EXPECT_EQ(HttpGet("127.0.0.1", ReportPort(gateway), path), 200);
  EXPECT_EQ(Query(gateway, *reference).status, 0) << "delivered";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportUrlBase, ::testing::ValuesIn(kUrlBases),
                         [](const auto& info) { return std::string(info.param.name); });

// The relay on a PostgreSQL store: the journal names the gateway's claims,
// the message goes to Kannel once, its report is taken, and the query
// answers from it.
TEST(RelayOnPostgres, SendsTakesTheReportAndAnswers) {
  FakeSendsms kannel;
  RelayData data;
  const auto options =
      WithStoreOn(Engine::kPostgres, data.Options(kannel.Url(), {"--relay-lease", "12"}));
  AddAccount(data.data, "alice", "secret1", options);
  GatewayProcess gateway(data.data, options);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  auto reference = SendOneThroughKannel(gateway);
  ASSERT_TRUE(reference) << gateway.Output() << gateway.Errors();
  EXPECT_NE(gateway.Output().find("relay claims messages as "), std::string::npos);
  EXPECT_NE(gateway.Output().find(", leases of 12 s"), std::string::npos) << gateway.Output();
  EXPECT_EQ(Query(gateway, *reference).status, 1) << "傳送中 until the report";
  std::string url = DlrUrl(kannel.Requests().at(0));
  std::string path = url.substr(url.find("/dlr?"));
  path.replace(path.find("%d"), 2, "1");
  path.replace(path.find("%T"), 2, std::to_string(std::time(nullptr)));
  EXPECT_EQ(HttpGet("127.0.0.1", ReportPort(gateway), path), 200);
  EXPECT_EQ(Query(gateway, *reference).status, 0) << "delivered";
  EXPECT_EQ(kannel.Requests().size(), 1u);
}

// A slow Kannel: each sendsms request is answered "202 0: Accepted" only
// `answer_after` after it came (never, within a test, for a long one).
class SlowSendsms {
 public:
  explicit SlowSendsms(std::chrono::seconds answer_after) : answer_after_(answer_after) {
    fd_ = ListenOnLoopback(port_);
    if (port_ != 0) thread_ = std::thread([this] { Run(); });
  }
  ~SlowSendsms() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& held : held_) close(held.first);
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/sendsms"; }
  int Requests() const { return requests_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          held_.emplace_back(c, std::chrono::steady_clock::now() + answer_after_);
          ++requests_;
        }
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = held_.begin(); it != held_.end();) {
        if (it->second > now) {
          ++it;
          continue;
        }
        send(it->first, kAcceptedAnswer.data(), kAcceptedAnswer.size(), MSG_NOSIGNAL);
        close(it->first);
        it = held_.erase(it);
      }
    }
  }

  const std::chrono::seconds answer_after_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> held_;
  std::thread thread_;
};

// Options for a gateway on the PostgreSQL store `store` with a lease of
// `lease_s`.
std::vector<std::string> OnSharedStore(const std::vector<std::string>& store, int lease_s) {
  std::vector<std::string> o{"--relay-lease", std::to_string(lease_s)};
  o.insert(o.end(), store.begin(), store.end());
  return o;
}

// Waits up to `limit` for `text` in the gateway's output.
bool OutputShows(const GatewayProcess& gateway, const std::string& text,
                 std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (gateway.Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A request slower than the lease: its gateway renews the claim meanwhile,
// so another gateway on the store, idle and looking, leaves it alone.
TEST(RelayOnPostgres, ARequestLongerThanTheLeaseKeepsItsClaim) {
  constexpr int kLeaseS = 10;
  const auto store = OnSharedStore(WithStoreOn(Engine::kPostgres), kLeaseS);
  SlowSendsms slow(std::chrono::seconds(kLeaseS + 4));
  FakeSendsms kannel;
  RelayData first_data, second_data;
  AddAccount(first_data.data, "alice", "secret1", store);
  GatewayProcess first(first_data.data, first_data.Options(slow.Url(), store));
  GatewayProcess second(second_data.data, second_data.Options(kannel.Url(), store));
  ASSERT_TRUE(first.started() && second.started()) << first.Errors() << second.Errors();
  RawClient client(first.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  Reply submitted = client.Ask(SubmitFrame(kNumber, "hello"));
  ASSERT_EQ(submitted.status, 0);
  EXPECT_TRUE(OutputShows(first, "relay " + submitted.text + " accepted by Kannel (attempt 1)",
                          std::chrono::seconds(kLeaseS + 10)))
      << first.Output() << first.Errors();
  EXPECT_EQ(slow.Requests(), 1);
  EXPECT_TRUE(kannel.Requests().empty()) << "the other gateway took a claim still held";
}

// Two gateways on one PostgreSQL store. The first claims a message and
// dies (SIGKILL) while its request hangs; the second, started after,
// leaves the claim alone while its lease holds and then sends the message
// as a new attempt.
TEST(RelayOnPostgres, AnotherGatewaySendsWhatADeadOneHadClaimed) {
  constexpr int kLeaseS = 10;
  const auto store = OnSharedStore(WithStoreOn(Engine::kPostgres), kLeaseS);
  SlowSendsms hanging(std::chrono::seconds(3600));
  RelayData first_data, second_data;
  AddAccount(first_data.data, "alice", "secret1", store);
  GatewayProcess first(first_data.data, first_data.Options(hanging.Url(), store));
  ASSERT_TRUE(first.started()) << first.Errors();
  RawClient client(first.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  Reply submitted = client.Ask(SubmitFrame(kNumber, "hello"));
  ASSERT_EQ(submitted.status, 0);
  const auto end_of_wait = std::chrono::steady_clock::now() + 10s;
  while (hanging.Requests() == 0 && std::chrono::steady_clock::now() < end_of_wait) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(hanging.Requests(), 1) << "claimed, its request hanging";
  first.KillHard();
  const auto killed = std::chrono::steady_clock::now();

  FakeSendsms kannel;
  GatewayProcess second(second_data.data, second_data.Options(kannel.Url(), store));
  ASSERT_TRUE(second.started()) << second.Errors();
  EXPECT_EQ(Query(second, submitted.text).status, 1) << "傳送中, from the shared store";
  EXPECT_TRUE(OutputShows(second, "relay " + submitted.text + " accepted by Kannel (attempt 2)",
                          std::chrono::seconds(kLeaseS + 10)))
      << second.Output() << second.Errors();
  EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(kLeaseS) - 2s)
      << "sent while the dead gateway's lease still held";
  EXPECT_EQ(kannel.Requests().size(), 1u);
}

// Slow clients on the report port, from one address, two, or eight with a
// quarter of the port each (twice the port in all), each sending a byte
// every 4 s and never finishing: a real report from Kannel's address is
// still taken at the first try and the message shows as delivered.
struct SlowCase {
  const char* name;
  std::vector<std::pair<const char*, int>> slow;  // address, connections
};

const SlowCase kSlowCases[] = {
    {"OneAddress", {{"127.0.0.1", 140}}},
    {"TwoAddresses", {{"127.0.0.1", 140}, {"127.0.0.3", 140}}},
    {"EightAddresses", {{"127.0.0.3", 64}, {"127.0.0.4", 64}, {"127.0.0.5", 64}, {"127.0.0.6", 64},
                        {"127.0.0.7", 64}, {"127.0.0.8", 64}, {"127.0.0.9", 64}, {"127.0.0.10", 64}}},
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class ReportPortUnderSlowClients : public ::testing::TestWithParam<SlowCase> {};

TEST_P(ReportPortUnderSlowClients, StillTakesARealReport) {
  FakeSendsms kannel;
  RelayData data;
  GatewayProcess gateway(data.data, data.Options(kannel.Url()));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  auto reference = SendOneThroughKannel(gateway);
  ASSERT_TRUE(reference) << gateway.Output() << gateway.Errors();
  std::string url = DlrUrl(kannel.Requests().at(0));
  auto path_at = url.find("/dlr?");
  ASSERT_NE(path_at, std::string::npos) << url;
  std::string path = url.substr(path_at);
  path.replace(path.find("%d"), 2, "1");
  path.replace(path.find("%T"), 2, std::to_string(std::time(nullptr)));

  SlowClients slow(ReportPort(gateway), GetParam().slow, 4000ms);
  std::this_thread::sleep_for(1s);  // all connected and held
  EXPECT_EQ(HttpGet("127.0.0.2", ReportPort(gateway), path), 200);
  EXPECT_EQ(Query(gateway, *reference).status, 0) << "delivered";
  // Again once the slow ones were cut and have come back.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(HttpGet("127.0.0.2", ReportPort(gateway), path), 200) << "the same report again";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportPortUnderSlowClients, ::testing::ValuesIn(kSlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request whose bytes keep coming, one a second (never idle for long),
// is cut once its head has taken 5 s, not kept as long as it trickles.
TEST(ReportPort, BoundsTheWholeRequestHead) {
  FakeSendsms kannel;
  RelayData data;
  GatewayProcess gateway(data.data, data.Options(kannel.Url()));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  int fd = ConnectFrom("127.0.0.1", ReportPort(gateway));
  ASSERT_GE(fd, 0);
  const std::string request = "GET /dlr?ref=1&token=00000000000000000000000000000000&type=1";
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (std::size_t i = 0; !closed && std::chrono::steady_clock::now() - start < 12s; ++i) {
    if (send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL) != 1) break;
    closed = PeerClosed(fd, 1000ms);
  }
  auto held = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  close(fd);
  EXPECT_TRUE(closed) << "still open after " << held.count() << " s";
  EXPECT_LE(held.count(), 8) << "the head may take 5 s";
}

// What phones send, as Kannel's sms-service hands it to the report port.
constexpr const char* kRepliesSecret = "R3pl1esSecretOfKannel";

std::string ReplyPath(const std::string& secret, const std::string& from, const std::string& rest) {
  return "/reply?secret=" + secret + "&from=" + from + "&to=0223456789&time=" +
         std::to_string(std::time(nullptr)) + rest;
}

// The replies secret in a file of the owner's alone, beside the data.
std::filesystem::path RepliesSecretFile(const RelayData& data) {
  const auto file = data.dir.path() / "replies-secret";
  std::ofstream(file) << kRepliesSecret << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  return file;
}

// `list --replies` of the data directory: one line a reply.
std::vector<std::string> ReplyLines(const std::filesystem::path& data) {
  RunResult r = RunGateway({"list", "--replies", "--data", data.string()});
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

struct RefusedReply {
  const char* name;
  const char* secret;  // as sent; null: none
  const char* rest;    // after the numbers and the time
  int status;
};

// Each is refused, stores nothing and is answered with a status that tells
// Kannel the request itself is wrong (it tries such a one a bounded number
// of times and drops it).
const RefusedReply kRefusedReplies[] = {
    {"NoSecret", nullptr, "&coding=0&charset=UTF-8&text=hi", 403},
    {"WrongSecret", "R3pl1esSecretOfKannem", "&coding=0&charset=UTF-8&text=hi", 403},
    {"SecretOnlyBegun", "R3pl1es", "&coding=0&charset=UTF-8&text=hi", 403},
    {"NoCoding", kRepliesSecret, "&charset=UTF-8&text=hi", 400},
    {"NoText", kRepliesSecret, "&coding=2&charset=UTF-16BE", 400},
    {"OddUcs2", kRepliesSecret, "&coding=2&charset=UTF-16BE&text=%4F%60%59", 400},
    {"BrokenUtf8", kRepliesSecret, "&coding=0&charset=UTF-8&text=%E6%94", 400},
    {"UnknownCoding", kRepliesSecret, "&coding=7&text=hi", 400},
};

class RepliesRefused : public ::testing::TestWithParam<RefusedReply> {};

TEST_P(RepliesRefused, StoreNothing) {
  FakeSendsms kannel;
  RelayData data;
  const auto secret_file = RepliesSecretFile(data);
  GatewayProcess gateway(data.data,
                         data.Options(kannel.Url(), {"--replies-secret-file", secret_file.string()}));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const RefusedReply& c = GetParam();
  std::string path = ReplyPath(c.secret ? c.secret : "", "0912345678", c.rest);
  if (!c.secret) path.erase(path.find("secret="), std::strlen("secret=&"));
  EXPECT_EQ(HttpGet("127.0.0.1", ReportPort(gateway), path), c.status) << path;
  EXPECT_TRUE(ReplyLines(data.data).empty());
  // The right one on the same port is taken.
  EXPECT_EQ(HttpGet("127.0.0.1", ReportPort(gateway),
                    ReplyPath(kRepliesSecret, "0912345678", "&coding=0&charset=UTF-8&text=ok")),
            200);
  EXPECT_EQ(ReplyLines(data.data).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RepliesRefused, ::testing::ValuesIn(kRefusedReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// Who may hand over replies: loopback unless replies-from names others, and
// always the Kannel URL's host (127.0.0.1 here). A peer outside them gets
// 403 and stores nothing even with the secret; its refusals are logged in
// one line, without the secret; a delivery report from it is checked as
// before (by its token, 404 here), not refused for its address.
struct PeerCase {
  const char* name;
  const char* replies_from;  // null: not set
  const char* peer;
  int status;
};

const PeerCase kPeers[] = {
    {"LoopbackByDefault", nullptr, "127.0.0.2", 200},
    {"KannelsHostBesidesTheSetting", "192.0.2.1", "127.0.0.1", 200},
    {"OutsideTheSetting", "127.0.0.1", "127.0.0.2", 403},
    {"OutsideEveryBlock", "192.0.2.0/24, 127.0.0.4/30", "127.0.0.2", 403},
    {"InsideABlock", "192.0.2.0/24,127.0.0.0/30", "127.0.0.2", 200},
    {"AnAddressNamed", "::1,127.0.0.3", "127.0.0.3", 200},
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class RepliesFrom : public ::testing::TestWithParam<PeerCase> {};

TEST_P(RepliesFrom, OnlyKannelsAddressesHandOverReplies) {
  const PeerCase& c = GetParam();
  FakeSendsms kannel;
  RelayData data;
  const auto secret_file = RepliesSecretFile(data);
  std::vector<std::string> extra{"--replies-secret-file", secret_file.string()};
  if (c.replies_from) extra.insert(extra.end(), {"--replies-from", c.replies_from});
  GatewayProcess gateway(data.data, data.Options(kannel.Url(), extra));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const std::uint16_t port = ReportPort(gateway);
  const std::string reply =
      ReplyPath(kRepliesSecret, "0912345678", "&coding=0&charset=UTF-8&text=hi");
  EXPECT_EQ(HttpGet(c.peer, port, reply), c.status);
  EXPECT_EQ(ReplyLines(data.data).size(), c.status == 200 ? 1u : 0u);
  if (c.status == 200) return;
  EXPECT_EQ(HttpGet(c.peer, port, reply), 403);
  EXPECT_EQ(HttpGet(c.peer, port, "/dlr?ref=1&token=00000000000000000000000000000000&type=1"), 404);
  EXPECT_EQ(HttpGet("127.0.0.1", port, reply), 200) << "Kannel's own address";
  EXPECT_EQ(ReplyLines(data.data).size(), 1u);
  const std::string refused = std::string("refused a reply from ") + c.peer;
  ASSERT_TRUE(gateway.ErrorsShow(refused)) << gateway.Errors();
  const std::string errors = gateway.Errors();
  EXPECT_EQ(errors.find(refused), errors.rfind(refused)) << "one line a minute: " << errors;
  EXPECT_EQ(errors.find(kRepliesSecret), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, RepliesFrom, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

// replies-from changes at a reload, once the Kannel host's address is
// looked up again: a peer refused before is then taken.
TEST(RepliesFromAtAReload, TakesTheNewAddresses) {
  FakeSendsms kannel;
  RelayData data;
  const auto secret_file = RepliesSecretFile(data);
  const auto conf = data.dir.path() / "gateway.conf";
  std::ofstream(conf) << "replies-from = 127.0.0.1\n";
  GatewayProcess gateway(data.data, data.Options(kannel.Url(), {"--replies-secret-file",
                                                                secret_file.string(), "--config",
                                                                conf.string()}));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const std::uint16_t port = ReportPort(gateway);
  const std::string reply =
      ReplyPath(kRepliesSecret, "0912345678", "&coding=0&charset=UTF-8&text=hi");
  EXPECT_EQ(HttpGet("127.0.0.2", port, reply), 403);
  std::ofstream(conf, std::ios::trunc) << "replies-from = 127.0.0.0/29\n";
  const std::size_t before = gateway.Errors().size();
  ASSERT_EQ(kill(gateway.pid(), SIGHUP), 0);
  ASSERT_TRUE(gateway.ErrorsShow("replies are taken from 127.0.0.0/29, 127.0.0.1", before))
      << gateway.Errors();
  EXPECT_EQ(HttpGet("127.0.0.2", port, reply), 200);
  EXPECT_EQ(ReplyLines(data.data).size(), 1u);
}

// Too large: a text above the bound in a request the port reads whole
// (413), and a request of 100 KB, more than the port reads (414); neither
// stores anything, and a gateway without the secret's file takes no reply.
TEST(Replies, TooLargeOrWithoutASecretFileStoreNothing) {
  FakeSendsms kannel;
  RelayData data;
  const auto secret_file = RepliesSecretFile(data);
  {
    GatewayProcess gateway(
        data.data, data.Options(kannel.Url(), {"--replies-secret-file", secret_file.string()}));
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    const std::uint16_t port = ReportPort(gateway);
    EXPECT_EQ(HttpGet("127.0.0.1", port,
                      ReplyPath(kRepliesSecret, "0912345678",
                                "&coding=1&text=" + std::string(5000, 'a'))),
              413);
    EXPECT_EQ(HttpGet("127.0.0.1", port,
                      ReplyPath(kRepliesSecret, "0912345678",
                                "&coding=1&text=" + std::string(100 * 1024, 'a'))),
              414);
    EXPECT_TRUE(ReplyLines(data.data).empty());
  }
  GatewayProcess without(data.data, data.Options(kannel.Url()));
  ASSERT_TRUE(without.started()) << without.Errors();
  EXPECT_EQ(HttpGet("127.0.0.1", ReportPort(without),
                    ReplyPath(kRepliesSecret, "0912345678", "&coding=0&charset=UTF-8&text=hi")),
            403);
  EXPECT_TRUE(ReplyLines(data.data).empty());
  EXPECT_TRUE(without.ErrorsShow("replies are not taken"));
}

// A reply in UCS-2 from the number a message went to, as Kannel gives it
// with the country code, answers that message; one from elsewhere answers
// none. Both show in `list --replies`, newest first, with their text.
TEST(Replies, AnswerTheMessageSentToTheirNumber) {
  FakeSendsms kannel;
  RelayData data;
  const auto secret_file = RepliesSecretFile(data);
  GatewayProcess gateway(
      data.data, data.Options(kannel.Url(), {"--replies-secret-file", secret_file.string(),
                                             "--country-code", "886"}));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  auto reference = SendOneThroughKannel(gateway);
  ASSERT_TRUE(reference) << gateway.Errors();
  // 收到，謝謝 in UTF-16BE.
  const std::string thanks = "&coding=2&charset=UTF-16BE&text=%65%36%52%30%FF%0C%8B%1D%8B%1D";
  EXPECT_EQ(HttpGet("127.0.0.1", ReportPort(gateway), ReplyPath(kRepliesSecret, "%2B886912345678", thanks)),
            200);
  EXPECT_EQ(HttpGet("127.0.0.1", ReportPort(gateway),
                    ReplyPath(kRepliesSecret, "0987654321", "&coding=0&charset=UTF-8&text=who%3F")),
            200);
  auto lines = ReplyLines(data.data);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("from=0987654321"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("answers=- | who?"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("from=+886912345678 to=0223456789"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("coding=ucs2 answers=" + *reference + " | 收到，謝謝"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace srvtest
