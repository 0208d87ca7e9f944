// The gateway's login parts on their own: the failure throttle on a clock of
// the test's choosing, the password check's hash work for known and unknown
// names, and the accounts table's reloading and refusals.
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
#include "GatewayProcess.h"
#include "common/LoginThrottle.h"
#include "login/LoginWorkers.h"

namespace {

using namespace std::chrono_literals;
using gw::FailureTable;
using Clock = FailureTable::Clock;

FailureTable::Rule SmallRule(std::size_t capacity = 100) {
  return {3, 1s, 60s, 30min, capacity};
}

TEST(FailureTable, WaitGrowsAfterTheFreeFailuresUpToTheLongest) {
  FailureTable table(SmallRule());
  const Clock::time_point t0{};
  const Clock::duration expected[] = {0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  Clock::time_point now = t0;
  for (Clock::duration want : expected) {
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
  for (int i = 0; i < 4; ++i) table.Fail("alice", now);
  EXPECT_TRUE(table.Waiting("alice", now));
  table.Clear("alice");
  EXPECT_FALSE(table.Waiting("alice", now));
  EXPECT_EQ(table.Fail("alice", now), 0s);  // counting starts again

  for (int i = 0; i < 4; ++i) table.Fail("bob", now);
  now += 30min + 1s;
  EXPECT_FALSE(table.Waiting("bob", now));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Fail("bob", now), 0s);
}

TEST(FailureTable, StaysWithinItsCapacity) {
  FailureTable table(SmallRule(8));
  Clock::time_point now{};
  for (int i = 0; i < 4; ++i) table.Fail("target", now);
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

// An address that logged in to an account is not held by that account's
// wait (its own still holds it), for 30 days after its latest success; a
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

  // Her own address's failures still hold it.
  for (int i = 0; i < 10; ++i) throttle.Failed("u" + std::to_string(i), "10.0.0.1", now);
  EXPECT_TRUE(throttle.Blocked("alice", "10.0.0.1", now));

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

// Counts the hash verifications a login check makes, and against what.
std::vector<std::string> g_verified;
bool CountingVerifier(const std::string& hash, std::string_view) {
  g_verified.push_back(hash);
  return hash == "right";
}

TEST(CheckLogin, EveryOutcomeCostsOneVerification) {
  const std::string known = "right", wrong = "other", dummy = "dummy";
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
    EXPECT_EQ(g_verified, std::vector<std::string>{c.verified_against}) << c.name;
  }
}

TEST(CheckLogin, DummyHashHasTheProductCost) {
  auto dummy = gw::DummyHash();
  auto real = gw::HashPassword("secret1");
  ASSERT_TRUE(dummy && real);
  // "$argon2id$v=19$m=...,t=...,p=1$": the same algorithm and parameters.
  auto parameters = [](const std::string& h) { return h.substr(0, h.find('$', 16)); };
  EXPECT_EQ(parameters(*dummy), parameters(*real));
  EXPECT_FALSE(gw::VerifyPassword(*dummy, ""));
}

class AccountsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    file_ = dir_.path() / "accounts";
  }
  // Writes the whole file as add-account does: a new file renamed over it.
  void Write(const std::string& text) {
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
  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  std::vector<gw::Account> accounts;
  std::string error;
  EXPECT_FALSE(gw::LoadAccounts(file_, accounts, error));
  EXPECT_NE(error.find("not a regular file (a FIFO)"), std::string::npos) << error;
}

TEST_F(AccountsFile, SaveNeverWritesThroughAPlantedLink) {
  std::ofstream(dir_.path() / "victim") << "untouched";
  std::filesystem::create_symlink(dir_.path() / "victim", dir_.path() / "accounts.new");
  std::filesystem::create_symlink(dir_.path() / "nowhere", dir_.path() / "other.new");
  std::string error;
  ASSERT_TRUE(gw::SaveAccounts(file_, {{"alice", "h1"}}, error)) << error;
  ASSERT_TRUE(gw::SaveAccounts(dir_.path() / "other", {{"bob", "h2"}}, error)) << error;

  std::ifstream victim(dir_.path() / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "untouched");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nowhere"));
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
