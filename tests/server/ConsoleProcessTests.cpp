// The console of the real gateway over HTTP (libcurl on loopback): where it
// may listen, /metrics behind HTTP Basic, and slow clients on its port.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"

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
