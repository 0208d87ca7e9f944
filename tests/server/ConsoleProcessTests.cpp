// The console of the real gateway over HTTP (libcurl on loopback): where it
// may listen, /metrics behind HTTP Basic and its values after known traffic
// (clean by promtool's check), slow clients and a few addresses holding its
// connections, the Host names it answers, Kannel's bytes in its answers, and
// the console of a gateway whose store is a PostgreSQL database.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "Smsbox.h"
#include "StoreEngines.h"
#include "common/DataDir.h"
#include "store/StoreTestSeams.h"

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

// A sign-in as the console's page sends it, from 127.0.0.1, answered
// within `limit` or not at all.
Answer SignIn(const std::string& url, const std::string& password,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Answer a;
  CURL* curl = curl_easy_init();
  const std::string form = std::string("name=") + kOperator + "&password=" + password;
  curl_slist* headers = curl_slist_append(nullptr, "X-CSRF-Token: 1");
  curl_easy_setopt(curl, CURLOPT_URL, (url + "/api/login").c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_INTERFACE, "host!127.0.0.1");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return a;
}

// The console's URL from the gateway's "console on URL" line.
std::string ConsoleUrl(const GatewayProcess& g) {
  std::string out = g.Output();
  auto at = out.find("console on ");
  if (at == std::string::npos) return {};
  return out.substr(at + 11, out.find('\n', at) - at - 11);
}

// The operator, in the data directory or in the store the gateway's
// `options` name with --store.
void AddOperator(const std::filesystem::path& data, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args{"--data", data.string(), "add-operator", kOperator};
  const std::vector<std::string> store = StoreOptionsOf(options);
  args.insert(args.end(), store.begin(), store.end());
  RunResult r = RunGateway(args, std::string(kPassword) + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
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
      {{"--console", "127.0.0.1:0", "--console-host", "gw.example.org:443"}, "bad value for --console-host"},
      {{"--console-host", "gw.example.org"}, "only apply with --console"},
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

// A console nobody can sign in to says at start how to add an operator.
TEST(ConsoleProcess, WithoutAnOperatorSaysHowToAddOne) {
  const std::string hint = "sorvane-gateway: console: no operator yet: sorvane-gateway add-operator NAME\n";
  TempDir data;
  {
    GatewayProcess g(data.path(), {"--console", "127.0.0.1:0"});
    ASSERT_TRUE(g.started()) << g.Errors();
    EXPECT_TRUE(g.ErrorsShow(hint)) << g.Errors();
  }
  AddOperator(data.path());
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0"});
  ASSERT_TRUE(g.started()) << g.Errors();
  EXPECT_EQ(g.Stop(), 0);
  EXPECT_EQ(g.Errors().find("no operator yet"), std::string::npos) << g.Errors();
}

// A simulating gateway's console says so on top of every page (the sign-in
// page, the dashboard, an error page); a relaying gateway's does not.
TEST(ConsoleProcess, SimulationIsShownOnEveryPage) {
  const std::string banner = "<p class=\"banner\" id=\"banner\" role=\"alert\">模擬模式：簡訊並未送出</p>";
  TempDir data;
  AddOperator(data.path());
  {
    GatewayProcess g(data.path(), {"--console", "127.0.0.1:0", "--simulate"});
    ASSERT_TRUE(g.started()) << g.Errors();
    const std::string url = ConsoleUrl(g);
    const std::string basic = std::string(kOperator) + ":" + kPassword;
    for (const char* path : {"/login", "/dashboard", "/messages", "/no-such-page"}) {
      Answer a = Get(url + path, std::string(path) == "/login" ? "" : basic);
      EXPECT_NE(a.body.find("<body"), std::string::npos) << path;
      EXPECT_NE(a.body.find(banner), std::string::npos) << path << "\n" << a.body;
    }
    EXPECT_EQ(Get(url + "/metrics", std::string(kOperator) + ":" + kPassword).body.find("模擬"),
              std::string::npos) << "only the pages";
  }
  Smsbox smsbox;
  std::ofstream(data.path() / "kannel-password") << "kannel-pw-1\n";
  std::filesystem::permissions(data.path() / "kannel-password", std::filesystem::perms(0600));
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0", "--kannel", smsbox.url(), "--kannel-user",
                                 "u", "--kannel-password-file", (data.path() / "kannel-password").string(),
                                 "--dlr-listen", "127.0.0.1:0"});
  ASSERT_TRUE(g.started()) << g.Errors();
  EXPECT_EQ(Get(ConsoleUrl(g) + "/login").body.find("banner"), std::string::npos);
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
// sign-in answers its session's token (no cookie).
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
    curl_slist* headers = curl_slist_append(nullptr, "X-CSRF-Token: 1");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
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
    curl_slist_free_all(headers);
    return rc;
  };
  Answer page;
  EXPECT_EQ(request(url + "/login", nullptr, page), CURLE_OK);
  EXPECT_EQ(page.status, 200);
  Answer signed_in;
  const std::string form = std::string("name=") + kOperator + "&password=" + kPassword;
  EXPECT_EQ(request(url + "/api/login", form.c_str(), signed_in), CURLE_OK);
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_NE(signed_in.body.find("\"token\":\""), std::string::npos) << signed_in.body;
  EXPECT_EQ(signed_in.headers.find("Set-Cookie"), std::string::npos) << signed_in.headers;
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

// What `promtool check metrics` finds wrong with an exposition (its lint
// included); empty when it finds nothing.
std::string PromtoolCheckMetrics(const std::string& exposition) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "scrape.txt";
  std::ofstream(file) << exposition;
  const std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return "cannot run promtool";
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
  int status = pclose(out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return "promtool is missing (Debian package prometheus; scripts/install-deps.sh)";
  }
  return status == 0 && said.empty() ? "" : said.empty() ? "promtool failed" : said;
}

// The console of a gateway on a PostgreSQL store: an operator signs in (the
// sign-in in the audit list), a search by number finds its messages newest
// first, a message's page shows its text in UTF-8, and the dashboard and
// /metrics count the messages the dialog submitted; another gateway's
// console on the same store shows the same messages.
TEST(ConsoleProcess, ServesAGatewayOnAPostgresqlStore) {
  TempDir data, other;
  const std::vector<std::string> options =
      WithStoreOn(Engine::kPostgres, {"--console", "127.0.0.1:0", "--deliver-after", "3600"});
  // In the store, where both gateways read them.
  AddAccount(data.path(), "alice", "secret1", options);
  AddOperator(data.path(), options);
  GatewayProcess g(data.path(), options);
  ASSERT_TRUE(g.started()) << g.Errors();
  const std::string url = ConsoleUrl(g), user = std::string(kOperator) + ":" + kPassword;
  ASSERT_FALSE(url.empty()) << g.Output();
  RawClient client(g.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  std::vector<std::string> references;
  for (const char* number : {"0912000001", "0912000002", "0912000001"}) {
    Reply r = client.Ask(SubmitFrame(number, "\xa9\xfa\xa4\xd1\xb6\x7d\xb7\x7c"));  // 明天開會 in CP950
    ASSERT_EQ(r.status, 0);
    references.push_back(r.text);
  }

  Answer signed_in = SignIn(url, kPassword);
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_NE(signed_in.body.find("\"token\":\""), std::string::npos) << signed_in.body;
  Answer audit = Get(url + "/api/audit", user);
  EXPECT_EQ(audit.status, 200);
  EXPECT_NE(audit.body.find("\"sign-in\""), std::string::npos) << audit.body;

  Answer found = Get(url + "/api/messages?number=0912000001", user);
  EXPECT_EQ(found.status, 200);
  const auto third = found.body.find("\"reference\":" + references[2]);
  const auto first = found.body.find("\"reference\":" + references[0]);
  EXPECT_TRUE(third != std::string::npos && first != std::string::npos && third < first) << found.body;
  EXPECT_EQ(found.body.find("\"reference\":" + references[1] + ","), std::string::npos) << found.body;

  Answer page = Get(url + "/api/messages/" + references[1], user);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("\"text\":\"明天開會\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("\"account\":\"alice\""), std::string::npos) << page.body;
  EXPECT_EQ(Get(url + "/api/messages/999999", user).status, 404);

  Answer dashboard = Get(url + "/api/dashboard", user);
  EXPECT_EQ(dashboard.status, 200);
  EXPECT_NE(dashboard.body.find("\"all\":{\"in_transit\":3,\"delivered\":0,\"undeliverable\":0}"),
            std::string::npos)
      << dashboard.body;
  Scrape m = Parse(Get(url + "/metrics", user).body);
  EXPECT_EQ(m.samples["sorvane_messages_accepted_total"], 3);
  EXPECT_EQ(m.samples["sorvane_messages{state=\"in_transit\"}"], 3);

  GatewayProcess second(other.path(), options);
  ASSERT_TRUE(second.started()) << second.Errors();
  Answer there = Get(ConsoleUrl(second) + "/api/messages/" + references[1], user);
  EXPECT_EQ(there.status, 200);
  EXPECT_NE(there.body.find("\"text\":\"明天開會\""), std::string::npos) << there.body;
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(g.Stop(), 0);
}

constexpr const char* kAccepted = "202 Accepted\r\nContent-Length: 24\r\n\r\n0: Accepted for delivery";
constexpr const char* kBusy = "503 Service Unavailable\r\nContent-Length: 16\r\n\r\nTemporal failure";
constexpr const char* kRefused = "400 Bad Request\r\nContent-Length: 18\r\n\r\nInvalid parameters";

// A data directory with the dialog's account alice and the operator, and a
// Kannel password file, for the gateway in relay mode toward a stand-in.
struct RelayData {
  RelayData() {
    std::ofstream(password) << "kannel-pw-1\n";
    std::filesystem::permissions(password, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
    AddAccount(data, "alice", "secret1");
    AddOperator(data);
  }
  std::vector<std::string> Options(const Smsbox& box) const {
    return {"--console", "127.0.0.1:0", "--kannel", box.url(), "--kannel-user", "office",
            "--kannel-password-file", password.string(), "--dlr-listen", "127.0.0.1:0"};
  }

  TempDir dir;
  const std::filesystem::path data = dir.path() / "data", password = dir.path() / "kannel-password";
};

// Known traffic through the relay and a stand-in smsbox: four messages (one
// delivered, one undeliverable by report, one with an intermediate report
// only, one refused after a busy answer), one good and one bad dialog login;
// every counter and gauge says just that, each under its declared type.
TEST(ConsoleProcess, MetricsCountKnownTraffic) {
  RelayData relay;
  Smsbox box(kAccepted);
  GatewayProcess g(relay.data, relay.Options(box));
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
  // The build, the process and Kannel's link (up: its latest answer came).
  const std::pair<const char*, const char*> typed[] = {
      {"sorvane_build_info", "gauge"},          {"sorvane_kannel_link_up", "gauge"},
      {"process_cpu_seconds_total", "counter"}, {"process_resident_memory_bytes", "gauge"},
      {"process_open_fds", "gauge"},            {"process_max_fds", "gauge"},
      {"process_start_time_seconds", "gauge"},
  };
  for (const auto& [family, type] : typed) EXPECT_EQ(m.types[family], type) << family;
  EXPECT_EQ(m.samples["sorvane_kannel_link_up{link=\"sendsms\"}"], 1);
  EXPECT_EQ(Count(Get(url + "/metrics", user).body, "sorvane_build_info{version=\""), 1);
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_LE(m.samples["process_start_time_seconds"], now + 1);
  EXPECT_GE(m.samples["process_start_time_seconds"], now - 120) << "it started with this test";
  EXPECT_GT(m.samples["process_resident_memory_bytes"], 1 << 20);
  EXPECT_GE(m.samples["process_open_fds"], 4);  // its sockets, its store, its log
  EXPECT_GT(m.samples["process_max_fds"], m.samples["process_open_fds"]);
  EXPECT_EQ(PromtoolCheckMetrics(Get(url + "/metrics", user).body), "");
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
  GatewayProcess again(relay.data, relay.Options(box));
  ASSERT_TRUE(again.started());
  Scrape after = Parse(Get(ConsoleUrl(again) + "/metrics", user).body);
  for (const auto& [name, value] : want) {
    std::string n = name;
    if (n.starts_with("sorvane_dialog_logins_total") || n == "sorvane_open_connections") continue;
    EXPECT_EQ(after.samples[n], value) << n << " after a restart";
  }
  EXPECT_EQ(again.Stop(), 0);
}

// Moves message `reference`'s submit back by `minutes` (another connection
// to the store, as an administrator's would).
bool AgeMessage(const std::filesystem::path& data, int reference, int minutes) {
  return store_test::StoreFile(gw::MessageStore(data)).MoveSubmitted(reference, minutes * 60000LL);
}

// Kannel accepts every message, but no delivery report ever comes (an SMS
// centre that sends none). Past --report-timeout a message is overdue: the
// dialog's query still says 傳送中, but /metrics and the dashboard (with its
// link to the search of them, within the relay's 10 s count), the search,
// status, list --overdue and, at the next start, the journal show it; its
// report, late, ends that.
TEST(ConsoleProcess, ReportsThatNeverComeAreShownOverdue) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "data", password = dir.path() / "kannel-password";
  std::ofstream(password) << "kannel-pw-1\n";
  std::filesystem::permissions(password, std::filesystem::perms(0600));
  AddAccount(data, "alice", "secret1");
  AddOperator(data);
  Smsbox box(kAccepted);
  const std::vector<std::string> options{
      "--console", "127.0.0.1:0", "--kannel", box.url(), "--kannel-user", "office",
      "--kannel-password-file", password.string(), "--dlr-listen", "127.0.0.1:0",
      "--report-timeout", "1"};
  auto g = std::make_unique<GatewayProcess>(data, options);
  ASSERT_TRUE(g->started()) << g->Errors();
  const std::string user = std::string(kOperator) + ":" + kPassword;
  RawClient client(g->port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_EQ(client.Ask(SubmitFrame("0912000001", "one")).text, "1");
  ASSERT_EQ(client.Ask(SubmitFrame("0912000002", "two")).text, "2");
  ASSERT_TRUE(WaitUntil([&] { return Count(g->Output(), " accepted by Kannel") == 2; })) << g->Output();
  auto overdue = [&](const std::string& url) {
    return Parse(Get(url + "/metrics", user).body).samples["sorvane_reports_overdue"];
  };
  std::string url = ConsoleUrl(*g);
  EXPECT_EQ(overdue(url), 0);

  ASSERT_TRUE(AgeMessage(data, 1, 2));  // two minutes ago: past the one of --report-timeout
  // The relay counts them every 10 s.
  EXPECT_TRUE(WaitUntil([&] { return overdue(url) == 1; }));
  EXPECT_EQ(client.Ask(QueryFrame("0912000001", "1")).status, 1) << "still 傳送中";
  std::string dashboard = Get(url + "/api/dashboard", user).body;
  EXPECT_NE(dashboard.find("\"reports\":{\"overdue\":1,\"overdue_since_ms\":"), std::string::npos)
      << dashboard;
  EXPECT_NE(Get(url + "/dashboard", user).body.find("href=\"/messages?state=overdue\""),
            std::string::npos);
  std::string found = Get(url + "/api/messages?state=overdue", user).body;
  EXPECT_NE(found.find("\"reference\":1,"), std::string::npos) << found;
  EXPECT_EQ(found.find("\"reference\":2,"), std::string::npos) << found;

  // The administrator's commands take the timeout from the configuration.
  const std::filesystem::path conf = dir.path() / "gateway.conf";
  std::ofstream(conf) << "data = " << data.string() << "\nkannel = " << box.url()
                      << "\nkannel-user = office\nkannel-password-file = " << password.string()
                      << "\nreport-timeout = 1\n";
  RunResult status = RunGateway({"status", "--config", conf.string()});
  EXPECT_NE(status.out.find("reports overdue: 1 (of them, none within 1 minutes of the submit; the "
                            "oldest submitted "),
            std::string::npos)
      << status.out;
  EXPECT_NE(RunGateway({"status", "--data", data.string()}).out.find("reports overdue: 0 "),
            std::string::npos)
      << "the default: 1500 minutes";
  for (std::vector<std::string> filter : {std::vector<std::string>{"--overdue"}, {"--state", "overdue"}}) {
    std::vector<std::string> args{"list", "--config", conf.string()};
    args.insert(args.end(), filter.begin(), filter.end());
    RunResult listed = RunGateway(args);
    EXPECT_TRUE(listed.out.starts_with("1 ")) << listed.out;
    EXPECT_EQ(Count(listed.out, "\n"), 1) << listed.out;
  }

  // At its start the gateway says it in the journal.
  client.Close();
  EXPECT_EQ(g->Stop(), 0);
  g = std::make_unique<GatewayProcess>(data, options);
  ASSERT_TRUE(g->started()) << g->Errors();
  EXPECT_TRUE(g->ErrorsShow("relay: 1 message(s) accepted by Kannel have had no final delivery "
                            "report within 1 minutes of their submit, overdue since "))
      << g->Errors();

  // The report comes at last: nothing is overdue any more.
  std::string report = ReportUrl(box, "0912000001", 1);
  ASSERT_FALSE(report.empty()) << box.Requests();
  const std::string reports = g->Output().substr(g->Output().find("delivery reports on 127.0.0.1:") + 30);
  report.replace(report.find("127.0.0.1:") + 10, report.find("/dlr") - report.find("127.0.0.1:") - 10,
                 reports.substr(0, reports.find('\n')));
  EXPECT_EQ(Get(report).status, 200) << report;
  url = ConsoleUrl(*g);
  EXPECT_TRUE(WaitUntil([&] { return overdue(url) == 0; }));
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
void CancelsAMessageClaimedAheadBeforeItIsSent(Engine engine) {
  RelayData dir;
  Smsbox box(kAccepted);
  box.Hold(true);
  std::vector<std::string> relay = dir.Options(box);
  relay.insert(relay.end(), {"--relay-window", "1"});
  relay = WithStoreOn(engine, relay);  // the same store again after the restart
  if (engine == Engine::kPostgres) {  // the store's accounts and operators, not the directory's
    AddAccount(dir.data, "alice", "secret1", relay);
    AddOperator(dir.data, relay);
  }
  GatewayProcess g(dir.data, relay);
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
  GatewayProcess again(dir.data, relay);
  ASSERT_TRUE(again.started()) << again.Errors();
  EXPECT_EQ(again.Stop(), 0);
  EXPECT_EQ(Count(box.Requests(), "GET "), 2) << box.Requests();
  EXPECT_EQ(box.Requests().find("to=0912000002"), std::string::npos) << box.Requests();
}

TEST(ConsoleProcess, CancelsAMessageClaimedAheadBeforeItIsSent) {
  CancelsAMessageClaimedAheadBeforeItIsSent(Engine::kSqlite);
}

// The same on a PostgreSQL store: the cancel goes through the writer's
// connection there too, and only for a claim this gateway holds.
TEST(ConsoleProcess, CancelsAMessageClaimedAheadBeforeItIsSentOnAPostgresqlStore) {
  CancelsAMessageClaimedAheadBeforeItIsSent(Engine::kPostgres);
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

// Clients holding the console's connections from a few addresses, as an
// attacker would: each connection either asks for a static file in whole
// every 5 s on a keep-alive connection, or sends its request head a byte
// every 4 s and never finishes it. One the gateway closes is opened again
// at once.
class Holders {
 public:
  enum class Kind { kKeepAlive, kSlowHead };
  Holders(std::uint16_t port, Kind kind, int addresses, int each) : port_(port), kind_(kind) {
    for (int a = 0; a < addresses; ++a) {
      for (int i = 0; i < each; ++i) {
        holders_.push_back({"127.0.0." + std::to_string(2 + a), -1, Clock::now() + Gap() * i / each});
      }
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Holders() {
    stop_ = true;
    thread_.join();
    for (auto& h : holders_) close(h.fd);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Holder {
    std::string source;
    int fd;
    Clock::time_point next;
    std::size_t sent = 0;
  };
  Clock::duration Gap() const {
    return kind_ == Kind::kKeepAlive ? std::chrono::seconds(5) : std::chrono::seconds(4);
  }
  int Open(const std::string& source) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local{}, peer{};
    local.sin_family = peer.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    peer.sin_port = htons(port_);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
    connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);  // goes on in the background
    return fd;
  }
  void Run() {
    const std::string whole = "GET /static/console.css HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port_) + "\r\n\r\n";
    const std::string head = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<pollfd> polled;
    while (!stop_) {
      auto now = Clock::now();
      for (auto& h : holders_) {
        if (h.fd < 0) {
          h.fd = Open(h.source);
          h.sent = 0;
        }
        if (h.fd < 0 || now < h.next) continue;
        const std::string& bytes = kind_ == Kind::kKeepAlive ? whole : head;
        std::size_t n = kind_ == Kind::kKeepAlive ? bytes.size() : 1;
        (void)!send(h.fd, bytes.data() + h.sent % bytes.size(), n, MSG_NOSIGNAL);
        h.sent += n;
        h.next = now + Gap();
      }
      polled.clear();
      for (auto& h : holders_) polled.push_back({h.fd, POLLIN, 0});
      if (poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        if (recv(holders_[i].fd, buffer, sizeof buffer, 0) <= 0) {  // the answer is read away
          close(holders_[i].fd);
          holders_[i].fd = -1;
        }
      }
    }
  }

  std::uint16_t port_;
  Kind kind_;
  std::vector<Holder> holders_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct HoldCase {
  const char* name;
  Holders::Kind kind;
  int addresses, each;
};

const HoldCase kHoldCases[] = {
    {"KeepAliveFromFourAddresses", Holders::Kind::kKeepAlive, 4, 16},
    {"SlowHeadsFromEightAddresses", Holders::Kind::kSlowHead, 8, 16},
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class ConsoleHeld : public ::testing::TestWithParam<HoldCase> {};

// A few addresses take every connection there is (each its share): an
// operator from another address still gets the sign-in page and signs in,
// each time within 2 s.
TEST_P(ConsoleHeld, AnOperatorStillSignsIn) {
  TempDir data;
  AddOperator(data.path());
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0"});
  ASSERT_TRUE(g.started());
  const std::string url = ConsoleUrl(g);
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  Holders holders(port, GetParam().kind, GetParam().addresses, GetParam().each);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // all held, some answered and idle
  int signed_in = 0;
  constexpr int kTries = 3;
  for (int i = 0; i < kTries; ++i) {
    Answer page = Get(url + "/login");
    Answer in = SignIn(url, kPassword, std::chrono::seconds(2));
    signed_in += page.status == 200 && in.status == 200;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  EXPECT_EQ(signed_in, kTries);
  EXPECT_EQ(g.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleHeld, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One GET with a Host header of the test's choosing.
long StatusWithHost(const std::string& url, const std::string& host) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("Host: " + host).c_str());
  std::string ignored;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return status;
}

// DNS rebinding: a page whose name was pointed at 127.0.0.1 reaches the
// console's port with its own name as Host, and gets nothing.
TEST(ConsoleProcess, AnswersOnlyForItsOwnNames) {
  TempDir data;
  AddOperator(data.path());
  GatewayProcess g(data.path(), {"--console", "127.0.0.1:0", "--console-host", "gw.example.org"});
  ASSERT_TRUE(g.started()) << g.Errors();
  const std::string url = ConsoleUrl(g);
  const std::string port = url.substr(url.rfind(':') + 1);
  EXPECT_EQ(StatusWithHost(url + "/login", "rebind.example:" + port), 421);
  EXPECT_EQ(StatusWithHost(url + "/api/dashboard", "rebind.example:" + port), 421);
  EXPECT_EQ(StatusWithHost(url + "/login", "127.0.0.1:" + port), 200);
  EXPECT_EQ(StatusWithHost(url + "/login", "localhost:" + port), 200);
  EXPECT_EQ(StatusWithHost(url + "/login", "gw.example.org"), 200) << "behind a proxy";
  EXPECT_EQ(g.Stop(), 0);
}

// Whether `bytes` is UTF-8, as glibc's iconv reads it.
bool ValidUtf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = bytes, out(bytes.size() * 2 + 16, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t left = in.size(), room = out.size();
  bool ok = iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1) && left == 0;
  iconv_close(cd);
  return ok;
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A hostile or odd smsbox: its answers' bytes are no UTF-8, or UTF-8 longer
// than the answer kept. Every answer of the API is valid UTF-8, the bytes
// shown as U+FFFD, the long answer cut between two characters.
TEST(ConsoleProcess, KannelsBytesComeOutAsValidUtf8) {
  RelayData relay;
  const std::string garbled = "0: Accepted \xff\xfe for \xe7\x84 delivery \xed\xa0\x80";
  Smsbox box("202 Accepted\r\nContent-Length: " + std::to_string(garbled.size()) + "\r\n\r\n" + garbled);
  GatewayProcess g(relay.data, relay.Options(box));
  ASSERT_TRUE(g.started()) << g.Errors();
  const std::string url = ConsoleUrl(g), user = std::string(kOperator) + ":" + kPassword;
  RawClient client(g.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  Reply first = client.Ask(SubmitFrame("0912000001", "hi"));
  ASSERT_EQ(first.status, 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(box.Requests(), "GET ") == 1; }));
  const std::string long_answer = Repeated("無", 101);  // 303 bytes: byte 200 is inside a character
  box.SetAnswer("503 Service Unavailable\r\nContent-Length: " + std::to_string(long_answer.size()) +
                "\r\n\r\n" + long_answer);
  Reply second = client.Ask(SubmitFrame("0912000002", "hi"));
  ASSERT_EQ(second.status, 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(box.Requests(), "GET ") == 2; }));
  ASSERT_TRUE(WaitUntil([&] {
    return Get(url + "/api/messages/" + second.text, user).body.find("\"attempts\":[{") != std::string::npos;
  }));

  const std::string replacement = "\xef\xbf\xbd";
  Answer one = Get(url + "/api/messages/" + first.text, user);
  EXPECT_TRUE(ValidUtf8(one.body)) << one.body;
  EXPECT_NE(one.body.find("0: Accepted " + replacement + replacement + " for " + replacement + " delivery"),
            std::string::npos) << one.body;
  Answer two = Get(url + "/api/messages/" + second.text, user);
  EXPECT_TRUE(ValidUtf8(two.body)) << two.body;
  // Kept as the status and the body cut after 198 bytes, the last whole
  // character within 200.
  EXPECT_NE(two.body.find("\"503 " + Repeated("無", 66) + "\""), std::string::npos) << two.body;
  for (const char* path : {"/api/dashboard", "/api/messages", "/api/audit"}) {
    Answer a = Get(url + path, user);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_TRUE(ValidUtf8(a.body)) << path << ": " << a.body;
  }
  EXPECT_EQ(g.Stop(), 0);
}

}  // namespace
}  // namespace srvtest
