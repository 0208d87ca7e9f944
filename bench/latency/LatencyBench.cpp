// Command latency: one session is Login, six Submits and Close, as the send
// command does it. Measured through CSmsGateway and through a minimal
// raw-socket client that sends the very same frames (built once, up front),
// alternating the two, against one local gateway with durable commits.
// Prints both medians and the ratio client / raw; the raw client is the
// floor, the goal is a ratio of at most 1.05.
//
//   bench_latency [--iterations N] [--work DIR]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CSmsGateway.h"
#include "Frame.h"
#include "GatewayProcess.h"
#include "Median.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultIterations = 60;
constexpr int kSubmitsPerSession = 6;
constexpr std::uint8_t kOption = 100;  // the send command's option byte
constexpr const char* kAccount = "bench";
constexpr const char* kPassword = "bench";
constexpr const char* kMessage = "benchmark message";
const char* const kNumbers[kSubmitsPerSession] = {"0912345601", "0912345602", "0912345603",
                                                  "0912345604", "0912345605", "0912345606"};

// Milliseconds of one session, split into its login and its submits.
struct Session {
  double login_ms = 0;
  double submits_ms = 0;
  double total_ms = 0;
  bool ok = false;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Session ThroughClient(const CString& port) {
  Session s;
  auto start = Clock::now();
  CSmsGateway gateway;
  CString reply;
  s.ok = gateway.Login("127.0.0.1", port, kAccount, kPassword, reply) == 0;
  auto loggedIn = Clock::now();
  for (const char* number : kNumbers) s.ok = gateway.Submit(number, kMessage, kOption, "", reply) == 0 && s.ok;
  auto submitted = Clock::now();
  gateway.Close();
  auto end = Clock::now();
  s.login_ms = Ms(loggedIn - start);
  s.submits_ms = Ms(submitted - loggedIn);
  s.total_ms = Ms(end - start);
  return s;
}

// The same frames as the client sends, built once.
struct Frames {
  frame::RequestBuffer login;
  frame::RequestBuffer submits[kSubmitsPerSession];
};

Frames BuildFrames() {
  Frames f;
  frame::BuildLogin(f.login, kAccount, kPassword);
  for (int i = 0; i < kSubmitsPerSession; ++i) frame::BuildSubmit(f.submits[i], kNumbers[i], kMessage, kOption, "");
  return f;
}

// One request out, one reply in: the least that the protocol needs.
bool RawExchange(int fd, const frame::RequestBuffer& request) {
  if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return false;
  unsigned char reply[frame::kReplySize];
  ssize_t n = recv(fd, reply, sizeof reply, 0);
  return n > 0 && reply[0] == 0;
}

Session ThroughRawSocket(std::uint16_t port, const Frames& frames) {
  Session s;
  auto start = Clock::now();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  s.ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
         RawExchange(fd, frames.login);
  auto loggedIn = Clock::now();
  for (const auto& submit : frames.submits) s.ok = s.ok && RawExchange(fd, submit);
  auto submitted = Clock::now();
  if (fd >= 0) close(fd);
  auto end = Clock::now();
  s.login_ms = Ms(loggedIn - start);
  s.submits_ms = Ms(submitted - loggedIn);
  s.total_ms = Ms(end - start);
  return s;
}

struct Series {
  std::vector<double> login, submits, total;
  int failures = 0;
  void Add(const Session& s) {
    if (!s.ok) ++failures;
    login.push_back(s.login_ms);
    submits.push_back(s.submits_ms);
    total.push_back(s.total_ms);
  }
};

void Row(const char* which, const char* metric, double value) {
  std::printf("latency\t%s\t%s\t%.3f\n", which, metric, value);
}

void Report(const char* part, const std::vector<double>& client, const std::vector<double>& raw) {
  double c = Median(client), r = Median(raw);
  std::string metric = std::string("median ") + part + " ms";
  Row("CSmsGateway", metric.c_str(), c);
  Row("raw socket", metric.c_str(), r);
  Row("CSmsGateway/raw", (std::string(part) + " ratio").c_str(), r > 0 ? c / r : 0);
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = kDefaultIterations;
  std::filesystem::path work = BENCH_WORK_DIR;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--work") work = argv[i + 1];
  }
  std::filesystem::create_directories(work);

  srvtest::TempDir data(work);
  srvtest::AddAccount(data.path(), kAccount, kPassword);
  srvtest::GatewayProcess gateway(data.path());  // durable commits, the default
  if (!gateway.started()) {
    std::fprintf(stderr, "bench_latency: the gateway did not start: %s\n", gateway.Errors().c_str());
    return 1;
  }
  const CString port(std::to_string(gateway.port()).c_str());
  const Frames frames = BuildFrames();

  std::printf("# latency: %d sessions each of login, %d submits, close; CSmsGateway and raw "
              "socket alternating; gateway durable, data under %s\n",
              iterations, kSubmitsPerSession, work.c_str());
  ThroughClient(port);  // warm-up: first connection, page cache, login workers
  ThroughRawSocket(gateway.port(), frames);
  Series client, raw;
  for (int i = 0; i < iterations; ++i) {
    if (i % 2) {
      raw.Add(ThroughRawSocket(gateway.port(), frames));
      client.Add(ThroughClient(port));
    } else {
      client.Add(ThroughClient(port));
      raw.Add(ThroughRawSocket(gateway.port(), frames));
    }
  }
  Report("session", client.total, raw.total);
  Report("submits", client.submits, raw.submits);
  Report("login", client.login, raw.login);
  if (client.failures + raw.failures > 0)
    std::printf("# latency: %d client and %d raw sessions failed\n", client.failures, raw.failures);
  gateway.Stop();
  return 0;
}
