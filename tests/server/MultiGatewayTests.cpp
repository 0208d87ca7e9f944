// Two gateways on one PostgreSQL store: the references they hand out never
// repeat, each answers the dialog's query for the other's messages, and a
// database that stops mid-traffic costs neither of them an acknowledged
// message nor a restart.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayGroup.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAccount = "alice";
constexpr const char* kPassword = "secret1";

// The number the `i`th message of submitter `who` goes to: one of its own.
std::string NumberOf(int who, int i) { return "09" + std::to_string(10000000 + who * 100000 + i); }

// What submitters of one gateway saw.
struct Seen {
  std::mutex mutex;
  std::map<long long, std::string> acked;  // reference -> number
  int repeated = 0;                        // a reference acknowledged twice
  int refused = 0;                         // status 4
  int other = 0;                           // anything else, or no reply
  std::chrono::steady_clock::duration slowest{};

  std::size_t Acked() {
    std::lock_guard lock(mutex);
    return acked.size();
  }
  // Notes a reply to a submit to `number` that took `took`.
  void Note(const Reply& r, const std::string& number, std::chrono::steady_clock::duration took) {
    std::lock_guard lock(mutex);
    slowest = std::max(slowest, took);
    if (r.status == 0) {
      repeated += acked.emplace(std::stoll(r.text), number).second ? 0 : 1;
    } else if (r.status == 4) {
      ++refused;
    } else {
      ++other;
    }
  }
};

// Submits `count` messages (or, with count 0, until `stop`), trying a
// refused one anew after a short pause; gives up at any other answer.
void Submit(std::uint16_t port, int who, int count, Seen& seen, const std::atomic<bool>& stop) {
  constexpr auto kPauseAfterRefusal = 20ms;
  RawClient client(port);
  if (client.Ask(LoginFrame(kAccount, kPassword)).status != 0) {
    std::lock_guard lock(seen.mutex);
    ++seen.other;
    return;
  }
  for (int i = 0; count == 0 ? !stop : i < count;) {
    const std::string number = NumberOf(who, i);
    const auto asked = std::chrono::steady_clock::now();
    const Reply r = client.Ask(SubmitFrame(number, "message " + std::to_string(i)));
    seen.Note(r, number, std::chrono::steady_clock::now() - asked);
    if (r.status == 0) {
      ++i;
    } else if (r.status == 4) {
      std::this_thread::sleep_for(kPauseAfterRefusal);
    } else {
      return;
    }
  }
}

// Every message of `seen` answers the query at `gateway` with `status`.
void ExpectQueried(GatewayProcess& gateway, Seen& seen, int status) {
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame(kAccount, kPassword)).status, 0);
  for (const auto& [reference, number] : seen.acked) {
    EXPECT_EQ(client.Ask(QueryFrame(number, std::to_string(reference))).status, status)
        << "reference " << reference << " at the gateway on port " << gateway.port();
  }
}

// True while the process `pid` (a child of the test) runs.
bool Running(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// Two gateways of a group on one store, simulating, with one account.
class TwoGateways : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(group_.ok()) << group_.error();
    group_.AddAccount(kAccount, kPassword);
    for (int i = 0; i < 2; ++i) {
      GatewayProcess& g = group_.Start({"--deliver-after", "3600", "--store-wait", "2"});
      ASSERT_TRUE(g.started()) << g.Errors();
    }
  }

  GatewayGroup group_;
};

// 2 x 4 clients submitting at once, 125 messages each: a thousand
// references, none handed out twice, every message stored once and found
// by a query at either gateway.
TEST_F(TwoGateways, ReferencesNeverRepeatAcrossGateways) {
  constexpr int kClientsEach = 4;
  constexpr int kSubmitsEach = 125;
  Seen seen[2];
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int g = 0; g < 2; ++g) {
    for (int c = 0; c < kClientsEach; ++c) {
      clients.emplace_back(Submit, group_[g].port(), g * kClientsEach + c, kSubmitsEach,
                           std::ref(seen[g]), std::cref(stop));
    }
  }
  for (auto& t : clients) t.join();
  std::set<long long> all;
  for (Seen& s : seen) {
    EXPECT_EQ(s.Acked(), static_cast<std::size_t>(kClientsEach * kSubmitsEach));
    EXPECT_EQ(s.repeated + s.refused + s.other, 0);
    for (const auto& [reference, number] : s.acked) {
      EXPECT_TRUE(all.insert(reference).second) << "reference " << reference << " given twice";
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * kClientsEach * kSubmitsEach));
  EXPECT_EQ(group_.Sql("SELECT count(DISTINCT reference) FROM messages"),
            std::to_string(all.size()));
  ExpectQueried(group_[0], seen[1], 1);  // in transit: --deliver-after 3600
  ExpectQueried(group_[1], seen[0], 1);
}

// The database stopped (as a crash) while both gateways take submits:
// meanwhile both answer 4 within the store wait, and once it is back both,
// never restarted, take submits again; every message either acknowledged,
// before, during or after, is stored and found by a query at the other.
TEST_F(TwoGateways, DatabaseStoppedMidTrafficLosesNothingAndBothRecover) {
  constexpr int kClientsEach = 2;
  constexpr std::size_t kAckedBetweenSteps = 40;  // per gateway
  constexpr auto kOutage = 3s;
  constexpr auto kWaitForAcks = 30s;
  constexpr auto kReplyBound = 15s;  // --store-wait 2, well past it
  Seen seen[2];
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int g = 0; g < 2; ++g) {
    for (int c = 0; c < kClientsEach; ++c) {
      clients.emplace_back(Submit, group_[g].port(), g * kClientsEach + c, 0, std::ref(seen[g]),
                           std::cref(stop));
    }
  }
  // Until each gateway acknowledged `count` messages in all.
  auto wait_for = [&](std::size_t count0, std::size_t count1) {
    const auto end = std::chrono::steady_clock::now() + kWaitForAcks;
    while ((seen[0].Acked() < count0 || seen[1].Acked() < count1) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    return seen[0].Acked() >= count0 && seen[1].Acked() >= count1;
  };
  EXPECT_TRUE(wait_for(kAckedBetweenSteps, kAckedBetweenSteps));
  ASSERT_TRUE(group_.cluster().Stop());
  std::this_thread::sleep_for(kOutage);
  const std::size_t before0 = seen[0].Acked(), before1 = seen[1].Acked();
  ASSERT_TRUE(group_.cluster().Start()) << group_.cluster().error();
  EXPECT_TRUE(wait_for(before0 + kAckedBetweenSteps, before1 + kAckedBetweenSteps))
      << "a gateway took no submit after the database came back:\n"
      << group_[0].Errors() << group_[1].Errors();
  stop = true;
  for (auto& t : clients) t.join();

  std::size_t acked = 0;
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE("gateway " + std::to_string(g));
    EXPECT_GT(seen[g].refused, 0) << "no submit was refused while the database was away";
    EXPECT_EQ(seen[g].other + seen[g].repeated, 0);
    EXPECT_LT(seen[g].slowest, kReplyBound);
    EXPECT_TRUE(Running(group_[g].pid()));
    EXPECT_EQ(group_[g].Output().find("listening on", group_[g].Output().find("listening on") + 1),
              std::string::npos)
        << "started twice";
    acked += seen[g].acked.size();
  }
  ExpectQueried(group_[0], seen[1], 1);
  ExpectQueried(group_[1], seen[0], 1);
  // Acknowledged ones are a part of the stored: a refused submit may have
  // been committed before its answer was lost.
  const auto stored = group_.Sql("SELECT count(*) FROM messages");
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(std::stoull(*stored), acked);
  for (int g = 0; g < 2; ++g) EXPECT_EQ(group_[g].Stop(), 0);
}

}  // namespace
}  // namespace srvtest
