// A gateway killed with SIGKILL in the middle of submits keeps every message
// it acknowledged, and never hands out one of their references again, on
// either store engine; one on a PostgreSQL store whose database stops
// mid-traffic answers 4 meanwhile and goes on by itself once it is back; one
// whose store file cannot grow refuses the submit that needs the room, and
// keeps every message it acknowledged.
#include <atomic>
#include <sys/resource.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "StoreEngines.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

constexpr int kSubmitters = 4;
// A total over the submitters together, about 15 each if they keep pace.
constexpr std::size_t kAcknowledgedBeforeKill = 60;
constexpr auto kWaitForSubmits = 30s;

std::string NumberOf(int i) { return "09" + std::to_string(20000000 + i); }

// Shared by the submitter threads, with the mutex guarding the map. Its order by reference makes
// the last key the highest one acknowledged.
struct Acknowledged {
  std::mutex mutex;
  std::map<long long, std::string> numbers;  // reference -> number
};

// Submits until the connection breaks, noting each acknowledged reference.
void SubmitUntilCut(std::uint16_t port, int who, Acknowledged& acked) {
  RawClient client(port);
  if (client.Ask(LoginFrame("alice", "secret1")).status != 0) return;
  for (int i = 0;; ++i) {
    // Each submitter has its own block of a million numbers: who 2 at i 5 gives "09" and 12000005,
    // so 0912000005.
    std::string number = "09" + std::to_string(10000000 + who * 1000000 + i);
    Reply r = client.Ask(SubmitFrame(number, "message " + std::to_string(i)));
    // The loop has no other way out, so the join after the kill relies on this return.
    if (r.status != 0) return;
    // Noted only after the reply has arrived. A submit cut off before its reply is not in the map,
    // and the test asks nothing of it.
    std::lock_guard lock(acked.mutex);
    acked.numbers[std::stoll(r.text)] = number;
  }
}

std::size_t Count(Acknowledged& acked) {
  std::lock_guard lock(acked.mutex);
  return acked.numbers.size();
}

void KillDuringSubmitsLosesNothingAcknowledged(Engine engine) {
  TempDir data;
  const std::vector<std::string> options = WithStoreOn(engine, {"--deliver-after", "3600"});
  AddAccount(data.path(), "alice", "secret1", options);
  Acknowledged acked;
  {
    GatewayProcess gateway(data.path(), options);
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    std::vector<std::thread> submitters;
    for (int who = 0; who < kSubmitters; ++who) {
      submitters.emplace_back(SubmitUntilCut, gateway.port(), who, std::ref(acked));
    }
    auto end = std::chrono::steady_clock::now() + kWaitForSubmits;
    while (Count(acked) < kAcknowledgedBeforeKill && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    gateway.KillHard();  // while the submitters are still going
    for (auto& t : submitters) t.join();
  }
  ASSERT_GE(Count(acked), kAcknowledgedBeforeKill);

  GatewayProcess restarted(data.path(), options);
  ASSERT_TRUE(restarted.started()) << restarted.Errors();
  RawClient client(restarted.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  for (const auto& [reference, number] : acked.numbers) {
    Reply r = client.Ask(QueryFrame(number, std::to_string(reference)));
    EXPECT_EQ(r.status, 1) << "reference " << reference << " lost";
  }
  long long highest = acked.numbers.rbegin()->first;
  for (int i = 0; i < 6; ++i) {
    Reply r = client.Ask(SubmitFrame("0987654321", "after the crash"));
    ASSERT_EQ(r.status, 0);
    EXPECT_GT(std::stoll(r.text), highest) << "reference reused";
  }
}

TEST(Durability, KillDuringSubmitsLosesNothingAcknowledged) {
  KillDuringSubmitsLosesNothingAcknowledged(Engine::kSqlite);
}

TEST(PgDurability, KillDuringSubmitsLosesNothingAcknowledged) {
  KillDuringSubmitsLosesNothingAcknowledged(Engine::kPostgres);
}

// A PostgreSQL store put back to an older state while the gateway was
// stopped (an older dump restored: fewer messages, the sequence behind):
// the gateway's own record of the references it reserved keeps it from
// handing out one it handed out before.
TEST(PgDurability, StoreRestoredFromAnOlderCopyNeverReusesAReference) {
  constexpr int kBefore = 5;
  PgCluster& cluster = PgCluster::Shared();
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  TempDir data;
  const std::vector<std::string> options = WithStoreOn(Engine::kPostgres, {"--deliver-after", "3600"});
  AddAccount(data.path(), "alice", "secret1", options);
  const std::string db = options.back().substr(options.back().rfind('/') + 1);
  long long highest = 0;
  {
    GatewayProcess gateway(data.path(), options);
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    for (int i = 0; i < kBefore; ++i) {
      Reply r = client.Ask(SubmitFrame(NumberOf(i), "before"));
      ASSERT_EQ(r.status, 0);
      highest = std::max(highest, std::stoll(r.text));
    }
    EXPECT_EQ(gateway.Stop(), 0);
  }
  ASSERT_TRUE(cluster.Sql(db, "DELETE FROM messages WHERE reference > 1; "
                              "SELECT setval('message_references', 1)"));
  GatewayProcess restarted(data.path(), options);
  ASSERT_TRUE(restarted.started()) << restarted.Errors();
  RawClient client(restarted.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  Reply r = client.Ask(SubmitFrame(NumberOf(0), "after the restore"));
  ASSERT_EQ(r.status, 0) << restarted.Errors();
  EXPECT_GT(std::stoll(r.text), highest) << "reference reused";
}

// What submitters saw while the database went away and came back.
struct Seen {
  std::mutex mutex;
  std::map<long long, std::string> acked;  // reference -> number
  int refused = 0;                         // status 4
  int other = 0;                           // anything else, or no reply
  std::chrono::steady_clock::duration slowest{};
};

// Submits until `stop`, through failures: a refused submit is tried anew.
void SubmitThrough(std::uint16_t port, int who, Seen& seen, const std::atomic<bool>& stop) {
  RawClient client(port);
  if (client.Ask(LoginFrame("alice", "secret1")).status != 0) return;
  for (int i = 0; !stop; ++i) {
    std::string number = "09" + std::to_string(10000000 + who * 1000000 + i);
    const auto asked = std::chrono::steady_clock::now();
    Reply r = client.Ask(SubmitFrame(number, "message " + std::to_string(i)));
    const auto took = std::chrono::steady_clock::now() - asked;
    std::lock_guard lock(seen.mutex);
    seen.slowest = std::max(seen.slowest, took);
    if (r.status == 0) {
      seen.acked[std::stoll(r.text)] = number;
    } else if (r.status == 4) {
      ++seen.refused;
      std::this_thread::sleep_for(20ms);
    } else {
      ++seen.other;
      return;
    }
  }
}

// The database stopped (as a crash) while submits go on: meanwhile they and
// queries are answered 4 within the store wait, and once it is back the same gateway,
// not restarted, takes them again; every message it acknowledged, before,
// during or after, is in the store and found by a query.
TEST(PgDurability, DatabaseStoppedMidTrafficLosesNothingAndRecovers) {
  constexpr auto kOutage = 3s;
  constexpr auto kReplyBound = 15s;  // --store-wait 2, well past it
  PgCluster& cluster = PgCluster::Shared();
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  TempDir data;
  const std::vector<std::string> options =
      WithStoreOn(Engine::kPostgres, {"--deliver-after", "3600", "--store-wait", "2"});
  AddAccount(data.path(), "alice", "secret1", options);
  GatewayProcess gateway(data.path(), options);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  Seen seen;
  std::atomic<bool> stop{false};
  std::vector<std::thread> submitters;
  for (int who = 0; who < kSubmitters; ++who) {
    submitters.emplace_back(SubmitThrough, gateway.port(), who, std::ref(seen), std::cref(stop));
  }
  auto acked = [&] {
    std::lock_guard lock(seen.mutex);
    return seen.acked.size();
  };
  auto wait_for_acks = [&](std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + kWaitForSubmits;
    while (acked() < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return acked() >= count;
  };
  ASSERT_TRUE(wait_for_acks(kAcknowledgedBeforeKill)) << gateway.Errors();
  ASSERT_TRUE(cluster.Stop());
  {
    // A query meanwhile is answered 4 too, in time.
    RawClient asker(gateway.port());
    ASSERT_EQ(asker.Ask(LoginFrame("alice", "secret1")).status, 0);
    std::pair<long long, std::string> known;
    {
      std::lock_guard lock(seen.mutex);
      known = *seen.acked.begin();
    }
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(asker.Ask(QueryFrame(known.second, std::to_string(known.first))).status, 4);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kReplyBound);
  }
  std::this_thread::sleep_for(kOutage);
  const std::size_t before_start = acked();
  ASSERT_TRUE(cluster.Start()) << cluster.error();
  EXPECT_TRUE(wait_for_acks(before_start + kAcknowledgedBeforeKill))
      << "no submit taken after the database came back: " << gateway.Errors();
  stop = true;
  for (auto& t : submitters) t.join();

  EXPECT_GT(seen.refused, 0) << "no submit was refused while the database was away";
  EXPECT_EQ(seen.other, 0);
  EXPECT_LT(seen.slowest, kReplyBound);
  EXPECT_TRUE(gateway.ErrorsShow("message store"));
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  for (const auto& [reference, number] : seen.acked) {
    EXPECT_EQ(client.Ask(QueryFrame(number, std::to_string(reference))).status, 1)
        << "reference " << reference << " lost";
  }
  EXPECT_FALSE(std::filesystem::exists(data.path() / "messages.db"));
  EXPECT_EQ(gateway.Stop(), 0);
}

// A file-size limit on the running gateway: the write that passes it fails
// (SIGXFSZ must not end the gateway) and is taken as a full disk: that submit
// gets status 4, standard error names the cause, every acknowledged message
// stays, and the gateway takes messages again without a restart, once its
// write-ahead log was moved into the store file.
TEST(Durability, FileSizeLimitIsTakenAsAFullDisk) {
  constexpr rlim_t kLimit = 600000;  // bytes: the log reaches it within a few dozen submits
  constexpr int kMaxSubmits = 2000;
  constexpr int kTriesAfter = 5;
  TempDir data;
  AddAccount(data.path(), "alice", "secret1");
  std::map<long long, std::string> acked;  // reference -> number
  {
    GatewayProcess gateway(data.path(), {"--deliver-after", "3600"});
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    rlimit limit{};
    ASSERT_EQ(prlimit(gateway.pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = kLimit;
    ASSERT_EQ(prlimit(gateway.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    RawClient client(gateway.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    const std::string text(150, 'x');
    int refused = 0;
    for (int i = 0; i < kMaxSubmits && refused == 0; ++i) {
      std::string number = "09" + std::to_string(10000000 + i);
      Reply r = client.Ask(SubmitFrame(number, text));
      ASSERT_NE(r.status, -1) << "no reply after " << acked.size() << " acknowledged messages: "
                              << gateway.Errors();
      if (r.status == 0) {
        acked[std::stoll(r.text)] = number;
      } else {
        EXPECT_EQ(r.status, 4);
        ++refused;
      }
    }
    ASSERT_EQ(refused, 1) << "the limit was never reached";
    EXPECT_TRUE(gateway.ErrorsShow("file-size limit")) << gateway.Errors();
    Reply again;
    for (int i = 0; i < kTriesAfter && again.status != 0; ++i) {
      again = client.Ask(SubmitFrame("0987654321", "after the limit"));
      if (again.status == 0) acked[std::stoll(again.text)] = "0987654321";
    }
    EXPECT_EQ(again.status, 0) << gateway.Errors();
    for (const auto& [reference, number] : acked) {
      EXPECT_EQ(client.Ask(QueryFrame(number, std::to_string(reference))).status, 1)
          << "reference " << reference;
    }
    EXPECT_EQ(gateway.Stop(), 0);
  }
  GatewayProcess restarted(data.path(), {"--deliver-after", "3600"});
  ASSERT_TRUE(restarted.started()) << restarted.Errors();
  RawClient client(restarted.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  for (const auto& [reference, number] : acked) {
    EXPECT_EQ(client.Ask(QueryFrame(number, std::to_string(reference))).status, 1)
        << "reference " << reference << " lost";
  }
}

}  // namespace
}  // namespace srvtest
