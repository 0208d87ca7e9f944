// The console of the real gateway over HTTP (libcurl on loopback): where it
// may listen, /metrics behind HTTP Basic and its values after known traffic,
// and slow clients on its port.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "Smsbox.h"

namespace srvtest {
namespace {

constexpr const char* kOperator = "boss";
constexpr const char* kPassword = "console-pw-1";

struct Answer {
  long status = 0;
  std::string body, headers;
};

std::size_t Append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One GET from 127.0.0.1; `user` as "name:password" for HTTP Basic.
Answer Get(const std::string& url, const std::string& user = "") {
  Answer a;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_INTERFACE, "host!127.0.0.1");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
  if (!user.empty()) curl_easy_setopt(curl, CURLOPT_USERPWD, user.c_str());
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(curl);
  return a;
}

// The console's URL from the gateway's "console on URL" line.
std::string ConsoleUrl(const GatewayProcess& g) {
  std::string out = g.Output();
  auto at = out.find("console on ");
  if (at == std::string::npos) return {};
  return out.substr(at + 11, out.find('\n', at) - at - 11);
}

void AddOperator(const std::filesystem::path& data) {
  RunResult r = RunGateway({"--data", data.string(), "add-operator", kOperator}, std::string(kPassword) + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// DIR/data with account alice and the operator, for the relay mode; the
// Kannel password file it makes (DIR/kannel-password).
std::filesystem::path RelayDataDir(const TempDir& dir) {
  std::filesystem::path data = dir.path() / "data", password = dir.path() / "kannel-password";
  std::ofstream(password) << "kannel-pw-1\n";
  std::filesystem::permissions(password, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  AddAccount(data, "alice", "secret1");
  AddOperator(data);
  return password;
}

TEST(ConsoleProcess, PlainHttpOnlyOnLoopback) {
  TempDir data;
  struct Case {
    std::vector<std::string> options;
    const char* error;  // what the refusal says
  } cases[] = {
      {{"--console", "0.0.0.0:8002"}, "add --console-tls-cert FILE and --console-tls-key FILE"},
      {{"--console", "192.0.2.1:8002"}, "is no loopback address"},
      {{"--console", "0.0.0.0:8002", "--console-tls-cert", "/x.crt"}, "go together"},
      {{"--console-tls-cert", "/x.crt", "--console-tls-key", "/x.key"}, "only apply with --console"},
      {{"--console", "127.0.0.1:99999"}, "bad value for --console"},
      {{"--console", "127.0.0.1:0", "--kannel-status", "ftp://x"}, "bad value for --kannel-status"},
      {{"--console", "127.0.0.1:0", "--kannel-status", "http://127.0.0.1:13000/status.xml"}, "go together"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--data", data.path().string(), "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunGateway(args);
    EXPECT_NE(r.exit_code, 0) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

TEST(ConsoleProcess, MetricsNeedAnOperatorsBasicCredentials) {
  TempDir data;
  AddOperator(data.path());
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0"});
  ASSERT_TRUE(g.started());
  std::string url = ConsoleUrl(g);
  ASSERT_FALSE(url.empty()) << g.Output();
  Answer none = Get(url + "/metrics");
  EXPECT_EQ(none.status, 401);
  EXPECT_NE(none.headers.find("WWW-Authenticate: Basic"), std::string::npos) << none.headers;
  EXPECT_EQ(Get(url + "/metrics", std::string(kOperator) + ":wrong-password").status, 401);
  Answer ok = Get(url + "/metrics", std::string(kOperator) + ":" + kPassword);
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.headers.find("text/plain; version=0.0.4"), std::string::npos) << ok.headers;
  EXPECT_NE(ok.body.find("# TYPE sorvane_messages_accepted_total counter"), std::string::npos);
  EXPECT_NE(ok.body.find("# TYPE sorvane_open_connections gauge"), std::string::npos);
  EXPECT_NE(ok.body.find("# TYPE sorvane_delivery_seconds histogram"), std::string::npos);
  Answer api = Get(url + "/api/dashboard");
  EXPECT_EQ(api.status, 401);
  EXPECT_NE(api.headers.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_NE(api.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_EQ(Get(url + "/api/dashboard", std::string(kOperator) + ":" + kPassword).status, 200);
  EXPECT_EQ(g.Stop(), 0);
}

// A throw-away certificate for 127.0.0.1 and its key, made by openssl.
bool MakeCertificate(const std::filesystem::path& dir) {
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir / "console.key").string() +
      "' -out '" + (dir / "console.crt").string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// With a certificate and key the console speaks HTTPS, also on loopback:
// the certificate is the one served, plain HTTP gets no answer, and the
// session cookie is marked Secure.
TEST(ConsoleProcess, ServesHttpsWithItsCertificate) {
  TempDir data, keys;
  AddOperator(data.path());
  ASSERT_TRUE(MakeCertificate(keys.path())) << "openssl could not make a certificate";
  const std::string cert = (keys.path() / "console.crt").string();
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0", "--console-tls-cert", cert,
                                 "--console-tls-key", (keys.path() / "console.key").string()});
  ASSERT_TRUE(g.started()) << g.Errors();
  const std::string url = ConsoleUrl(g);
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << g.Output();

  auto request = [&](const std::string& u, const char* form, Answer& a) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, cert.c_str());  // verified against it, not skipped
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
    if (form) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    curl_easy_cleanup(curl);
    return rc;
  };
  Answer page;
  EXPECT_EQ(request(url + "/login", nullptr, page), CURLE_OK);
  EXPECT_EQ(page.status, 200);
  Answer signed_in;
  const std::string form = std::string("name=") + kOperator + "&password=" + kPassword;
  EXPECT_EQ(request(url + "/login", form.c_str(), signed_in), CURLE_OK);
  EXPECT_NE(signed_in.headers.find("; Secure"), std::string::npos) << signed_in.headers;
  Answer plain;
  std::string http_url = "http://" + url.substr(std::strlen("https://"));
  EXPECT_NE(request(http_url + "/login", nullptr, plain), CURLE_OK);
  EXPECT_NE(plain.status, 200);
  EXPECT_EQ(g.Stop(), 0);
}

// One scrape read back: each family's declared type, each sample's value
// (by its name with labels, as written).
struct Scrape {
  std::map<std::string, std::string> types;
  std::map<std::string, double> samples;
  std::vector<std::string> faults;  // lines that are neither
};

Scrape Parse(const std::string& text) {
  Scrape s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("# TYPE ")) {
      std::istringstream t(line.substr(7));
      std::string name, type;
      t >> name >> type;
      s.types[name] = type;
    } else if (line.starts_with("# HELP ")) {
      continue;
    } else {
      auto blank = line.rfind(' ');
      char* end = nullptr;
      double value = blank == std::string::npos ? 0 : std::strtod(line.c_str() + blank + 1, &end);
      if (blank == std::string::npos || end == line.c_str() + blank + 1 || *end != '\0') {
        s.faults.push_back(line);
      } else {
        s.samples[line.substr(0, blank)] = value;
      }
    }
  }
  return s;
}

// The family a sample belongs to: a histogram's _bucket, _sum and _count
// belong to the histogram.
std::string FamilyOf(const Scrape& s, std::string sample) {
  sample = sample.substr(0, sample.find('{'));
  for (const char* part : {"_bucket", "_sum", "_count"}) {
    std::string base = sample.substr(0, sample.size() - std::min(sample.size(), std::strlen(part)));
    if (sample.ends_with(part) && s.types.count(base) && s.types.at(base) == "histogram") return base;
  }
  return sample;
}

// The report URL the gateway gave Kannel for the message to `number`, as
// Kannel fills it in for a report of `kind`.
std::string ReportUrl(Smsbox& box, const std::string& number, int kind) {
  std::string lines = box.Requests();
  auto at = lines.find("to=" + number);
  if (at == std::string::npos) return {};
  std::string line = lines.substr(lines.rfind('\n', at) + 1);
  line = line.substr(0, line.find('\n'));
  std::string url = DlrUrl(line);
  if (url.empty()) return {};
  url.replace(url.find("%d"), 2, std::to_string(kind));
  url.replace(url.find("%T"), 2, std::to_string(std::time(nullptr)));
  return url;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool WaitUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

constexpr const char* kAccepted = "202 Accepted\r\nContent-Length: 24\r\n\r\n0: Accepted for delivery";
constexpr const char* kBusy = "503 Service Unavailable\r\nContent-Length: 16\r\n\r\nTemporal failure";
constexpr const char* kRefused = "400 Bad Request\r\nContent-Length: 18\r\n\r\nInvalid parameters";

// Known traffic through the relay and a stand-in smsbox: four messages (one
// delivered, one undeliverable by report, one with an intermediate report
// only, one refused after a busy answer), one good and one bad dialog login;
// every counter and gauge says just that, each under its declared type.
TEST(ConsoleProcess, MetricsCountKnownTraffic) {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data", password = RelayDataDir(dir);
  Smsbox box(kAccepted);
  GatewayProcess g(data, {"--console", "127.0.0.1:0", "--kannel", box.url(), "--kannel-user", "office",
                          "--kannel-password-file", password.string(), "--dlr-listen", "127.0.0.1:0"});
  ASSERT_TRUE(g.started()) << g.Errors();
  std::string url = ConsoleUrl(g);
  std::string user = std::string(kOperator) + ":" + kPassword;

  RawClient stranger(g.port(), "127.0.0.3");
  EXPECT_NE(stranger.Ask(LoginFrame("nobody", "nope1")).status, 0);
  stranger.Close();
  RawClient client(g.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  const std::pair<const char*, int> sent[] = {{"0912000001", 1}, {"0912000002", 2}, {"0912000003", 8}};
  for (const auto& [number, kind] : sent) ASSERT_EQ(client.Ask(SubmitFrame(number, "hi")).status, 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(box.Requests(), "GET ") == 3; })) << box.Requests();
  for (const auto& [number, kind] : sent) {
    std::string report = ReportUrl(box, number, kind);
    ASSERT_FALSE(report.empty()) << box.Requests();
    EXPECT_EQ(Get(report).status, 200) << report;
  }
  box.SetAnswer(kBusy);
  ASSERT_EQ(client.Ask(SubmitFrame("0912000004", "hi")).status, 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(box.Requests(), "GET ") == 4; }));
  box.SetAnswer(kRefused);  // its retry, after the first delay, is refused
  Scrape m;
  ASSERT_TRUE(WaitUntil([&] {
    m = Parse(Get(url + "/metrics", user).body);
    return m.samples["sorvane_relay_attempts_total{result=\"refused\"}"] == 1;
  })) << box.Requests();

  EXPECT_TRUE(m.faults.empty()) << m.faults.front();
  const std::pair<const char*, double> want[] = {
      {"sorvane_messages_accepted_total", 4},
      {"sorvane_relay_attempts_total{result=\"accepted\"}", 3},
      {"sorvane_relay_attempts_total{result=\"retry\"}", 1},
      {"sorvane_relay_attempts_total{result=\"refused\"}", 1},
      {"sorvane_reports_total{state=\"delivered\"}", 1},
      {"sorvane_reports_total{state=\"undeliverable\"}", 1},
      {"sorvane_reports_total{state=\"buffered\"}", 0},
      {"sorvane_reports_total{state=\"smsc_accepted\"}", 1},
      {"sorvane_reports_total{state=\"smsc_rejected\"}", 0},
      {"sorvane_dialog_logins_total{result=\"accepted\"}", 1},
      {"sorvane_dialog_logins_total{result=\"refused\"}", 1},
      {"sorvane_dialog_logins_total{result=\"throttled\"}", 0},
      {"sorvane_messages{state=\"in_transit\"}", 1},
      {"sorvane_messages{state=\"delivered\"}", 1},
      {"sorvane_messages{state=\"undeliverable\"}", 2},
      {"sorvane_relay_queue", 0},
      {"sorvane_relay_oldest_queued_seconds", 0},
      {"sorvane_open_connections", 1},
      {"sorvane_logins_waiting", 0},
      {"sorvane_delivery_seconds_bucket{le=\"7200\"}", 2},
      {"sorvane_delivery_seconds_bucket{le=\"+Inf\"}", 2},
      {"sorvane_delivery_seconds_count", 2},
  };
  for (const auto& [name, value] : want) {
    ASSERT_TRUE(m.samples.count(name)) << name;
    EXPECT_EQ(m.samples[name], value) << name;
  }
  EXPECT_GT(m.samples["sorvane_uptime_seconds"], 0);
  double previous = 0;  // a histogram's buckets only grow
  for (const auto& [name, value] : m.samples) {
    std::string family = FamilyOf(m, name);
    ASSERT_TRUE(m.types.count(family)) << name << " has no # TYPE";
    const std::string& type = m.types[family];
    EXPECT_EQ(type == "counter", family.ends_with("_total")) << family << " is typed " << type;
    EXPECT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << family;
    EXPECT_GE(value, 0) << name;
  }
  for (const char* le : {"1", "5", "15", "60", "300", "1800", "7200", "+Inf"}) {
    double n = m.samples["sorvane_delivery_seconds_bucket{le=\"" + std::string(le) + "\"}"];
    EXPECT_GE(n, previous) << le;
    previous = n;
  }
  client.Close();
  ASSERT_TRUE(WaitUntil([&] {
    return Parse(Get(url + "/metrics", user).body).samples["sorvane_open_connections"] == 0;
  }));

  // The counts come from the store: after a restart they are the same.
  EXPECT_EQ(g.Stop(), 0);
  GatewayProcess again(data, {"--console", "127.0.0.1:0", "--kannel", box.url(), "--kannel-user",
                              "office", "--kannel-password-file", password.string(), "--dlr-listen",
                              "127.0.0.1:0"});
  ASSERT_TRUE(again.started());
  Scrape after = Parse(Get(ConsoleUrl(again) + "/metrics", user).body);
  for (const auto& [name, value] : want) {
    std::string n = name;
    if (n.starts_with("sorvane_dialog_logins_total") || n == "sorvane_open_connections") continue;
    EXPECT_EQ(after.samples[n], value) << n << " after a restart";
  }
  EXPECT_EQ(again.Stop(), 0);
}

// An operator's POST under HTTP Basic (with the header that stands for CSRF).
Answer Post(const std::string& url, const std::string& user, const std::string& form) {
  Answer a;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "X-CSRF-Token: basic");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_INTERFACE, "host!127.0.0.1");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_USERPWD, user.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return a;
}

// With a window of one request and Kannel holding its answer to the first
// message, the next ones are claimed ahead (marked sending) but not sent:
// such a message can still be cancelled, and it never reaches the smsbox,
// not even after a restart. The one in flight cannot be cancelled.
TEST(ConsoleProcess, CancelsAMessageClaimedAheadBeforeItIsSent) {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data", password = RelayDataDir(dir);
  Smsbox box(kAccepted);
  box.Hold(true);
  const std::vector<std::string> relay = {"--console", "127.0.0.1:0", "--kannel", box.url(),
                                          "--kannel-user", "office", "--kannel-password-file",
                                          password.string(), "--dlr-listen", "127.0.0.1:0",
                                          "--relay-window", "1"};
  GatewayProcess g(data, relay);
  ASSERT_TRUE(g.started()) << g.Errors();
  const std::string url = ConsoleUrl(g), user = std::string(kOperator) + ":" + kPassword;
  RawClient client(g.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  std::vector<std::string> references;
  for (const char* number : {"0912000001", "0912000002", "0912000003"}) {
    Reply r = client.Ask(SubmitFrame(number, "hi"));
    ASSERT_EQ(r.status, 0);
    references.push_back(r.text);
  }
  ASSERT_TRUE(WaitUntil([&] { return Count(box.Requests(), "GET ") == 1; })) << box.Requests();
  ASSERT_NE(box.Requests().find("to=0912000001"), std::string::npos) << box.Requests();
  auto state = [&](const std::string& reference) {
    return Get(url + "/api/messages/" + reference, user).body;
  };
  // Claimed ahead: each shows as being sent, with its attempt marked.
  ASSERT_TRUE(WaitUntil([&] { return state(references[2]).find("\"sending\"") != std::string::npos; }))
      << state(references[2]);

  Answer in_flight = Post(url + "/api/messages/" + references[0] + "/cancel", user, "reason=late");
  EXPECT_EQ(in_flight.status, 409) << in_flight.body;
  Answer claimed = Post(url + "/api/messages/" + references[1] + "/cancel", user, "reason=wrong+number");
  EXPECT_EQ(claimed.status, 200) << claimed.body;
  std::string story = state(references[1]);
  EXPECT_NE(story.find("\"cancelled\""), std::string::npos) << story;
  EXPECT_NE(story.find("\"attempts\":0"), std::string::npos) << story;

  box.Hold(false);
  ASSERT_TRUE(WaitUntil([&] { return box.Requests().find("to=0912000003") != std::string::npos; }))
      << box.Requests();
  client.Close();
  EXPECT_EQ(g.Stop(), 0);
  GatewayProcess again(data, relay);
  ASSERT_TRUE(again.started()) << again.Errors();
  EXPECT_EQ(again.Stop(), 0);
  EXPECT_EQ(Count(box.Requests(), "GET "), 2) << box.Requests();
  EXPECT_EQ(box.Requests().find("to=0912000002"), std::string::npos) << box.Requests();
}

// A socket from 127.0.0.2 that sends half a request head and then nothing.
int SlowClient(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, peer{};
  local.sin_family = peer.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  peer.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  const char half[] = "GET /login HTTP/1.1\r\nHost: x\r\n";
  (void)!write(fd, half, sizeof half - 1);
  return fd;
}

TEST(ConsoleProcess, SlowClientsDoNotKeepOthersOut) {
  TempDir data;
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0"});
  ASSERT_TRUE(g.started());
  std::string url = ConsoleUrl(g);
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  std::vector<int> slow;
  for (int i = 0; i < 80; ++i) {  // more than the whole connection limit
    int fd = SlowClient(port);
    if (fd >= 0) slow.push_back(fd);
  }
  ASSERT_FALSE(slow.empty());
  Answer a = Get(url + "/login");
  EXPECT_EQ(a.status, 200) << "the slow address holds only its share";
  for (int fd : slow) close(fd);
  EXPECT_EQ(g.Stop(), 0);
}

}  // namespace
}  // namespace srvtest
