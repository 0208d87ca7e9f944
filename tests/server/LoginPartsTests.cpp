// The gateway's login parts on their own: the failure throttle on a clock of
// the test's choosing, the password check's hash work for known and unknown
// names, the accounts table's reloading and refusals, and the shares of
// unknown clients (their queue's turns, their address blocks, the console's
// checks at once).
#include <chrono>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "login/Accounts.h"
#include "login/OperatorAccounts.h"
#include "login/AccountsCache.h"
#include "login/AddressBlock.h"
#include "common/CheckSlots.h"
#include "login/FairQueue.h"
#include "GatewayProcess.h"
#include "common/LoginThrottle.h"
#include "login/LoginWorkers.h"

namespace {

using namespace std::chrono_literals;
using gw::FailureTable;
using Clock = FailureTable::Clock;

// In order: three free failures, a first wait of 1 s, a longest wait of 60 s, 30 min of quiet
// before a name is forgotten, and the number of entries.
FailureTable::Rule SmallRule(std::size_t capacity = 100) {
  return {3, 1s, 60s, 30min, capacity};
}

TEST(FailureTable, WaitGrowsAfterTheFreeFailuresUpToTheLongest) {
  FailureTable table(SmallRule());
  const Clock::time_point t0{};
  // The fourth failure is the first to cost a wait, which then doubles: 32 s at the ninth. The
  // tenth would be 64 s and is held to 60 s.
  const Clock::duration expected[] = {0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  Clock::time_point now = t0;
  for (Clock::duration want : expected) {
    // From the second wait on, this also checks the boundary: at exactly the end of a wait the
    // name is free again.
    EXPECT_FALSE(table.Waiting("alice", now));
    EXPECT_EQ(table.Fail("alice", now), want);
    EXPECT_EQ(table.Waiting("alice", now), want > 0s);
    if (want > 0s) {
      EXPECT_TRUE(table.Waiting("alice", now + want - 1ms));
    }
    now += want;  // the next try comes just as the wait ends
  }
  EXPECT_FALSE(table.Waiting("bob", now));
}

TEST(FailureTable, ClearedByAPassAndForgottenAfterAQuietTime) {
  FailureTable table(SmallRule());
  Clock::time_point now{};
  // Four failures are one more than the free three, so a wait of 1 s is running.
  for (int i = 0; i < 4; ++i) table.Fail("alice", now);
  EXPECT_TRUE(table.Waiting("alice", now));
  table.Clear("alice");
  EXPECT_FALSE(table.Waiting("alice", now));
  EXPECT_EQ(table.Fail("alice", now), 0s);  // counting starts again

  for (int i = 0; i < 4; ++i) table.Fail("bob", now);
  // Alice's single failure above is just as old by now, so the size of 0 below covers both names.
  now += 30min + 1s;
  EXPECT_FALSE(table.Waiting("bob", now));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Fail("bob", now), 0s);
}

TEST(FailureTable, StaysWithinItsCapacity) {
  FailureTable table(SmallRule(8));
  Clock::time_point now{};
  for (int i = 0; i < 4; ++i) table.Fail("target", now);
  // Each name is new and would add an entry, so the bound is checked after every failure and not
  // just at the end.
  for (int i = 0; i < 1000; ++i) {
    now += 1ms;
    table.Fail("name" + std::to_string(i), now);
    ASSERT_LE(table.size(), 8u);
  }
  // The entry failed least recently made room first.
  EXPECT_FALSE(table.Waiting("target", now));
  EXPECT_EQ(table.size(), 8u);
}

TEST(LoginThrottle, AccountsAfterThreeAddressesAfterTen) {
  gw::LoginThrottle throttle(5s);
  Clock::time_point now{};
  for (int i = 0; i < 3; ++i) throttle.Failed("alice", "10.0.0.1", now);
  EXPECT_TRUE(throttle.Blocked("alice", "10.0.0.2", now));  // the name, from anywhere
  EXPECT_FALSE(throttle.Blocked("bob", "10.0.0.1", now));
  now += 5s;  // the wait is over: a right password clears the count
  throttle.Succeeded("alice", "10.0.0.1", now);
  throttle.Failed("alice", "10.0.0.2", now);
  EXPECT_FALSE(throttle.Blocked("alice", "10.0.0.2", now));

  for (int i = 0; i < 10; ++i) throttle.Failed("u" + std::to_string(i), "10.0.0.3", now);
  EXPECT_TRUE(throttle.Blocked("bob", "10.0.0.3", now));  // the address, for any name
  EXPECT_FALSE(throttle.Blocked("bob", "10.0.0.4", now));
  EXPECT_FALSE(throttle.Blocked("bob", "10.0.0.3", now + 5s));
}

// An address that logged in to an account is held neither by that
// account's wait nor by its own, for 30 days after its latest success; a
// success during the wait does not end it for anybody else.
TEST(LoginThrottle, KnownAddressesPassTheAccountsWait) {
  gw::LoginThrottle throttle(60s);
  Clock::time_point now{};
  throttle.Succeeded("alice", "10.0.0.1", now);
  for (int i = 0; i < 3; ++i) throttle.Failed("alice", "10.0.0.9", now);
  struct Row {
    const char* account;
    const char* address;
    bool blocked;
  } rows[] = {
      {"alice", "10.0.0.1", false},  // her own
      {"alice", "10.0.0.2", true},   // elsewhere
      {"alice", "10.0.0.9", true},   // the guesser
      {"bob", "10.0.0.1", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(throttle.Blocked(r.account, r.address, now), r.blocked) << r.account << r.address;
  }
  throttle.Succeeded("alice", "10.0.0.1", now);
  EXPECT_TRUE(throttle.Blocked("alice", "10.0.0.2", now));  // the wait goes on

  // Her own address's failures under other names hold the others only.
  for (int i = 0; i < 10; ++i) throttle.Failed("u" + std::to_string(i), "10.0.0.1", now);
  EXPECT_FALSE(throttle.Blocked("alice", "10.0.0.1", now));
  EXPECT_TRUE(throttle.Blocked("carol", "10.0.0.1", now));

  // Forgotten 30 days after the latest success.
  gw::KnownAddresses known(std::chrono::hours(24 * 30), 100);
  known.Succeeded("alice", "10.0.0.1", now);
  EXPECT_TRUE(known.Known("alice", "10.0.0.1", now + std::chrono::hours(24 * 30) - 1s));
  EXPECT_FALSE(known.Known("alice", "10.0.0.1", now + std::chrono::hours(24 * 30)));
  EXPECT_FALSE(known.Known("bob", "10.0.0.1", now));
  EXPECT_EQ(known.size(), 0u);
}

TEST(LoginThrottle, KnownAddressesStayWithinTheirCapacity) {
  gw::KnownAddresses known(std::chrono::hours(24 * 30), 8);
  Clock::time_point now{};
  known.Succeeded("alice", "10.0.0.1", now);
  for (int i = 0; i < 1000; ++i) {
    now += 1ms;
    known.Succeeded("alice", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), now);
    ASSERT_LE(known.size(), 8u);
  }
  EXPECT_FALSE(known.Known("alice", "10.0.0.1", now));  // the least recent made room
  // Account and address are kept apart: no pair passes for another.
  known.Succeeded("ab", "c", now);
  EXPECT_FALSE(known.Known("a", "bc", now));
}

// Made-up names tried once each make room before a name that waits.
TEST(FailureTable, AFloodOfNamesLeavesAWaitingOneInPlace) {
  FailureTable table({3, 1min, 5min, 30min, 8});
  Clock::time_point now{};
  for (int i = 0; i < 5; ++i) table.Fail("target", now);
  for (int i = 0; i < 1000; ++i) {
    now += 1ms;
    table.Fail("name" + std::to_string(i), now);
    ASSERT_LE(table.size(), 8u);
  }
  EXPECT_TRUE(table.Waiting("target", now));
}

// Logins that begin at the same moment get the checks logins one after
// another would: three for a name (then one a wait), and those beyond wait
// for the checks under way (busy), to find the name waiting once they
// failed. Right passwords give the checks back, so all of them pass in turn.
TEST(LoginThrottle, ChecksUnderWayCountAsTheyStart) {
  gw::LoginThrottle throttle(60s);
  Clock::time_point now{};
  auto wave = [&](const std::string& account, int& allowed, int& busy, int& blocked) {
    std::vector<gw::LoginThrottle::Attempt> attempts;
    allowed = busy = blocked = 0;
    for (int i = 0; i < 64; ++i) {
      attempts.push_back(throttle.Begin(account, "10.0." + std::to_string(i) + ".1", now));
      allowed += attempts.back().allowed();
      busy += attempts.back().busy();
      blocked += attempts.back().blocked();
    }
    return attempts;
  };
  int allowed = 0, busy = 0, blocked = 0;
  auto first = wave("alice", allowed, busy, blocked);
  EXPECT_EQ(allowed, 3);
  EXPECT_EQ(busy, 61);
  for (auto& a : first) throttle.Failed(a, now);
  EXPECT_TRUE(throttle.Blocked("alice", "10.9.9.9", now));
  wave("alice", allowed, busy, blocked);
  EXPECT_EQ(blocked, 64);

  now += 60s;  // the wait is over: one check, not one per worker or connection
  auto second = wave("alice", allowed, busy, blocked);
  EXPECT_EQ(allowed, 1);
  EXPECT_EQ(busy, 63);

  int passed = 0;
  for (int round = 0; round < 30 && passed < 64; ++round) {
    auto right = wave("bob", allowed, busy, blocked);
    EXPECT_LE(allowed, 3);
    EXPECT_EQ(blocked, 0);
    for (auto& a : right) {
      if (a.allowed()) throttle.Succeeded(a, now);
    }
    passed += allowed;
  }
  EXPECT_GE(passed, 64);
  // An attempt that ends unchecked (the gateway's own trouble) gives its
  // check back and counts as no failure.
  { auto unchecked = throttle.Begin("carol", "10.0.0.1", now); }
  for (int i = 0; i < 3; ++i) {
    auto a = throttle.Begin("carol", "10.0.0.1", now);
    ASSERT_TRUE(a.allowed()) << i;
  }
  EXPECT_FALSE(throttle.Blocked("carol", "10.0.0.1", now));
}

// A known pair passes its address's wait and the account's, while its own
// failures still bound the guesses of that name from there.
TEST(LoginThrottle, AKnownPairIsHeldByItsOwnFailuresOnly) {
  gw::LoginThrottle throttle(60s);
  Clock::time_point now{};
  throttle.Succeeded("alice", "10.0.0.1", now);
  for (int i = 0; i < 12; ++i) throttle.Failed("n" + std::to_string(i), "10.0.0.1", now);
  for (int i = 0; i < 3; ++i) throttle.Failed("alice", "10.0.0.9", now);
  EXPECT_FALSE(throttle.Blocked("alice", "10.0.0.1", now));
  EXPECT_TRUE(throttle.Blocked("n99", "10.0.0.1", now));
  EXPECT_TRUE(throttle.Blocked("alice", "10.0.0.2", now));
  EXPECT_TRUE(throttle.Judge("alice", "10.0.0.1", now).known);
  EXPECT_TRUE(throttle.KnownAddress("10.0.0.1", now));
  EXPECT_FALSE(throttle.KnownAddress("10.0.0.9", now));

  int checked = 0;
  for (int i = 0; i < 20; ++i) {
    auto a = throttle.Begin("alice", "10.0.0.1", now);
    if (!a.allowed()) continue;
    ++checked;
    throttle.Failed(a, now);
  }
  EXPECT_EQ(checked, 3);
  EXPECT_TRUE(throttle.Blocked("alice", "10.0.0.1", now));
  now += 60s;
  auto right = throttle.Begin("alice", "10.0.0.1", now);
  ASSERT_TRUE(right.allowed());
  throttle.Succeeded(right, now);  // her own failures end with a right password
  for (int i = 0; i < 2; ++i) throttle.Failed("alice", "10.0.0.1", now);
  EXPECT_FALSE(throttle.Blocked("alice", "10.0.0.1", now));
}

// Known addresses are kept per account: one account's successes from
// thousands of addresses push out only its own, and at the bound on all of
// them the account holding the most gives one up.
TEST(LoginThrottle, OneAccountsAddressesNeverPushOutAnothers) {
  gw::LoginThrottle throttle(60s);
  Clock::time_point now{};
  throttle.Succeeded("alice", "10.0.0.1", now);
  for (int i = 0; i < 3; ++i) throttle.Failed("alice", "10.0.0.9", now);
  for (int i = 0; i < 20000; ++i) {
    throttle.Succeeded("bob", "10." + std::to_string(1 + i / 65536) + "." + std::to_string(i / 256 % 256) +
                                  "." + std::to_string(i % 256), now);
  }
  EXPECT_FALSE(throttle.Blocked("alice", "10.0.0.1", now));
  EXPECT_TRUE(throttle.Blocked("alice", "10.0.0.2", now));

  gw::KnownAddresses known(std::chrono::hours(24 * 30), 8, 10);
  known.Succeeded("alice", "a1", now);
  for (int i = 0; i < 100; ++i) known.Succeeded("bob", "b" + std::to_string(i), now += 1ms);
  EXPECT_EQ(known.AddressesOf("bob"), 8u);
  known.Succeeded("carol", "c1", now += 1ms);
  ASSERT_EQ(known.size(), 10u);
  known.Succeeded("dave", "d1", now += 1ms);
  EXPECT_EQ(known.size(), 10u);
  EXPECT_EQ(known.AddressesOf("bob"), 7u);
  for (const char* account : {"alice", "carol", "dave"}) {
    EXPECT_TRUE(known.Known(account, std::string(1, account[0]) + "1", now)) << account;
  }
  EXPECT_TRUE(known.Known("bob", "b99", now));
  EXPECT_FALSE(known.Known("bob", "b92", now));  // bob's least recent went
}

TEST(AddressBlock, Ipv4By24AndIpv6By48) {
  const std::pair<const char*, const char*> rows[] = {
      {"192.0.2.7", "192.0.2.0/24"},
      {"127.16.3.254", "127.16.3.0/24"},
      {"2001:db8:1:2::5", "2001:db8:1::/48"},
      {"::1", "::/48"},
      {"?", "?"},  // no address: its own block
  };
  for (const auto& [address, block] : rows) EXPECT_EQ(gw::AddressBlock(address), block) << address;
}

// Blocks take turns, then the addresses within a block, each address's
// items in the order they came; an address `may_go` holds back keeps its
// place.
TEST(FairQueue, BlocksTakeTurnsThenTheirAddresses) {
  gw::FairQueue<std::string> q;
  const std::pair<const char*, const char*> pushed[] = {
      {"A", "a1"}, {"A", "a1"}, {"A", "a1"}, {"A", "a2"}, {"B", "b1"}, {"B", "b1"}, {"C", "c1"},
  };
  int n = 0;
  for (const auto& [block, address] : pushed) q.Push(block, address, std::string(address) + "#" + std::to_string(n++));
  auto all = [](std::string&) { return true; };
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) order.push_back(*q.Pop(all));
  auto not_b1 = [](std::string& item) { return !item.starts_with("b1"); };
  order.push_back(*q.Pop(not_b1));
  order.push_back(*q.Pop(not_b1));
  EXPECT_FALSE(q.Pop([](std::string& item) { return item.starts_with("zz"); }));
  while (q.size() > 0) order.push_back(*q.Pop(all));
  EXPECT_EQ(order, (std::vector<std::string>{"a1#0", "b1#4", "c1#6", "a2#3", "a1#1", "b1#5", "a1#2"}));
}

// A full queue: the block holding the most gives its newest item to a
// newcomer from a block with fewer; within the newcomer's own block, the
// address holding the most; nothing when the newcomer's own would then be
// the largest.
TEST(FairQueue, TheLargestGivesWayToAFewerOne) {
  struct Row {
    const char* block;
    const char* address;
    const char* given_up;  // nullptr: none, the newcomer is refused
  } rows[] = {
      {"B", "b2", "a1#3"},  // block A holds 5 to B's 1
      {"A", "a3", "a1#3"},  // within A, a1 holds 4 to a3's none
      {"A", "a2", "a1#3"},  // a2 holds 1: a1 still has two more after it came
      {"A", "a1", nullptr},
      {"D", "d1", "a1#3"},
  };
  for (const Row& r : rows) {
    gw::FairQueue<std::string> q;
    for (int i = 0; i < 4; ++i) q.Push("A", "a1", "a1#" + std::to_string(i));
    q.Push("A", "a2", "a2#0");
    q.Push("B", "b1", "b1#0");
    auto out = q.MakeRoomFor(r.block, r.address);
    EXPECT_EQ(out.value_or("none"), r.given_up ? r.given_up : "none") << r.block << r.address;
    EXPECT_EQ(q.size(), out ? 5u : 6u);
  }
  gw::FairQueue<std::string> even;
  even.Push("A", "a1", "x");
  even.Push("B", "b1", "y");
  EXPECT_FALSE(even.MakeRoomFor("C", "c1"));  // one each: nobody has more
}

// The console's checks at once: strangers share all slots but the last,
// which a known caller may take; beyond, callers wait and give up.
TEST(CheckSlots, TheLastSlotIsForKnownCallers) {
  gw::CheckSlots slots(2);
  gw::CheckSlots::Slot first(slots, false, 0ms);
  EXPECT_TRUE(first);
  {
    gw::CheckSlots::Slot second(slots, false, 0ms);
    EXPECT_FALSE(second);
  }
  gw::CheckSlots::Slot known(slots, true, 0ms);
  EXPECT_TRUE(known);
  gw::CheckSlots::Slot more(slots, true, 20ms);
  EXPECT_FALSE(more);
  EXPECT_EQ(slots.InUse(), 2u);
}

// Counts the hash verifications a login check makes, and against what.
std::vector<std::string> g_verified;
// Ignores the password and passes only the hash "right", so the verdict shows which hash
// CheckLogin chose. The calls gather in a global, which each case must clear first.
bool CountingVerifier(const std::string& hash, std::string_view) {
  g_verified.push_back(hash);
  return hash == "right";
}

// If an unknown name skipped the slow hash, the quicker answer would tell a caller which names
// exist.
TEST(CheckLogin, EveryOutcomeCostsOneVerification) {
  const std::string known = "right", wrong = "other", dummy = "dummy";
  // A null hash stands for an unknown name. The nine-byte password comes with the hash that
  // accepts anything, so its refusal can only be due to its length.
  struct Case {
    const char* name;
    const std::string* hash;
    std::string password;
    bool accepted;
    std::string verified_against;
  } cases[] = {
      {"KnownRight", &known, "secret1", true, "right"},
      {"KnownWrong", &wrong, "secret1", false, "other"},
      {"UnknownName", nullptr, "secret1", false, "dummy"},
      {"PasswordOverEightBytes", &known, "secret1x9", false, "dummy"},
  };
  for (const Case& c : cases) {
    g_verified.clear();
    EXPECT_EQ(gw::CheckLogin(c.hash, c.password, dummy, CountingVerifier), c.accepted) << c.name;
    // Comparing the whole list catches a skipped or a second verification as well as one against
    // the wrong hash.
    EXPECT_EQ(g_verified, std::vector<std::string>{c.verified_against}) << c.name;
  }
}

TEST(CheckLogin, DummyHashHasTheProductCost) {
  auto dummy = gw::DummyHash();
  auto real = gw::HashPassword("secret1");
  ASSERT_TRUE(dummy && real);
  // "$argon2id$v=19$m=...,t=...,p=1$": the same algorithm and parameters.
  auto parameters = [](const std::string& h) { return h.substr(0, h.find('$', 16)); };
  // The search from position 16 passes the dollar signs at 0, 9 and 14 and stops at the one after
  // p=1. The salt and digest that follow are left out, since they differ between any two hashes.
  EXPECT_EQ(parameters(*dummy), parameters(*real));
  EXPECT_FALSE(gw::VerifyPassword(*dummy, ""));
}

class AccountsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init gives 1 when the library is already initialised, which is as good as 0; only -1
    // is a failure.
    ASSERT_GE(sodium_init(), 0);
    file_ = dir_.path() / "accounts";
  }
  // Writes the whole file as add-account does: a new file renamed over it.
  void Write(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is all written
    // before the rename puts it in place.
    std::ofstream(dir_.path() / "edit", std::ios::binary) << text;
    std::filesystem::rename(dir_.path() / "edit", file_);
  }
  srvtest::TempDir dir_;
  std::filesystem::path file_;
};

TEST_F(AccountsFile, CacheReadsTheFileAgainOnlyWhenItChanged) {
  Write("alice\th1\nbob\th2\n");
  gw::AccountsCache cache(file_);
  cache.Refresh();
  std::string hash;
  ASSERT_EQ(cache.Find("alice", hash), gw::AccountsCache::Found::kYes);
  EXPECT_EQ(hash, "h1");
  EXPECT_EQ(cache.Find("carol", hash), gw::AccountsCache::Found::kNo);
  // Holds asks about a name and hash together, so a changed password ends the match just as a
  // removed account does.
  EXPECT_TRUE(cache.Holds("bob", "h2"));

  Write("alice\th9\n");  // new password for alice, bob removed
  cache.Refresh();
  ASSERT_EQ(cache.Find("alice", hash), gw::AccountsCache::Found::kYes);
  EXPECT_EQ(hash, "h9");
  EXPECT_FALSE(cache.Holds("alice", "h1"));
  EXPECT_FALSE(cache.Holds("bob", "h2"));
}

// A file that cannot be read keeps the accounts read before in force, for
// logins and sessions alike; never read, it is no answer at all.
TEST_F(AccountsFile, UnreadableFileIsNoAccountsAnswerButKeepsSessions) {
  Write("alice\th1\n");
  gw::AccountsCache cache(file_);
  cache.Refresh();
  struct Bad {
    const char* name;
    void (*make)(const std::filesystem::path&);
  } bad[] = {
      {"Fifo", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"Directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"BadLine", [](const std::filesystem::path& p) { std::ofstream(p) << "alice\th1\nnohash\n"; }},
  };
  for (const Bad& b : bad) {
    std::filesystem::remove_all(file_);
    b.make(file_);
    cache.Refresh();  // returns at once: a FIFO is opened without blocking
    std::string hash;
    EXPECT_EQ(cache.Find("alice", hash), gw::AccountsCache::Found::kYes) << b.name;
    EXPECT_EQ(hash, "h1") << b.name;
    EXPECT_EQ(cache.Find("bob", hash), gw::AccountsCache::Found::kNo) << b.name;
    EXPECT_TRUE(cache.Holds("alice", "h1")) << b.name;

    gw::AccountsCache never_read(file_);
    never_read.Refresh();
    EXPECT_EQ(never_read.Find("alice", hash), gw::AccountsCache::Found::kUnreadable) << b.name;
  }
  std::filesystem::remove_all(file_);
  Write("alice\th2\n");
  cache.Refresh();
  std::string hash;
  EXPECT_EQ(cache.Find("alice", hash), gw::AccountsCache::Found::kYes);
  EXPECT_EQ(hash, "h2");
}

// A file written before roles reads as it did; a role after the hash is
// kept, and written back only where there is one.
TEST_F(AccountsFile, ARoleAfterTheHashIsReadAndAFileWithoutRolesStaysAsItWas) {
  const std::string old_file =
      "# sorvane-gateway accounts: name, tab, Argon2id hash\nalice\th1\nbob\th2\n";
  Write(old_file);
  std::vector<gw::Account> accounts;
  std::string error;
  ASSERT_TRUE(gw::LoadAccounts(file_, accounts, error)) << error;
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].hash, "h1");
  EXPECT_EQ(accounts[0].role, "");
  ASSERT_TRUE(gw::SaveAccounts(file_, accounts, error)) << error;
  std::ifstream in(file_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_file);

  Write("alice\th1\tviewer\nbob\th2\t\n");
  ASSERT_TRUE(gw::LoadAccounts(file_, accounts, error)) << error;
  EXPECT_EQ(accounts[0].hash, "h1");
  EXPECT_EQ(accounts[0].role, "viewer");
  EXPECT_EQ(accounts[1].hash, "h2");
  EXPECT_EQ(accounts[1].role, "");
  EXPECT_EQ(gw::RoleOfLine("viewer"), gw::OperatorRole::kViewer);
  EXPECT_EQ(gw::RoleOfLine(""), gw::OperatorRole::kOperator);
  EXPECT_EQ(gw::RoleOfLine("admin"), gw::OperatorRole::kViewer)
      << "an unknown role gets the lesser right";
  Write("alice\th1\tview er\n");
  EXPECT_FALSE(gw::LoadAccounts(file_, accounts, error));
}

TEST_F(AccountsFile, LoadRefusesWhatIsNoRegularFile) {
  // Nobody opens the other end, so a plain blocking open for reading would hang here.
  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  std::vector<gw::Account> accounts;
  std::string error;
  EXPECT_FALSE(gw::LoadAccounts(file_, accounts, error));
  EXPECT_NE(error.find("not a regular file (a FIFO)"), std::string::npos) << error;
}

TEST_F(AccountsFile, SaveNeverWritesThroughAPlantedLink) {
  std::ofstream(dir_.path() / "victim") << "untouched";
  // One link leads to an existing file, which a write through it would overwrite; the other leads
  // nowhere, and a write through it would create the target.
  std::filesystem::create_symlink(dir_.path() / "victim", dir_.path() / "accounts.new");
  std::filesystem::create_symlink(dir_.path() / "nowhere", dir_.path() / "other.new");
  std::string error;
  ASSERT_TRUE(gw::SaveAccounts(file_, {{"alice", "h1"}}, error)) << error;
  ASSERT_TRUE(gw::SaveAccounts(dir_.path() / "other", {{"bob", "h2"}}, error)) << error;

  std::ifstream victim(dir_.path() / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "untouched");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nowhere"));
  // Had the link itself been renamed into place, the accounts file would now be a link to the
  // victim.
  EXPECT_FALSE(std::filesystem::is_symlink(file_));
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<gw::Account> accounts;
  ASSERT_TRUE(gw::LoadAccounts(file_, accounts, error)) << error;
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].name, "alice");
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// When a login arriving now is expected to be answered: every worker takes
// one of the logins ahead in each round, and one address's logins pass
// through its share of the workers only.
TEST(LoginAdmission, ExpectedWaitCountsRoundsOfChecks) {
  using gw::LoginWorkers;
  const LoginWorkers::Clock::duration check = 100ms;
  struct Row {
    std::size_t ahead, ahead_here;
    unsigned workers, share;
    LoginWorkers::Clock::duration wait;
  } rows[] = {
      {0, 0, 4, 3, 100ms},   // a worker is free
      {3, 0, 4, 3, 100ms},   // still one free
      {4, 0, 4, 3, 200ms},   // all busy: one round first
      {11, 0, 4, 3, 300ms},
      {3, 3, 4, 3, 200ms},   // its own address has its share in use
      {6, 6, 4, 3, 300ms},
      {5, 0, 1, 1, 600ms},   // one worker: one after another
      {0, 0, 0, 0, 100ms},   // no worker counted as one
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LoginWorkers::ExpectedWait(check, r.ahead, r.ahead_here, r.workers, r.share), r.wait)
        << r.ahead << " ahead, " << r.ahead_here << " of its address, " << r.workers << " workers";
  }
}

}  // namespace
