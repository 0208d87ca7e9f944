// Two gateways on one PostgreSQL store: the references they hand out never
// repeat, each answers the dialog's query for the other's messages and
// serves the accounts added through the other's command line, a
// database that stops mid-traffic costs neither of them an acknowledged
// message nor a restart, a delivery report counts once whichever gateway
// takes it, and when one relaying gateway is killed the other sends what it
// had claimed once its lease runs out.
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayGroup.h"
#include "RawClient.h"
#include "SlowSmsbox.h"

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

// True when `name` logs in at `gateway` within the accounts' poll (the
// store's change count is looked at every 2 s), or, with `expected` false,
// when it is refused by then.
bool LogsInWithin(const GatewayProcess& gateway, const std::string& name, bool expected) {
  constexpr auto kBound = 10s;
  const auto end = std::chrono::steady_clock::now() + kBound;
  do {
    RawClient client(gateway.port());
    if ((client.Ask(LoginFrame(name, kPassword)).status == 0) == expected) return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// An account added with one gateway's add-account logs in at the other,
// which was running all along; removed through the other's, it is refused
// at the first.
TEST_F(TwoGateways, AnAccountAddedThroughOneLogsInAtTheOther) {
  const std::string name = "bob";
  EXPECT_TRUE(LogsInWithin(group_[1], name, false));
  const RunResult added = group_.Command(0, {"add-account", name}, std::string(kPassword) + "\n");
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_TRUE(LogsInWithin(group_[1], name, true)) << group_[1].Errors();
  EXPECT_TRUE(LogsInWithin(group_[0], name, true)) << group_[0].Errors();
  const RunResult listed = group_.Command(1, {"accounts"});
  EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out << listed.err;

  const RunResult removed = group_.Command(1, {"remove-account", name});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(LogsInWithin(group_[0], name, false)) << group_[0].Errors();
  EXPECT_TRUE(LogsInWithin(group_[1], kAccount, true));
}

// Clients of both gateways of `group` submit while its database is stopped
// (as a crash) and started again: meanwhile both answer 4 within the store
// wait, and once it is back both, never restarted, take submits again.
void SubmitThroughOutage(GatewayGroup& group, Seen (&seen)[2]) {
  constexpr int kClientsEach = 2;
  constexpr std::size_t kAckedBetweenSteps = 40;  // per gateway
  constexpr auto kOutage = 3s;
  constexpr auto kWaitForAcks = 30s;
  constexpr auto kReplyBound = 15s;  // --store-wait 2, well past it
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int g = 0; g < 2; ++g) {
    for (int c = 0; c < kClientsEach; ++c) {
      clients.emplace_back(Submit, group[g].port(), g * kClientsEach + c, 0, std::ref(seen[g]),
                           std::cref(stop));
    }
  }
  // Until each gateway acknowledged `count` more messages than `before`.
  auto wait_for_more = [&](std::size_t before0, std::size_t before1) {
    const auto end = std::chrono::steady_clock::now() + kWaitForAcks;
    auto done = [&] {
      return seen[0].Acked() >= before0 + kAckedBetweenSteps &&
             seen[1].Acked() >= before1 + kAckedBetweenSteps;
    };
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return done();
  };
  EXPECT_TRUE(wait_for_more(0, 0));
  EXPECT_TRUE(group.cluster().Stop());
  std::this_thread::sleep_for(kOutage);
  const std::size_t before0 = seen[0].Acked(), before1 = seen[1].Acked();
  EXPECT_TRUE(group.cluster().Start()) << group.cluster().error();
  EXPECT_TRUE(wait_for_more(before0, before1))
      << "a gateway took no submit after the database came back:\n"
      << group[0].Errors() << group[1].Errors();
  stop = true;
  for (auto& t : clients) t.join();

  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE("gateway " + std::to_string(g));
    EXPECT_GT(seen[g].refused, 0) << "no submit was refused while the database was away";
    EXPECT_EQ(seen[g].other + seen[g].repeated, 0);
    EXPECT_LT(seen[g].slowest, kReplyBound);
    EXPECT_TRUE(Running(group[g].pid()));
    const std::string out = group[g].Output();
    EXPECT_EQ(out.find("listening on", out.find("listening on") + 1), std::string::npos)
        << "started twice";
  }
}

// Every message either gateway acknowledged, before, during or after the
// outage, is stored and found by a query at the other.
TEST_F(TwoGateways, DatabaseStoppedMidTrafficLosesNothingAndBothRecover) {
  Seen seen[2];
  SubmitThroughOutage(group_, seen);
  ExpectQueried(group_[0], seen[1], 1);
  ExpectQueried(group_[1], seen[0], 1);
  // Acknowledged ones are a part of the stored: a refused submit may have
  // been committed before its answer was lost.
  const auto stored = group_.Sql("SELECT count(*) FROM messages");
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(std::stoull(*stored), seen[0].acked.size() + seen[1].acked.size());
  for (int g = 0; g < 2; ++g) EXPECT_EQ(group_[g].Stop(), 0);
}

// Two relaying gateways of a group toward one slow sendsms stand-in.
class TwoRelays : public ::testing::Test {
 protected:
  static constexpr int kLeaseSeconds = 10;  // the shortest the gateway takes

  void SetUp() override {
    ASSERT_TRUE(group_.ok()) << group_.error();
    group_.AddAccount(kAccount, kPassword);
    std::ofstream(password_) << "office-secret\n";
    std::filesystem::permissions(password_, std::filesystem::perms::owner_read);
    for (int i = 0; i < 2; ++i) {
      GatewayProcess& g =
          group_.Start({"--kannel", smsbox_.url(), "--kannel-user", "office",
                        "--kannel-password-file", password_.string(), "--dlr-listen", "127.0.0.1:0",
                        "--relay-lease", std::to_string(kLeaseSeconds), "--store-wait", "2"});
      ASSERT_TRUE(g.started()) << g.Errors();
      report_ports_[i] = ReportPort(g);
      ASSERT_NE(report_ports_[i], 0) << g.Output();
    }
  }
  // The claims on relay rows that gateway `i` holds in the store.
  int ClaimsOf(int i) {
    const auto n = group_.Sql("SELECT count(*) FROM relay WHERE claimed_by LIKE '%:" +
                              std::to_string(group_[i].pid()) + ":%'");
    return n ? std::stoi(*n) : -1;
  }

  TempDir dir_;
  std::filesystem::path password_ = dir_.path() / "kannel-password";
  SlowSmsbox smsbox_;
  GatewayGroup group_;
  std::uint16_t report_ports_[2] = {};
};

// Gateway 0 takes the messages and sends them; Kannel holds its answers;
// gateway 0 is killed. Gateway 1 sends every message gateway 0 acknowledged
// (those gateway 0 had sent again, after the lease: Kannel's answer to them
// was lost with it), none but those twice, and answers the dialog's query
// for each with its true state: delivered for those it got a report of, in
// transit for the others.
TEST_F(TwoRelays, KilledGatewaysMessagesAreSentByTheOther) {
  constexpr int kMessages = 40;
  constexpr auto kReachKannel = 20s;
  constexpr auto kTakeOver = std::chrono::seconds(kLeaseSeconds) + 20s;
  smsbox_.Hold(true);
  Seen seen;
  std::atomic<bool> stop{false};
  Submit(group_[0].port(), 0, kMessages, seen, stop);
  ASSERT_EQ(seen.Acked(), static_cast<std::size_t>(kMessages));
  std::set<std::int64_t> acked;
  for (const auto& [reference, number] : seen.acked) acked.insert(reference);
  ASSERT_TRUE(smsbox_.WaitForAll(acked, kReachKannel));
  const int claimed = ClaimsOf(0);
  std::set<std::int64_t> sent_by_dead;
  for (const auto& [reference, arrivals] : smsbox_.Seen()) {
    if (arrivals.front().report_port == report_ports_[0]) sent_by_dead.insert(reference);
  }
  ASSERT_FALSE(sent_by_dead.empty()) << "gateway 0 sent none of its messages";
  EXPECT_GE(claimed, static_cast<int>(sent_by_dead.size()));

  group_[0].KillHard();
  smsbox_.Hold(false);  // what gateway 0 sent is answered into a closed connection
  // Sent by the survivor: it had Kannel's answer.
  auto by_survivor = [&](const SlowSmsbox::Arrivals& arrivals, std::int64_t reference) {
    auto it = arrivals.find(reference);
    if (it == arrivals.end()) return false;
    for (const auto& a : it->second) {
      if (a.report_port == report_ports_[1]) return true;
    }
    return false;
  };
  EXPECT_TRUE(smsbox_.WaitUntil(
      [&](const SlowSmsbox::Arrivals& arrivals) {
        for (std::int64_t r : acked) {
          if (!by_survivor(arrivals, r)) return false;
        }
        return true;
      },
      kTakeOver))
      << group_[1].Errors();

  const SlowSmsbox::Arrivals arrivals = smsbox_.Seen();
  int twice = 0;
  for (std::int64_t r : acked) {
    EXPECT_TRUE(by_survivor(arrivals, r)) << "reference " << r << " never sent by the survivor";
    if (arrivals.at(r).size() > 1) {
      ++twice;
      EXPECT_TRUE(sent_by_dead.contains(r)) << "reference " << r << " sent twice, not by the dead";
    }
  }
  EXPECT_LE(twice, claimed);
  EXPECT_EQ(twice, static_cast<int>(sent_by_dead.size()));  // Kannel's answer to each was lost

  // Delivered, by a report to the survivor, for every other message.
  std::set<std::int64_t> delivered;
  for (std::int64_t r : acked) {
    if (r % 2 != 0) continue;
    EXPECT_EQ(SendReport(arrivals.at(r).back().report_url, 1), 200) << "reference " << r;
    delivered.insert(r);
  }
  RawClient client(group_[1].port());
  ASSERT_EQ(client.Ask(LoginFrame(kAccount, kPassword)).status, 0);
  for (const auto& [reference, number] : seen.acked) {
    EXPECT_EQ(client.Ask(QueryFrame(number, std::to_string(reference))).status,
              delivered.contains(reference) ? 0 : 1)
        << "reference " << reference;
  }
  EXPECT_EQ(ClaimsOf(0), 0) << "claims of the dead gateway left";
}

// Kannel may call either gateway back: a delivery report taken by the
// gateway that did not send the message counts as if the sender took it,
// and the same report taken again by the sender changes nothing; both
// gateways then answer the query with 已送達.
TEST_F(TwoRelays, AReportTakenByEitherGatewayIsAppliedOnce) {
  constexpr int kMessages = 10;
  constexpr int kDelivered = 1;  // Kannel's report type
  constexpr auto kSendAll = 20s;
  Seen seen;
  std::atomic<bool> stop{false};
  Submit(group_[0].port(), 0, kMessages, seen, stop);
  std::set<std::int64_t> acked;
  for (const auto& [reference, number] : seen.acked) acked.insert(reference);
  ASSERT_TRUE(smsbox_.WaitForAll(acked, kSendAll));
  for (const auto& [reference, arrivals] : smsbox_.Seen()) {
    const SlowSmsbox::Arrival& sent = arrivals.front();
    const std::uint16_t other = sent.report_port == report_ports_[0] ? report_ports_[1]
                                                                     : report_ports_[0];
    EXPECT_EQ(SendReport(sent.report_url, kDelivered, other), 200) << "reference " << reference;
    EXPECT_EQ(SendReport(sent.report_url, kDelivered), 200) << "reference " << reference;
  }
  for (int g = 0; g < 2; ++g) ExpectQueried(group_[g], seen, 0);
  EXPECT_EQ(group_.Sql("SELECT count(*) FROM reports"), std::to_string(kMessages));
}

// The relays wait out the database's outage too: every message either
// gateway acknowledged reaches Kannel once it is back, and each gateway
// answers the query for the other's with Kannel's acceptance (in transit).
TEST_F(TwoRelays, DatabaseStoppedMidTrafficEveryAcknowledgedMessageIsSent) {
  constexpr auto kSendAll = 30s;
  Seen seen[2];
  SubmitThroughOutage(group_, seen);
  std::set<std::int64_t> acked;
  for (Seen& s : seen) {
    for (const auto& [reference, number] : s.acked) acked.insert(reference);
  }
  EXPECT_TRUE(smsbox_.WaitForAll(acked, kSendAll)) << group_[0].Errors() << group_[1].Errors();
  ExpectQueried(group_[0], seen[1], 1);
  ExpectQueried(group_[1], seen[0], 1);
  for (int g = 0; g < 2; ++g) EXPECT_EQ(group_[g].Stop(), 0);
}

}  // namespace
}  // namespace srvtest
