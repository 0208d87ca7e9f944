// The administrator commands: list's filters, backup and restore during a
// stream of submits, status beside a running gateway, remove-account, and
// root acting as the data directory's owner.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The references of `list`'s lines, in their order.
std::vector<long long> References(const std::string& listed) {
  std::vector<long long> out;
  std::istringstream in(listed);
  std::string line;
  while (std::getline(in, line)) out.push_back(std::stoll(line.substr(0, line.find(' '))));
  return out;
}

long long Submit(RawClient& client, const std::string& number, const std::string& text) {
  Reply r = client.Ask(SubmitFrame(number, text));
  return r.status == 0 ? std::stoll(r.text) : -1;
}

// "YYYY-MM-DD HH:MM:SS", local time.
std::string LocalTime(std::time_t t) {
  char text[32];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Messages 1 to 3 from alice, 4 from bob, then (a second later) 5 from alice:
// 2 is undeliverable (…0000), the rest delivered at once; the store on
// `engine_`.
class ListFilters : public ::testing::Test {
 protected:
  explicit ListFilters(Engine engine = Engine::kSqlite) : store_(WithStoreOn(engine)) {}

  void SetUp() override {
    AddAccount(dir_.path(), "alice", "secret1", store_);
    AddAccount(dir_.path(), "王小明", "secret2", store_);
    GatewayProcess gateway(dir_.path(), With({"--deliver-after", "0"}));
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient alice(gateway.port());
    RawClient bob(gateway.port());
    ASSERT_EQ(alice.Ask(LoginFrame("alice", "secret1")).status, 0);
    ASSERT_EQ(bob.Ask(LoginFrame(Cp950("王小明"), "secret2")).status, 0);
    ASSERT_EQ(Submit(alice, "0912345678", "one"), 1);
    ASSERT_EQ(Submit(alice, "0912340000", "two"), 2);
    ASSERT_EQ(Submit(alice, "0911111111", "three"), 3);
    ASSERT_EQ(Submit(bob, "0912345678", "four"), 4);
    // A second boundary between 4 and 5, for --since.
    std::time_t next = std::time(nullptr) + 1;
    while (std::time(nullptr) < next) std::this_thread::sleep_for(20ms);
    since_ = LocalTime(next);
    ASSERT_EQ(Submit(alice, "0922222222", "five"), 5);
  }

  // `args` and the options that name the store.
  std::vector<std::string> With(std::vector<std::string> args) const {
    args.insert(args.end(), store_.begin(), store_.end());
    return args;
  }
  void SelectNewestFirst();

  std::vector<std::string> store_;
  TempDir dir_;
  std::string since_;
};

// The same messages in a PostgreSQL store.
class PgListFilters : public ListFilters {
 protected:
  PgListFilters() : ListFilters(Engine::kPostgres) {}
};

TEST_F(ListFilters, SelectNewestFirst) { SelectNewestFirst(); }
TEST_F(PgListFilters, SelectNewestFirst) { SelectNewestFirst(); }

void ListFilters::SelectNewestFirst() {
  struct Case {
    std::vector<std::string> filters;
    std::vector<long long> expected;
  };
  const Case cases[] = {
      {{}, {5, 4, 3, 2, 1}},
      {{"--number", "0912345678"}, {4, 1}},
      {{"--account", "alice"}, {5, 3, 2, 1}},
      {{"--account", "王小明"}, {4}},
      {{"--account", "nobody"}, {}},
      {{"--state", "無法送達"}, {2}},
      {{"--state", "已送達"}, {5, 4, 3, 1}},
      {{"--state", "傳送中"}, {}},
      {{"--state", "undeliverable"}, {2}},
      {{"--state", "delivered"}, {5, 4, 3, 1}},
      {{"--state", "in-transit"}, {}},
      {{"--state", "overdue"}, {}},  // nothing was relayed
      {{"--overdue"}, {}},
      {{"--since", since_}, {5}},
      {{"--since", "2000-01-01"}, {5, 4, 3, 2, 1}},
      {{"--since", "2000-01-01T00:00"}, {5, 4, 3, 2, 1}},
      {{"--limit", "2"}, {5, 4}},
      {{"--account", "alice", "--state", "已送達", "--limit", "2"}, {5, 3}},
      {{"--number", "0912345678", "--account", "alice"}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"list", "--data", dir_.path().string()};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    RunResult r = RunGateway(With(args));
    std::string shown;
    for (const auto& f : c.filters) shown += f + " ";
    EXPECT_EQ(r.exit_code, 0) << shown << r.err;
    EXPECT_EQ(References(r.out), c.expected) << shown << "\n" << r.out;
  }
}

// The times `list` shows are what --since takes back: the submit time of
// message 5 (after a second boundary) selects it and nothing older.
TEST_F(ListFilters, ShowTimesAsSinceTakesThem) {
  RunResult all = RunGateway({"list", "--data", dir_.path().string()});
  ASSERT_TRUE(all.out.starts_with("5 ")) << all.out;
  const std::string shown = all.out.substr(2, std::string("YYYY-MM-DD HH:MM:SS").size());
  EXPECT_GE(shown, since_) << all.out;  // the same second, unless the machine stalled
  RunResult r = RunGateway({"list", "--data", dir_.path().string(), "--since", shown});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(References(r.out), std::vector<long long>{5}) << r.out;
  EXPECT_NE(all.out.find(" 已送達 " + since_.substr(0, 10)), std::string::npos)
      << "the delivery time too: " << all.out;
}

TEST_F(ListFilters, BadFiltersAreRefused) {
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--state", "shipped"}, {"--since", "yesterday"}, {"--since", "2025-02-30"},
           {"--since", "2025-01-01 10:00x"}, {"--since", "2025-01-01 +1:00"}, {"--since", "2025-1-01"},
           {"--since", "2025-01-01 24:00"},
           {"--limit", "0"}, {"--limit", "-1"}, {"--number", "09x"}}) {
    std::vector<std::string> args{"list", "--data", dir_.path().string()};
    args.insert(args.end(), bad.begin(), bad.end());
    RunResult r = RunGateway(args);
    EXPECT_EQ(r.exit_code, 2) << bad[0] << " " << bad[1];
    EXPECT_NE(r.err.find("bad value for " + bad[0]), std::string::npos) << r.err;
  }
  RunResult r = RunGateway({"accounts", "--limit", "1", "--data", dir_.path().string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--limit only applies to list"), std::string::npos) << r.err;
}

struct Acknowledged {
  std::mutex mutex;
  std::set<long long> references;
  long long Highest() {
    std::lock_guard lock(mutex);
    return references.empty() ? 0 : *references.rbegin();
  }
  std::set<long long> Copy() {
    std::lock_guard lock(mutex);
    return references;
  }
};

void SubmitUntilStopped(std::uint16_t port, int who, std::atomic<bool>& stop, Acknowledged& acked) {
  RawClient client(port);
  if (client.Ask(LoginFrame("alice", "secret1")).status != 0) return;
  for (int i = 0; !stop; ++i) {
    long long ref = Submit(client, "09" + std::to_string(20000000 + who * 1000000 + i), "stream");
    if (ref < 0) return;
    std::lock_guard lock(acked.mutex);
    acked.references.insert(ref);
  }
}

// The references in a store file, read straight from it; also its
// integrity check and the highest its key would hand out next.
struct StoreFile {
  std::string check;
  std::set<long long> references;
  long long sequence = 0;
};

StoreFile ReadStoreFile(const fs::path& file) {
  StoreFile out;
  store_test::StoreFile store(file, /*read_only=*/true);
  if (!store.ok()) return out;
  out.check = store.IntegrityCheck();
  for (std::int64_t reference : store.References()) out.references.insert(reference);
  out.sequence = store.KeySequence();
  return out;
}

TEST(Backup, DuringSubmitsHoldsEveryAcknowledgedMessageAndRestores) {
  TempDir dir;
  TempDir keep;
  const fs::path data = dir.path() / "data";
  const fs::path copy = keep.path() / "gateway-backup.db";
  AddAccount(data, "alice", "secret1");
  Acknowledged acked;
  std::set<long long> before;  // acknowledged before the backup began
  long long highest_after = 0;  // the highest acknowledged once it ended
  {
    GatewayProcess gateway(data, {"--deliver-after", "3600"});
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    std::atomic<bool> stop{false};
    std::vector<std::thread> submitters;
    for (int who = 0; who < 4; ++who) {
      submitters.emplace_back(SubmitUntilStopped, gateway.port(), who, std::ref(stop), std::ref(acked));
    }
    auto end = std::chrono::steady_clock::now() + 20s;
    while (acked.Highest() < 200 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    before = acked.Copy();
    RunResult status = RunGateway({"status", "--data", data.string()});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("messages: "), std::string::npos) << status.out;
    RunResult backup = RunGateway({"backup", copy.string(), "--data", data.string()});
    highest_after = acked.Highest();
    std::size_t during = acked.Copy().size();
    while (acked.Copy().size() < during + 100 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);  // the gateway goes on accepting
    }
    stop = true;
    for (auto& t : submitters) t.join();
    EXPECT_EQ(backup.exit_code, 0) << backup.err;
    EXPECT_NE(backup.out.find("integrity_check ok"), std::string::npos) << backup.out;
    EXPECT_GE(acked.Copy().size(), during + 100) << "submits stalled after the backup";
    EXPECT_EQ(gateway.Stop(), 0);
  }
  ASSERT_GE(before.size(), 200u);
  StoreFile backed = ReadStoreFile(copy);
  EXPECT_EQ(backed.check, "ok");
  for (long long ref : before) EXPECT_TRUE(backed.references.count(ref)) << ref << " missing";
  EXPECT_GE(backed.sequence, highest_after);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0600));

  // Another backup never overwrites the file.
  auto size = fs::file_size(copy);
  RunResult again = RunGateway({"backup", copy.string(), "--data", data.string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(fs::file_size(copy), size);

  // Restore as docs/admin-guide.md says, and also with messages.highest lost: no
  // reference handed out before the backup ended is handed out again.
  const std::set<long long> all = acked.Copy();
  for (bool keep_highest : {true, false}) {
    SCOPED_TRACE(keep_highest ? "messages.highest kept" : "messages.highest lost");
    for (const char* f : {"messages.db", "messages.db-wal", "messages.db-shm"}) fs::remove(data / f);
    if (!keep_highest) fs::remove(data / "messages.highest");
    fs::copy_file(copy, data / "messages.db");
    GatewayProcess restored(data, {"--deliver-after", "3600"});
    ASSERT_TRUE(restored.started()) << restored.Errors();
    RawClient client(restored.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    long long fresh = Submit(client, "0933333333", "after the restore");
    EXPECT_GT(fresh, keep_highest ? *all.rbegin() : highest_after);
    for (long long ref : {*before.begin(), *before.rbegin()}) {
      EXPECT_NE(client.Ask(QueryFrame("0900000000", std::to_string(ref))).status, -1);
    }
  }
}

TEST(Status, ShowsTheStoreWithOrWithoutAGateway) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "secret1");
  RunResult empty = RunGateway({"status", "--data", dir.path().string()});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_NE(empty.out.find("accounts: 1"), std::string::npos) << empty.out;
  EXPECT_NE(empty.out.find("message store: none yet"), std::string::npos) << empty.out;
  {
    GatewayProcess gateway(dir.path(), {"--deliver-after", "0"});
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    ASSERT_GT(Submit(client, "0912345678", "a"), 0);
    ASSERT_GT(Submit(client, "0912340000", "b"), 0);
    RunResult running = RunGateway({"status", "--data", dir.path().string()});
    EXPECT_NE(running.out.find("messages: 2 (傳送中 0, 已送達 1, 無法送達 1)"), std::string::npos)
        << running.out;
    EXPECT_GT(Submit(client, "0912345678", "c"), 0);  // served as before
  }
  RunResult stopped = RunGateway({"status", "--data", dir.path().string()});
  EXPECT_NE(stopped.out.find("messages: 3 "), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("data directory: " + dir.path().string()), std::string::npos);
  EXPECT_NE(stopped.out.find("bytes"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("relay: no message relayed"), std::string::npos) << stopped.out;
}

// status and backup on a PostgreSQL store: its figures from the database,
// and a backup that names PostgreSQL's own tools instead of copying.
TEST(PgStatus, ShowsTheDatabaseStoreAndLeavesBackupsToPostgres) {
  TempDir dir;
  const std::vector<std::string> store = WithStoreOn(Engine::kPostgres);
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), store.begin(), store.end());
    return args;
  };
  RunResult before = RunGateway(with({"status", "--data", dir.path().string()}));
  EXPECT_EQ(before.exit_code, 1) << before.out;
  EXPECT_NE(before.err.find("holds no message store"), std::string::npos) << before.err;
  AddAccount(dir.path(), "alice", "secret1", store);
  {
    GatewayProcess gateway(dir.path(), with({"--deliver-after", "0"}));
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    ASSERT_GT(Submit(client, "0912345678", "a"), 0);
    ASSERT_GT(Submit(client, "0912340000", "b"), 0);
    RunResult running = RunGateway(with({"status", "--data", dir.path().string()}));
    EXPECT_EQ(running.exit_code, 0) << running.err;
    EXPECT_NE(running.out.find("message store: postgresql://postgres@127.0.0.1:"),
              std::string::npos)
        << running.out;
    EXPECT_NE(running.out.find("messages: 2 (傳送中 0, 已送達 1, 無法送達 1)"), std::string::npos)
        << running.out;
    // The gateway reserves references in blocks: the highest is at least 2.
    EXPECT_NE(running.out.find("highest reference: "), std::string::npos) << running.out;
  }
  const fs::path file = dir.path() / "copy";
  RunResult backup = RunGateway(with({"backup", file.string(), "--data", dir.path().string()}));
  EXPECT_NE(backup.exit_code, 0);
  EXPECT_NE(backup.err.find("pg_dump"), std::string::npos) << backup.err;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir.path() / "messages.db"));
}

TEST(AdministratorCommands, RefuseAFifoInTheStoresPlaceWithoutWaiting) {
  TempDir dir;
  {
    GatewayProcess gateway(dir.path());  // makes the store
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
  }
  ASSERT_EQ(mkfifo((dir.path() / "messages.db-wal").c_str(), 0600), 0);
  const fs::path copy = dir.path() / "copy.db";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"list"}, {"status"}, {"backup", copy.string()}}) {
    args.insert(args.end(), {"--data", dir.path().string()});
    RunResult r = RunGateway(args, "", std::chrono::seconds(10));
    EXPECT_FALSE(r.signalled) << args[0] << " hung";
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.err.find("messages.db-wal: not a regular file"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(copy));  // a failed backup leaves no file
}

constexpr const char* kKannelPassword = "kannel-pw-1";

// The relay-mode options for `smsbox`, with a Kannel password file in `dir`.
std::vector<std::string> RelayOptions(const fs::path& dir, const Smsbox& smsbox) {
  const fs::path password = dir / "kannel-password";
  std::ofstream(password) << kKannelPassword << "\n";
  fs::permissions(password, fs::perms(0600));
  return {"--kannel", smsbox.url(), "--kannel-user", "office", "--kannel-password-file",
          password.string(), "--dlr-listen", "127.0.0.1:0"};
}

// The finished attempts of message `reference` stored in `data`, read on a
// connection that only reads.
int StoredAttempts(const fs::path& data, int reference) {
  store_test::StoreFile store(gw::MessageStore(data), true);
  const auto attempts = store.ReadHistory().attempts;
  return static_cast<int>(std::count_if(attempts.begin(), attempts.end(),
                                        [&](const auto& a) { return a.reference == reference; }));
}

// Messages 1 and 2 submitted by alice (password secret1) and sent to
// `smsbox`, and the relay's outcome of both stored.
void RelayTwoMessages(GatewayProcess& gateway, Smsbox& smsbox, const fs::path& data) {
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_EQ(Submit(client, "0912345678", "one"), 1);
  ASSERT_TRUE(smsbox.WaitFor("text=one")) << smsbox.Requests();
  ASSERT_EQ(Submit(client, "0912345679", "two"), 2);
  ASSERT_TRUE(smsbox.WaitFor("text=two")) << smsbox.Requests();
  // The relay stores the outcome after the answer: wait for message 2's
  // attempt in the store (a retried one prints no line of its own).
  auto end = std::chrono::steady_clock::now() + 10s;
  while (StoredAttempts(data, 2) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
}

// status in relay mode, against a stand-in smsbox that accepts every
// message (reports then awaited) or answers 503 (messages wait for a retry).
TEST(Status, ShowsTheRelayQueueAndKannelsLastAnswer) {
  struct Case {
    const char* answer;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"202 Accepted\r\nContent-Length: 24\r\n\r\n0: Accepted for delivery",
       {"relay queue: 0 waiting (queued 0, sending 0); accepted by Kannel 2, refused 0",
        "Kannel's last answer: message 2, attempt 1: 202 0: Accepted for delivery",
        "reports waiting: 2 ", "messages: 2 (傳送中 2, 已送達 0, 無法送達 0)"}},
      {"503 Service Unavailable\r\nContent-Length: 17\r\n\r\nTemporal failure.",
       {"relay queue: 2 waiting (queued 2, sending 0)", "oldest waiting: message 1, accepted ",
        "Kannel's last answer: message 2, attempt 1: 503 Temporal failure., answered ",
        "reports waiting: 0 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    TempDir dir;
    const fs::path data = dir.path() / "data";
    AddAccount(data, "alice", "secret1");
    Smsbox smsbox(c.answer);
    GatewayProcess gateway(data, RelayOptions(dir.path(), smsbox));
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    ASSERT_NO_FATAL_FAILURE(RelayTwoMessages(gateway, smsbox, data));
    RunResult r = RunGateway({"status", "--data", data.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& line : c.shown) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find(kKannelPassword), std::string::npos);
  }
}

// "YYYY-MM-DD HH:MM:SS", local time: how status shows a moment, as --since
// takes it.
std::string StampOf(long long unix_ms) {
  return LocalTime(static_cast<std::time_t>(unix_ms / 1000));
}

// status shows Kannel's last answer and when it came from the attempts table
// (one row per finished sendsms attempt) where the store has one: its newest
// row by time, whatever order the rows went in. Without the table, or with
// no row in it yet, the answer kept in the relay's rows, as before. The
// store is one the gateway relayed two messages in (both accepted); each
// case then shapes its attempts table.
TEST(Status, ShowsKannelsLastAnswerAndWhenItCame) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  AddAccount(data, "alice", "secret1");
  {
    Smsbox smsbox;
    GatewayProcess gateway(data, RelayOptions(dir.path(), smsbox));
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    ASSERT_NO_FATAL_FAILURE(RelayTwoMessages(gateway, smsbox, data));
  }
  const long long t = 1700000000000;  // a fixed moment, shown as a local time
  using store_test::Table;
  using Shape = std::function<bool(store_test::StoreFile&)>;
  using gw::kannel::Verdict;
  const Shape kFresh = [](store_test::StoreFile& f) {
    return f.Drop({Table::kAttempts}) && f.Empty(Table::kAttempts);
  };
  const Shape kOutOfOrder = [&](store_test::StoreFile& f) {
    return kFresh(f) && f.AddAttempt(2, t + 1000, Verdict::kAccepted, "202 earlier") &&
           f.AddAttempt(1, t + 5000, Verdict::kRetry, "503 Temporal failure.") &&
           f.AddAttempt(2, t, Verdict::kRetry, "503 earliest");
  };
  const std::string kFromRelay = "Kannel's last answer: message 2, attempt 1: 202 0: Accepted for delivery\n";
  struct Case {
    const char* what;
    Shape shape;
    std::string shown;
  };
  const Case cases[] = {
      {"no attempts table", [](store_test::StoreFile& f) { return f.Drop({Table::kAttempts}); },
       kFromRelay},
      {"no attempt in it yet", kFresh, kFromRelay},
      {"rows out of time order", kOutOfOrder,
       "Kannel's last answer: message 1, attempt 1: 503 Temporal failure., answered " +
           StampOf(t + 5000) + "\n"},
      // Message 1 marked for its second attempt (sending): the one that
      // answered is still its first.
      {"its message being sent again",
       [&](store_test::StoreFile& f) {
         return kOutOfOrder(f) && f.SetRelayState(1, gw::RelayState::kSending, 2);
       },
       "Kannel's last answer: message 1, attempt 1: 503 Temporal failure., answered " +
           StampOf(t + 5000) + "\n"},
      // An attempt of a message the relay table has no row of: no count.
      {"no relay row for its message",
       [&](store_test::StoreFile& f) {
         return kOutOfOrder(f) && f.AddAttempt(9, t + 9000, Verdict::kRefused, "403 Forbidden");
       },
       "Kannel's last answer: message 9: 403 Forbidden, answered " + StampOf(t + 9000) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      store_test::StoreFile file(data / "messages.db");
      ASSERT_TRUE(c.shape(file)) << file.LastError();
    }
    RunResult r = RunGateway({"status", "--data", data.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.shown << r.out;
  }
}

TEST(RemoveAccount, EndsItsSessionsInTheRunningGateway) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "secret1");
  AddAccount(dir.path(), "bob", "secret2");
  GatewayProcess gateway(dir.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  RunResult removed = RunGateway({"remove-account", "alice", "--data", dir.path().string()});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  // The next login reads the accounts file again (as a reload does); the
  // open session ends at its next request.
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "secret1")).status, 1);
  EXPECT_EQ(client.Ask(SubmitFrame("0912345678", "x")).status, 9);
  EXPECT_EQ(RunGateway({"accounts", "--data", dir.path().string()}).out, "bob\n");
  RunResult unknown = RunGateway({"remove-account", "alice", "--data", dir.path().string()});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("no account alice"), std::string::npos) << unknown.err;
}

constexpr uid_t kNobody = 65534;  // stands for the service's user

// A data directory `data` in `dir` that `owner` owns (0700), `dir` passable
// to it; empty when it cannot be given away.
fs::path DataDirOf(const TempDir& dir, uid_t owner) {
  fs::permissions(dir.path(), fs::perms(0711));
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  fs::permissions(data, fs::perms(0700));
  return chown(data.c_str(), owner, owner) == 0 ? data : fs::path();
}

TEST(AdministratorCommands, RunByRootActAsTheDataDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const uid_t owner = kNobody;
  const fs::path data = DataDirOf(dir, owner);
  ASSERT_FALSE(data.empty());
  AddAccount(data, "alice", "secret1");
  struct stat st {};
  ASSERT_EQ(stat((data / "accounts").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The gateway as that owner would: here root runs it, and status, list
  // and backup leave no file of root's in the directory.
  {
    GatewayProcess gateway(data);
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
  }
  ASSERT_EQ(chown(data.c_str(), owner, owner), 0);
  for (const auto& entry : fs::directory_iterator(data)) chown(entry.path().c_str(), owner, owner);
  const fs::path copy = dir.path() / "root-backup.db";
  EXPECT_EQ(RunGateway({"status", "--data", data.string()}).exit_code, 0);
  EXPECT_EQ(RunGateway({"list", "--data", data.string()}).exit_code, 0);
  RunResult backup = RunGateway({"backup", copy.string(), "--data", data.string()});
  EXPECT_EQ(backup.exit_code, 0) << backup.err;
  for (const auto& entry : fs::directory_iterator(data)) {
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner) << entry.path();
  }
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // the backup is root's own file
}

constexpr uid_t kSomeUser = 4242;  // owns a directory backups are written to; no passwd entry

// Run by root, backup makes its FILE as the owner of the directory it lies
// in, reached through no symbolic link: a user who controls a directory on
// the way cannot lead root to make a file where the user could not (a link
// to /etc). `rootonly` stands for /etc; `home` is the user's.
TEST(Backup, RunByRootMakesTheFileOnlyWhereTheDirectorysOwnerCould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const fs::path data = DataDirOf(dir, kNobody);
  ASSERT_FALSE(data.empty());
  {
    GatewayProcess gateway(data);  // the store to copy, then given to its owner
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
  }
  for (const auto& entry : fs::directory_iterator(data)) chown(entry.path().c_str(), kNobody, kNobody);
  const fs::path rootonly = dir.path() / "rootonly", home = dir.path() / "home";
  fs::create_directories(rootonly / "sub");
  fs::permissions(rootonly, fs::perms(0755));
  fs::create_directories(home / "read-only");
  fs::create_directory_symlink(rootonly, home / "link");
  fs::create_symlink(rootonly / "planted", home / "planted.db");
  for (const fs::path& p : {home, home / "read-only", home / "link", home / "planted.db"}) {
    ASSERT_EQ(lchown(p.c_str(), kSomeUser, kSomeUser), 0) << p;
  }
  fs::permissions(home / "read-only", fs::perms(0500));
  struct Case {
    fs::path file;
    int exit_code;
    std::string message;  // a part of standard error
    uid_t owner = 0;      // of the file made
  };
  const Case cases[] = {
      {home / "link" / "x.db", 1, (home / "link").string() + " is a symbolic link"},
      {home / "link" / "sub" / "x.db", 1, (home / "link").string() + " is a symbolic link"},
      {home / "read-only" / "x.db", 1, "Permission denied"},
      {home / "planted.db", 1, "exists already; a backup never overwrites a file"},
      {home / "x.db", 0, "", kSomeUser},
      {rootonly / "x.db", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult r = RunGateway({"backup", c.file.string(), "--data", data.string()});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    struct stat st {};
    if (c.exit_code == 0) {
      ASSERT_EQ(lstat(c.file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_NE(r.out.find("integrity_check ok"), std::string::npos) << r.out;
    }
  }
  // Nothing reached the root-only directory but its own backup.
  std::vector<std::string> in_rootonly;
  for (const auto& entry : fs::directory_iterator(rootonly)) in_rootonly.push_back(entry.path().filename());
  std::sort(in_rootonly.begin(), in_rootonly.end());
  EXPECT_EQ(in_rootonly, (std::vector<std::string>{"sub", "x.db"}));
  EXPECT_TRUE(fs::is_empty(rootonly / "sub"));
}

// A backup that fails leaves no file behind, also where the data
// directory's owner, who takes the copy, could not remove it.
TEST(Backup, RunByRootLeavesNoFileWhenItFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const fs::path data = DataDirOf(dir, kNobody);  // holds no store
  ASSERT_FALSE(data.empty());
  const fs::path home = dir.path() / "home";
  fs::create_directory(home);
  ASSERT_EQ(chown(home.c_str(), kSomeUser, kSomeUser), 0);
  for (const fs::path& file : {dir.path() / "root-backup.db", home / "backup.db"}) {
    SCOPED_TRACE(file);
    RunResult r = RunGateway({"backup", file.string(), "--data", data.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no message store in " + data.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << r.err;
  }
}

// Run by root with neither --config nor --data, the administrator commands
// read the packaged configuration, /etc/sorvane-gateway/gateway.conf, and
// work on the data directory it names as that directory's owner; running
// the gateway reads no file unless told. The test's own gateway.conf is laid
// over /etc in a private mount namespace (overlayfs, its upper layer in the
// test's directory): the system's /etc is never changed.
TEST(AdministratorCommands, RunByRootReadThePackagedConfiguration) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  const uid_t owner = kNobody;
  const fs::path data = DataDirOf(dir, owner);
  ASSERT_FALSE(data.empty());
  const fs::path upper = dir.path() / "etc", work = dir.path() / "work";
  fs::create_directories(upper / "sorvane-gateway");
  fs::create_directory(work);
  const fs::path conf = upper / "sorvane-gateway" / "gateway.conf";
  std::ofstream(conf) << "# the service's\ndata = " << data.string() << "\nlog-messages = no\n";
  const std::vector<std::string> packaged = {
      "unshare", "--mount", "--propagation", "private", "sh", "-c",
      "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1,workdir=$2\" /etc || exit 77\n"
      "shift 2\nexec \"$@\"",
      "sh", upper.string(), work.string()};
  RunResult probe = RunGatewayUnder(packaged, {"--version"});
  if (probe.exit_code != 0) GTEST_SKIP() << "no private mount namespace with /etc overlaid: " << probe.err;

  const fs::path copy = dir.path() / "copy.db";
  const fs::path other = dir.path() / "other";
  fs::create_directory(other);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string shown;  // a part of standard output
  };
  const Case cases[] = {
      {{"add-account", "alice"}, "secret1\n", "added account alice"},
      {{"accounts"}, "", "alice\n"},
      {{"status"}, "", "data directory: " + data.string() + "\n"},
      {{"list"}, "", ""},
      {{"backup", copy.string()}, "", "backed up " + (data / "messages.db").string()},
      {{"status", "--data", other.string()}, "", "data directory: " + other.string() + "\n"},
      {{"remove-account", "alice"}, "", "removed account alice"},
  };
  // The store the backup copies, made by the gateway as its owner would.
  {
    GatewayProcess gateway(data);
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
  }
  for (const auto& entry : fs::directory_iterator(data)) chown(entry.path().c_str(), owner, owner);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = RunGatewayUnder(packaged, c.args, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
  struct stat st {};
  ASSERT_EQ(stat((data / "accounts").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);  // written as the directory's owner
  EXPECT_TRUE(fs::exists(copy));

  // The file is read as if named with --config: its mistakes are shown so.
  std::ofstream(conf, std::ios::app) << "colour = blue\n";
  RunResult bad = RunGatewayUnder(packaged, {"status"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("/etc/sorvane-gateway/gateway.conf:4: unknown key 'colour'"),
            std::string::npos) << bad.err;
  // Running the gateway does not read it: with no HOME to find its own data
  // directory in, it stops at once instead of serving the file's.
  std::vector<std::string> no_home = packaged;
  no_home.insert(no_home.end(), {"env", "-u", "HOME", "-u", "XDG_DATA_HOME"});
  RunResult serve = RunGatewayUnder(no_home, {"--listen", "127.0.0.1:0", "--simulate"}, "", 10s);
  EXPECT_EQ(serve.exit_code, 1);
  EXPECT_NE(serve.err.find("neither XDG_DATA_HOME nor HOME is set"), std::string::npos) << serve.err;
}

}  // namespace
}  // namespace srvtest
