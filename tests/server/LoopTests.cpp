// The event loop keeps serving whatever one party does: one address holding
// its share of the connections with dribbling frames, a standard output or
// a standard error nobody reads, and the process out of file descriptors.
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kNumber = "0912345678";
constexpr auto kCloseBound = 10s;  // a connection turned away is closed within this

class Loop : public ::testing::Test {
 protected:
  void SetUp() override { AddAccount(data_.path(), "alice", "secret1"); }
  static bool LogIn(RawClient& c) { return c.Ask(LoginFrame("alice", "secret1")).status == 0; }

  // Login, submit and a query of it on a fresh connection from `from`.
  static ::testing::AssertionResult Served(std::uint16_t port, const char* from = nullptr) {
    RawClient c(port, from);
    if (!LogIn(c)) return ::testing::AssertionFailure() << "login not answered";
    Reply r = c.Ask(SubmitFrame(kNumber, "polite"));
    if (r.status != 0) return ::testing::AssertionFailure() << "submit: status " << r.status;
    int q = c.Ask(QueryFrame(kNumber, r.text)).status;
    if (q != 1) return ::testing::AssertionFailure() << "query: status " << q;
    return ::testing::AssertionSuccess();
  }

  TempDir data_;
};

// Connections from one address, each sending a byte of a frame now and then
// until told to stop; those the gateway closes are counted.
class Dribblers {
 public:
  Dribblers(std::uint16_t port, const char* from, int count) {
    for (int i = 0; i < count; ++i) clients_.push_back(std::make_unique<RawClient>(port, from));
    thread_ = std::thread([this] {
      while (!stop_) {
        for (auto& c : clients_) c->Send(std::string(1, '\0'));
        std::this_thread::sleep_for(300ms);
      }
    });
  }
  ~Dribblers() {
    stop_ = true;
    thread_.join();
  }
  // How many the gateway has closed, waiting for at least `expected` within the bound.
  int WaitClosed(int expected) {
    auto end = Clock::now() + kCloseBound;
    int closed = 0;
    do {
      closed = 0;
      for (auto& c : clients_) {
        Reply r;
        closed += c->Receive(r, 5ms) == RawClient::Outcome::kClosed ? 1 : 0;
      }
    } while (closed < expected && Clock::now() < end && (std::this_thread::sleep_for(50ms), true));
    return closed;
  }

 private:
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Loop, OneAddressCannotTakeEveryConnection) {
  constexpr int kCap = 64;
  constexpr int kShare = kCap / 4;  // the default share of one address
  GatewayProcess gateway(data_.path(), {"--max-connections", std::to_string(kCap)});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  Dribblers hog(gateway.port(), "127.0.0.2", kCap);
  EXPECT_EQ(hog.WaitClosed(kCap - kShare), kCap - kShare);
  EXPECT_TRUE(Served(gateway.port()));
  EXPECT_TRUE(Served(gateway.port(), "127.0.0.3"));
}

// Connections from several addresses that fill the cap, each logged in or
// not, then trickling a frame or quiet; those the gateway closes are counted.
class Holders {
 public:
  Holders(std::uint16_t port, int addresses, int each, bool log_in, bool trickle) {
    for (int a = 0; a < addresses; ++a) {
      std::string from = "127.0.1." + std::to_string(a + 2);
      for (int i = 0; i < each; ++i) clients_.push_back(std::make_unique<RawClient>(port, from.c_str()));
    }
    if (log_in) {
      for (auto& c : clients_) c->Send(LoginFrame("alice", "secret1"));
      for (auto& c : clients_) {
        Reply r;
        logged_in_ += c->Receive(r, 30s) == RawClient::Outcome::kReply && r.status == 0 ? 1 : 0;
      }
    }
    if (!trickle) return;
    thread_ = std::thread([this] {
      while (!stop_) {
        for (auto& c : clients_) c->Send(std::string(1, '\0'));
        std::this_thread::sleep_for(300ms);
      }
    });
  }
  ~Holders() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int logged_in() const { return logged_in_; }
  // The holders closed so far, by their place in the order they came.
  std::vector<int> Closed() {
    std::vector<int> closed;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      Reply r;
      if (clients_[i]->Receive(r, 5ms) == RawClient::Outcome::kClosed) {
        closed.push_back(static_cast<int>(i));
      }
    }
    return closed;
  }

 private:
  std::vector<std::unique_ptr<RawClient>> clients_;
  int logged_in_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// At the connection limit the connection that has waited longest without a
// complete request gives way to a newcomer: one that never logged in, or a
// session whose frame has been under way for a few seconds; a quiet
// logged-in session does not.
struct RoomCase {
  const char* name;
  bool log_in, trickle;
  std::chrono::milliseconds wait;  // before the newcomer comes
  bool newcomer_served;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class RoomAtTheLimit : public Loop, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RoomAtTheLimit, NewcomerAndHolders) {
  const RoomCase& c = GetParam();
  constexpr int kCap = 64, kAddresses = 4, kEach = 16;  // a full share from each address
  // A login deadline that lets every holder's login wait, on a busy machine too.
  GatewayProcess gateway(data_.path(),
                         {"--max-connections", std::to_string(kCap), "--login-deadline", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  Holders holders(gateway.port(), kAddresses, kEach, c.log_in, c.trickle);
  if (c.log_in) {
    ASSERT_EQ(holders.logged_in(), kCap);
  }
  std::this_thread::sleep_for(c.wait);
  ASSERT_EQ(holders.Closed(), std::vector<int>{});
  if (c.newcomer_served) {
    EXPECT_TRUE(Served(gateway.port(), "127.0.0.9"));
    EXPECT_EQ(holders.Closed(), std::vector<int>{0});  // the one that waited longest
  } else {
    RawClient newcomer(gateway.port(), "127.0.0.9");
    EXPECT_EQ(newcomer.Ask(LoginFrame("alice", "secret1")).status, -1);
    EXPECT_EQ(holders.Closed(), std::vector<int>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loop, RoomAtTheLimit,
    ::testing::Values(RoomCase{"NeverLoggedInAndQuiet", false, false, 0ms, true},
                      RoomCase{"NeverLoggedInTrickling", false, true, 500ms, true},
                      RoomCase{"LoggedInTricklingForSeconds", true, true, 4s, true},
                      RoomCase{"LoggedInTricklingJustNow", true, true, 0ms, false},
                      RoomCase{"LoggedInAndQuiet", true, false, 500ms, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loop, StandardOutputNobodyReadsHoldsUpNothing) {
  constexpr int kSubmits = 300;  // outbox lines well beyond the pipe and the buffer
  GatewayProcess gateway(data_.path(), {"--deliver-after", "3600", "--outbox-buffer", "4096"},
                         GatewayProcess::Stdout::kStalledPipe);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(LogIn(client));
  std::vector<std::string> references;
  for (int i = 0; i < kSubmits; ++i) {
    Reply r = client.Ask(SubmitFrame(kNumber, "message " + std::to_string(i)));
    ASSERT_EQ(r.status, 0) << "submit " << i;
    references.push_back(r.text);
  }
  EXPECT_TRUE(Served(gateway.port()));
  for (const auto& reference : {references.front(), references.back()}) {
    EXPECT_EQ(client.Ask(QueryFrame(kNumber, reference)).status, 1);  // the store has them
  }
  EXPECT_EQ(gateway.Stop(), 0);
  EXPECT_NE(gateway.Errors().find("outbox line(s) dropped"), std::string::npos)
      << gateway.Errors();
}

// Failed logins each write a line to standard error. With standard error a
// pipe nobody reads, full after a few dozen lines, no login worker and no
// other thread may wait for it: a right login is still answered at once,
// and SIGTERM still stops the gateway.
TEST_F(Loop, StandardErrorNobodyReadsHoldsUpNothing) {
  constexpr int kAddresses = 20;
  constexpr int kPerAddress = 8;        // below an address's free failures
  constexpr auto kRoundBound = 15s;     // for one round of failed logins
  constexpr auto kAtOnce = 5s;          // well before the 10 s login deadline
  constexpr auto kStopBound = 6s;       // the log writers give up after about 2 s
  GatewayProcess gateway(data_.path(), {}, GatewayProcess::Stdout::kFile,
                         GatewayProcess::Stderr::kStalledPipe);
  ASSERT_TRUE(gateway.started());
  // Every login on a connection of its own, under a name nobody else
  // tries, one round from every address at a time (within the login queue),
  // each round sent before its answers are awaited.
  std::vector<std::string> addresses;
  for (int a = 0; a < kAddresses; ++a) addresses.push_back("127.0.0." + std::to_string(a + 2));
  int refused = 0;
  for (int i = 0; i < kPerAddress; ++i) {
    std::vector<std::unique_ptr<RawClient>> round;
    for (int a = 0; a < kAddresses; ++a) {
      round.push_back(std::make_unique<RawClient>(gateway.port(), addresses[a].c_str()));
      ASSERT_TRUE(round.back()->Send(
          LoginFrame("u" + std::to_string(a) + "_" + std::to_string(i), "wrong")));
    }
    auto end = Clock::now() + kRoundBound;
    for (auto& c : round) {
      Reply r;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (c->Receive(r, std::max(left, 1ms)) == RawClient::Outcome::kReply && r.status == 1) {
        ++refused;
      }
    }
  }
  EXPECT_EQ(refused, kAddresses * kPerAddress);

  RawClient honest(gateway.port(), "127.0.0.200");
  ASSERT_TRUE(honest.Send(LoginFrame("alice", "secret1")));
  Reply r;
  ASSERT_EQ(honest.Receive(r, kAtOnce), RawClient::Outcome::kReply);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(honest.Ask(SubmitFrame(kNumber, "still served")).status, 0);

  auto stopping = Clock::now();
  EXPECT_EQ(gateway.Stop(), 0);
  EXPECT_LT(Clock::now() - stopping, kStopBound);
}

// CPU time the process has used (user and system), from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(Loop, OutOfDescriptorsTheLoopRestsAndServesOpenConnections) {
  constexpr int kFiles = 48;
  constexpr int kMoreThanFit = 64;
  constexpr auto kWatch = 3s;
  // A spinning loop uses a whole core over the watch; a quarter is far from it.
  constexpr double kMostCpu = 0.25 * 3;
  GatewayProcess gateway(data_.path(), {"--deliver-after", "3600", "--max-files",
                                        std::to_string(kFiles), "--max-connections", "1000",
                                        "--max-per-address", "1000"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient keeper(gateway.port());
  ASSERT_TRUE(LogIn(keeper));
  // One submit while descriptors are there: the sanitizers' check of a first
  // call through an interface looks at memory through a pipe, which a
  // process out of descriptors cannot make (it then reports a false fault).
  ASSERT_EQ(keeper.Ask(SubmitFrame(kNumber, "before")).status, 0);
  {
    Dribblers fillers(gateway.port(), nullptr, kMoreThanFit);
    ASSERT_GT(fillers.WaitClosed(1), 0) << "never ran out of descriptors";
    // New connections keep coming while it is out of descriptors.
    std::vector<std::unique_ptr<RawClient>> more;
    double before = CpuSeconds(gateway.pid());
    auto end = Clock::now() + kWatch;
    while (Clock::now() < end) {
      more.push_back(std::make_unique<RawClient>(gateway.port()));
      std::this_thread::sleep_for(100ms);
    }
    double used = CpuSeconds(gateway.pid()) - before;
    EXPECT_LT(used, kMostCpu) << "the loop spun";
    Reply r = keeper.Ask(SubmitFrame(kNumber, "meanwhile"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(keeper.Ask(QueryFrame(kNumber, r.text)).status, 1);
  }
  EXPECT_TRUE(gateway.ErrorsShow("out of file descriptors")) << gateway.Errors();
  // Once the others are gone, new connections are served again.
  bool served = false;
  for (auto end = Clock::now() + kCloseBound; !served && Clock::now() < end;) {
    served = Served(gateway.port());
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace srvtest
