// The bounds an HTTP port (the console, the report listener) puts on its
// connections, on socket pairs standing for them: which connection gives
// way to a newcomer, and when a newcomer is refused.
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/LateCutter.h"

namespace {

using namespace std::chrono_literals;
using gw::LateCutter;

sockaddr_in Peer(const char* address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// One connection as the server sees it: the server's end is tracked, the
// client's end tells whether it was cut.
struct Connection {
  int server = -1, client = -1;
  LateCutter::Tracked* tracked = nullptr;
  bool Cut() const {
    char byte;
    return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
  }
};

class Port {
 public:
  explicit Port(LateCutter::Limits limits) : cutter_(limits) {}
  ~Port() {
    for (auto& c : connections_) {
      cutter_.Untrack(c.tracked);
      close(c.server);
      close(c.client);
    }
  }
  // A newcomer from `address`: its index, or -1 when it is refused.
  int Open(const char* address) {
    sockaddr_in peer = Peer(address);
    if (!cutter_.Admit(reinterpret_cast<sockaddr*>(&peer))) return -1;
    Connection c;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    c.server = pair[0];
    c.client = pair[1];
    c.tracked = cutter_.Track(c.server, reinterpret_cast<sockaddr*>(&peer));
    connections_.push_back(c);
    return static_cast<int>(connections_.size() - 1);
  }
  // The connection as the server ends it (after it was cut, or by itself).
  void Close(int i) {
    cutter_.Untrack(connections_[i].tracked);
    connections_[i].tracked = nullptr;
  }
  Connection& at(int i) { return connections_[static_cast<std::size_t>(i)]; }
  LateCutter& cutter() { return cutter_; }
  std::vector<int> CutOnes() {
    std::vector<int> cut;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].Cut()) cut.push_back(static_cast<int>(i));
    }
    return cut;
  }

 private:
  LateCutter cutter_;
  std::vector<Connection> connections_;
};

// 8 connections in all, 4 per address, 6 per /24; requests due within a
// minute, so that only the shares cut.
LateCutter::Limits Small() { return {60s, 60s, 1h, 8, 4, 6}; }

TEST(LateCutter, AnAddressHoldsOnlyItsShare) {
  Port port(Small());
  for (int i = 0; i < 4; ++i) ASSERT_GE(port.Open("10.0.0.1"), 0);
  EXPECT_EQ(port.Open("10.0.0.1"), -1) << "a fifth connection from one address";
  EXPECT_TRUE(port.CutOnes().empty()) << "nobody gave way to it";
  port.Close(0);
  EXPECT_GE(port.Open("10.0.0.1"), 0) << "room again once one closed";
}

// The biggest holder gives way to a newcomer that holds less: in the
// newcomer's block when the block's share is taken, in the whole when all
// connections are.
TEST(LateCutter, TheBiggestHolderMakesRoomForASmallerOne) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> holders;  // address, connections, in order
    const char* newcomer;
    int gives_way;  // the index that is cut, or -1 when the newcomer is refused
  } cases[] = {
      {"the block is full", {{"10.0.0.1", 4}, {"10.0.0.2", 2}}, "10.0.0.3", 0},
      {"all are taken", {{"10.1.0.1", 4}, {"10.2.0.1", 4}}, "10.3.0.1", 0},
      {"the bigger of two", {{"10.1.0.1", 3}, {"10.2.0.1", 4}, {"10.3.0.1", 1}}, "10.4.0.1", 3},
      {"none bigger than the newcomer would be", {{"10.1.0.1", 3}, {"10.2.0.1", 3}, {"10.3.0.1", 2}},
       "10.3.0.1", -1},
  };
  for (const auto& c : cases) {
    Port port(Small());
    for (auto [address, n] : c.holders) {
      for (int i = 0; i < n; ++i) ASSERT_GE(port.Open(address), 0) << c.what;
    }
    int newcomer = port.Open(c.newcomer);
    EXPECT_EQ(newcomer >= 0, c.gives_way >= 0) << c.what;
    std::vector<int> cut = port.CutOnes();
    if (c.gives_way >= 0) {
      EXPECT_EQ(cut, std::vector<int>{c.gives_way}) << c.what << ": the oldest of the biggest";
    } else {
      EXPECT_TRUE(cut.empty()) << c.what;
    }
  }
}

TEST(LateCutter, ARequestBeingAnsweredNeverGivesWay) {
  Port port(Small());
  for (int i = 0; i < 4; ++i) ASSERT_GE(port.Open("10.1.0.1"), 0);
  for (int i = 0; i < 4; ++i) ASSERT_GE(port.Open("10.2.0.1"), 0);
  for (int i = 0; i < 8; ++i) port.cutter().Answering(port.at(i).tracked);
  EXPECT_EQ(port.Open("10.3.0.1"), -1);
  EXPECT_TRUE(port.CutOnes().empty());
  port.cutter().Answered(port.at(5).tracked);
  EXPECT_GE(port.Open("10.3.0.1"), 0);
  EXPECT_EQ(port.CutOnes(), std::vector<int>{5});
}

// Holders of equal shares: none is bigger, but a keep-alive connection
// idle for a second gives way, and a connection that never had an answer
// (its client may be sending its first request) does not.
TEST(LateCutter, AnIdleKeepAliveConnectionGivesWayWhenNoHolderIsBigger) {
  Port port(Small());
  for (int i = 0; i < 8; ++i) ASSERT_GE(port.Open(("10." + std::to_string(i) + ".0.1").c_str()), 0);
  port.cutter().Answering(port.at(6).tracked);
  port.cutter().Answered(port.at(6).tracked);
  EXPECT_EQ(port.Open("10.9.0.1"), -1) << "just answered: not idle yet";
  std::this_thread::sleep_for(1100ms);
  EXPECT_GE(port.Open("10.9.0.1"), 0);
  EXPECT_EQ(port.CutOnes(), std::vector<int>{6});
}

TEST(LateCutter, AConnectionPastItsLifeIsClosedWithItsAnswerOrCutWhenIdle) {
  Port port({200ms, 10s, 300ms, 8, 4, 6});
  int busy = port.Open("10.0.0.1"), late = port.Open("10.0.0.2"), kept = port.Open("10.0.0.3");
  EXPECT_FALSE(port.cutter().Answering(port.at(busy).tracked)) << "young: kept open";
  port.cutter().Answered(port.at(busy).tracked);
  port.cutter().Answering(port.at(kept).tracked);
  port.cutter().Answered(port.at(kept).tracked);  // its next request is due in 10 s
  std::this_thread::sleep_for(350ms);
  EXPECT_TRUE(port.cutter().Answering(port.at(busy).tracked)) << "old: its answer closes it";
  EXPECT_TRUE(port.at(late).Cut()) << "its first request was late";
  EXPECT_FALSE(port.at(kept).Cut());
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(port.at(busy).Cut()) << "never cut while answered";
  EXPECT_TRUE(port.at(kept).Cut()) << "idle past its life";
}

}  // namespace
