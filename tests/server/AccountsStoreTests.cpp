// The dialog's accounts and the console's operators on both store engines:
// the accounts commands as one table of cases run on each (the SQLite
// store's files stay in their form, byte for byte; a PostgreSQL store keeps
// them in its tables and writes no file), an operator's password changed as
// the console changes it, an account added with --store logging in at a
// gateway already running on that store; and copy-store moving an SQLite
// store with its messages, relay rows, history and accounts into an empty
// PostgreSQL store, which a gateway then serves as the old one did, and
// refusing a store that is not empty or a store a gateway still runs on.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "PgCluster.h"
#include "RawClient.h"
#include "StoreEngines.h"
#include "common/DataDir.h"
#include "login/OperatorAccounts.h"
#include "store/Replies.h"
#include "store/Store.h"
#include "store/StoreEngine.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A running gateway takes an account added to its store within the poll
// interval (2 s) and one read.
constexpr auto kAccountsBound = 3s;
const std::string kNumber = "0912345678";

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One accounts command and what it must answer.
struct Command {
  std::vector<std::string> args;
  std::string input;  // the password line
  int exit_code;
  std::string out;    // standard output, whole
  std::string err;    // a part of standard error
};

const Command kAccountCommands[] = {
    {{"accounts"}, "", 0, "", "no account yet"},
    {{"add-account", "alice"}, "secret1\n", 0, "added account alice\n", ""},
    {{"add-account", "王小明"}, "密碼\n", 0, "added account 王小明\n", ""},
    {{"add-account", "alice"}, "secret2\n", 0, "new password set for account alice\n", ""},
    {{"add-account", "bad name"}, "secret1\n", 1, "", "must not be empty"},
    {{"accounts"}, "", 0, "alice\n王小明\n", ""},
    {{"remove-account", "bob"}, "", 1, "", "no account bob"},
    {{"remove-account", "王小明"}, "", 0, "removed account 王小明\n", ""},
    {{"accounts"}, "", 0, "alice\n", ""},
    {{"add-operator", "--role", "viewer", "olga"}, "olga-password\n", 0,
     "added operator olga as viewer\n", ""},
    {{"add-operator", "otto"}, "otto-password\n", 0, "added operator otto\n", ""},
    {{"add-operator", "short"}, "1234\n", 1, "", "8 to 128 bytes"},
    // A new password keeps the viewer a viewer.
    {{"add-operator", "olga"}, "olga-again-1\n", 0, "new password set for operator olga\n", ""},
    {{"operators"}, "", 0, "olga\tviewer\notto\toperator\n", ""},
    {{"remove-operator", "nobody"}, "", 1, "", "no operator nobody"},
};

class AccountsOn : public ::testing::TestWithParam<Engine> {
 protected:
  AccountsOn() : store_(WithStoreOn(GetParam())) {}
  RunResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.end(), {"--data", dir_.path().string()});
    args.insert(args.end(), store_.begin(), store_.end());
    return RunGateway(args, input);
  }
  std::shared_ptr<const gw::StoreEngine> Engine() {
    std::string error;
    std::optional<std::string> uri;
    if (store_.size() == 2) uri = store_[1];
    auto engine = gw::ChooseStoreEngine(dir_.path(), uri, error);
    EXPECT_TRUE(engine) << error;
    return engine;
  }

  TempDir dir_;
  std::vector<std::string> store_;
};

TEST_P(AccountsOn, CommandsAddRemoveListAndKeepRoles) {
  for (const Command& c : kAccountCommands) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = Run(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  const std::string hash = R"(\$argon2id\$[^\t\n]+)";
  if (GetParam() == Engine::kSqlite) {
    // The files as every earlier gateway wrote and reads them.
    EXPECT_TRUE(std::regex_match(
        ReadFile(gw::AccountsFile(dir_.path())),
        std::regex("# sorvane-gateway accounts: name, tab, Argon2id hash\nalice\t" + hash + "\n")));
    EXPECT_TRUE(std::regex_match(
        ReadFile(gw::OperatorsFile(dir_.path())),
        std::regex("# sorvane-gateway accounts: name, tab, Argon2id hash\nolga\t" + hash +
                   "\tviewer\notto\t" + hash + "\n")));
  } else {
    EXPECT_FALSE(fs::exists(gw::AccountsFile(dir_.path())));
    EXPECT_FALSE(fs::exists(gw::OperatorsFile(dir_.path())));
  }
}

// The console's password change, on the list the gateway reads: the new
// password signs in, the old one no more, the role stays.
TEST_P(AccountsOn, OperatorsPasswordChangeKeepsTheRole) {
  ASSERT_EQ(Run({"add-operator", "--role", "viewer", "olga"}, "olga-password\n").exit_code, 0);
  auto engine = Engine();
  ASSERT_TRUE(engine);
  std::string error;
  auto source = engine->OpenLogins(gw::LoginList::kOperators, error);
  ASSERT_TRUE(source) << error;
  gw::OperatorAccounts operators(std::move(source));
  ASSERT_TRUE(operators.Check("olga", "olga-password"));
  ASSERT_TRUE(operators.SetPassword("olga", "a-new-password", error)) << error;
  EXPECT_TRUE(operators.Check("olga", "a-new-password"));
  EXPECT_FALSE(operators.Check("olga", "olga-password"));
  EXPECT_EQ(operators.RoleOf("olga"), gw::OperatorRole::kViewer);
  EXPECT_FALSE(operators.SetPassword("nobody", "a-new-password", error));
  EXPECT_NE(error.find("no operator nobody"), std::string::npos) << error;
  // What the command lists is what the console wrote.
  EXPECT_EQ(Run({"operators"}).out, "olga\tviewer\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountsOn, ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) { return std::string(EngineName(info.param)); });

// A login on a fresh connection: its status.
int LogIn(std::uint16_t port, const std::string& name, const std::string& password) {
  RawClient c(port);
  return c.Ask(LoginFrame(name, password)).status;
}

// Two processes: an account added and removed through the command at a
// gateway already running on the store is in force there within the bound.
TEST(AccountsInTheStore, AddedWithTheCommandLogsInAtARunningGateway) {
  const std::vector<std::string> store = WithStoreOn(Engine::kPostgres, {"--deliver-after", "0"});
  TempDir gateway_dir, command_dir;
  AddAccount(command_dir.path(), "first", "secret1", store);
  GatewayProcess gateway(gateway_dir.path(), store);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  EXPECT_EQ(LogIn(gateway.port(), "first", "secret1"), 0);
  // Added through another data directory's command: only the store is shared.
  AddAccount(command_dir.path(), "alice", "secret1", store);
  std::this_thread::sleep_for(kAccountsBound);
  RawClient alice(gateway.port());
  ASSERT_EQ(alice.Ask(LoginFrame("alice", "secret1")).status, 0);
  EXPECT_EQ(alice.Ask(SubmitFrame(kNumber, "hello")).status, 0);
  EXPECT_FALSE(fs::exists(gw::AccountsFile(gateway_dir.path())));

  RunResult removed = RunGateway({"remove-account", "alice", "--data", command_dir.path().string(),
                                  store[2], store[3]});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  std::this_thread::sleep_for(kAccountsBound);
  EXPECT_NE(LogIn(gateway.port(), "alice", "secret1"), 0);
  EXPECT_EQ(LogIn(gateway.port(), "first", "secret1"), 0);
}

gw::Message Made(std::int64_t reference, std::int64_t due_ms, bool undeliverable) {
  gw::Message m;
  m.reference = reference;
  m.account = "alice";
  m.number = kNumber;
  m.text = "copied " + std::to_string(reference);
  m.submitted_ms = due_ms - 1000;
  m.due_ms = due_ms;
  m.undeliverable = undeliverable;
  return m;
}

// An SQLite store as an office's gateway leaves it: messages delivered,
// undeliverable and in transit, relay rows with their attempts and a
// report, and a references file ahead of the store (reserved in a block).
void FillSqliteStore(const fs::path& dir, std::int64_t reserved) {
  std::string error;
  auto engine = gw::DefaultStoreEngine(dir);
  auto store = engine->OpenWriter(gw::Sync::kFull, error);
  ASSERT_TRUE(store) << error;
  auto relay = store->RelayTable(error);
  ASSERT_TRUE(relay) << error;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  ASSERT_TRUE(store->Begin());
  ASSERT_TRUE(store->Insert(Made(1, now - 60000, false)));
  ASSERT_TRUE(store->Insert(Made(2, now - 50000, true)));
  ASSERT_TRUE(store->Insert(Made(3, now + 3600000, false)));
  for (std::int64_t r : {1, 2, 3}) ASSERT_TRUE(relay->Enqueue(r, now - 40000));
  ASSERT_TRUE(store->Commit());
  std::vector<gw::DueMessage> due;
  ASSERT_TRUE(relay->Turn({}, now, 10, due));
  ASSERT_EQ(due.size(), 3u);
  std::vector<gw::AttemptResult> results{{1, gw::kannel::Verdict::kAccepted, "0: Accepted", 0},
                                         {2, gw::kannel::Verdict::kRefused, "3: refused", 0},
                                         {3, gw::kannel::Verdict::kRetry, "", now + 3600000}};
  ASSERT_TRUE(relay->Turn(results, now, 10, due));
  gw::RelayRow row;
  ASSERT_EQ(relay->Lookup(1, row), gw::RelayStore::Found::kYes);
  ASSERT_EQ(relay->ApplyReport({1, row.token_hex, gw::kannel::report::kDelivered, now / 1000}, now),
            gw::ReportOutcome::kStored);
  relay.reset();
  store.reset();
  std::ofstream(gw::HighestReferenceFile(dir)) << reserved << "\n";
}

// Stores `r` through `engine`'s writer, linked to the newest message sent
// to one of `numbers` (none: unlinked); its id and link set on return.
void TakeReply(const gw::StoreEngine& engine, gw::Reply& r,
               const std::vector<std::string>& numbers) {
  std::string error;
  auto store = engine.OpenWriter(gw::Sync::kFull, error);
  ASSERT_TRUE(store) << error;
  auto replies = store->ReplyTable(error);
  ASSERT_TRUE(replies) << error;
  ASSERT_TRUE(store->Begin());
  ASSERT_TRUE(replies->Add(r, numbers, r.received_ms - gw::kReplyLinkWindowMs))
      << replies->LastError();
  ASSERT_TRUE(store->Commit());
}

gw::Reply MadeReply(const std::string& sender, const std::string& text, gw::ReplyCoding coding) {
  gw::Reply r;
  r.sender = sender;
  r.receiver = "0223456789";
  r.received_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  r.text = text;
  r.coding = coding;
  return r;
}

// `list --replies` of the data directory's store (or of `store`), one line
// a reply, leaving out those from `left_out`.
std::vector<std::string> ListedReplies(const fs::path& dir, std::vector<std::string> store,
                                       const std::string& left_out) {
  std::vector<std::string> args{"list", "--replies", "--data", dir.string()};
  args.insert(args.end(), store.begin(), store.end());
  const RunResult r = RunGateway(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::stringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    if (line.find("from=" + left_out + " ") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::vector<Reply> QueryAll(std::uint16_t port, int count) {
  RawClient c(port);
  EXPECT_EQ(c.Ask(LoginFrame("alice", "secret1")).status, 0);
  std::vector<Reply> replies;
  for (int r = 1; r <= count; ++r) replies.push_back(c.Ask(QueryFrame(kNumber, std::to_string(r))));
  return replies;
}

class CopyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster_.ok()) << cluster_.error();
    db_ = cluster_.FreshDatabase();
    ASSERT_FALSE(db_.empty());
    AddAccount(dir_.path(), "alice", "secret1");
    ASSERT_EQ(RunGateway({"add-operator", "olga", "--data", dir_.path().string()},
                         "olga-password\n")
                  .exit_code,
              0);
    FillSqliteStore(dir_.path(), kReserved);
  }
  RunResult Copy() {
    return RunGateway({"copy-store", "--to", cluster_.Uri(db_), "--data", dir_.path().string()});
  }
  std::string Count(const std::string& table) {
    return cluster_.Sql(db_, "SELECT count(*) FROM " + table).value_or("?");
  }

  static constexpr std::int64_t kReserved = 5000;
  PgCluster& cluster_ = PgCluster::Shared();
  std::string db_;
  TempDir dir_;
};

TEST_F(CopyStore, MovesEverythingAndTheGatewayOnPostgresAnswersAsBefore) {
  // Replies: one answering a message, one answering none, one in Chinese,
  // one 8-bit with a zero byte (which a PostgreSQL text cannot hold).
  const std::string kZeroSender = "0955555555";
  auto sqlite_engine = gw::DefaultStoreEngine(dir_.path());
  gw::Reply linked = MadeReply(kNumber, "thanks", gw::ReplyCoding::kGsm);
  gw::Reply unlinked = MadeReply("0933333333", "who is this", gw::ReplyCoding::kGsm);
  gw::Reply chinese = MadeReply("+886911111111", "收到，謝謝", gw::ReplyCoding::kUcs2);
  gw::Reply zero = MadeReply(kZeroSender, std::string("a\0b", 3), gw::ReplyCoding::kEightBit);
  ASSERT_NO_FATAL_FAILURE(TakeReply(*sqlite_engine, linked, gw::ReplyNumbers(kNumber, "886")));
  ASSERT_NO_FATAL_FAILURE(TakeReply(*sqlite_engine, unlinked, {}));
  ASSERT_NO_FATAL_FAILURE(TakeReply(*sqlite_engine, chinese, {}));
  ASSERT_NO_FATAL_FAILURE(TakeReply(*sqlite_engine, zero, {}));
  ASSERT_NE(linked.reference, 0);
  const std::vector<std::string> replies_listed = ListedReplies(dir_.path(), {}, kZeroSender);
  ASSERT_EQ(replies_listed.size(), 3u);
  sqlite_engine.reset();

  const RunResult listed = RunGateway({"list", "--data", dir_.path().string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<Reply> before;
  {
    GatewayProcess sqlite(dir_.path());
    ASSERT_TRUE(sqlite.started()) << sqlite.Errors();
    before = QueryAll(sqlite.port(), 3);
  }
  const RunResult copied = Copy();
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_NE(copied.out.find("3 messages, 3 relay rows"), std::string::npos) << copied.out;
  for (const char* table : {"messages", "relay", "accounts", "operators"}) {
    EXPECT_NE(Count(table), "0") << table;
  }
  EXPECT_EQ(Count("attempts"), "3");
  EXPECT_EQ(Count("reports"), "1");
  // The planner has the copied tables' statistics (pg_stats fills at ANALYZE).
  EXPECT_EQ(cluster_.Sql(db_, "SELECT count(DISTINCT tablename) FROM pg_stats WHERE "
                              "tablename IN ('messages', 'relay', 'attempts', 'reports')"),
            "4");

  const std::vector<std::string> store{"--store", cluster_.Uri(db_)};
  RunResult listed_after =
      RunGateway({"list", "--data", dir_.path().string(), store[0], store[1]});
  ASSERT_EQ(listed_after.exit_code, 0) << listed_after.err;
  EXPECT_EQ(listed_after.out, listed.out);
  EXPECT_EQ(RunGateway({"operators", "--data", dir_.path().string(), store[0], store[1]}).out,
            "olga\toperator\n");

  // The replies with their ids and links, the zero byte as U+FFFD; a reply
  // taken after the copy numbered above them.
  EXPECT_NE(copied.out.find("4 replies"), std::string::npos) << copied.out;
  EXPECT_EQ(ListedReplies(dir_.path(), store, kZeroSender), replies_listed);
  EXPECT_EQ(cluster_.Sql(db_, "SELECT string_agg(id || ':' || reference, ',' ORDER BY id) "
                              "FROM replies"),
            std::to_string(linked.id) + ":" + std::to_string(linked.reference) + "," +
                std::to_string(unlinked.id) + ":0," + std::to_string(chinese.id) + ":0," +
                std::to_string(zero.id) + ":0");
  EXPECT_EQ(cluster_.Sql(db_, "SELECT text FROM replies WHERE sender = '" + kZeroSender + "'"),
            "a\xEF\xBF\xBD" "b");
  {
    std::string error;
    auto pg_engine = gw::PostgresStoreEngine(cluster_.Uri(db_), error);
    ASSERT_TRUE(pg_engine) << error;
    gw::Reply later = MadeReply("0944444444", "after the move", gw::ReplyCoding::kGsm);
    ASSERT_NO_FATAL_FAILURE(TakeReply(*pg_engine, later, {}));
    EXPECT_GT(later.id, zero.id);
  }

  TempDir other;
  GatewayProcess pg(other.path(), store);
  ASSERT_TRUE(pg.started()) << pg.Errors();
  const std::vector<Reply> after = QueryAll(pg.port(), 3);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].status, before[i].status) << i;
    EXPECT_EQ(after[i].text, before[i].text) << i;
  }
  // No reference handed out before comes again, the reserved ones neither.
  RawClient alice(pg.port());
  ASSERT_EQ(alice.Ask(LoginFrame("alice", "secret1")).status, 0);
  Reply next = alice.Ask(SubmitFrame(kNumber, "after the move"));
  ASSERT_EQ(next.status, 0);
  EXPECT_GT(std::stoll(next.text), kReserved);
}

TEST_F(CopyStore, RefusesAStoreNotEmptyAndChangesNothing) {
  ASSERT_EQ(Copy().exit_code, 0);
  const std::string messages = Count("messages"), audit = Count("audit");
  const std::string next = cluster_.Sql(db_, "SELECT last_value FROM message_references").value();
  RunResult again = Copy();
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("not empty (it holds messages"), std::string::npos) << again.err;
  EXPECT_EQ(Count("messages"), messages);
  EXPECT_EQ(Count("audit"), audit);
  EXPECT_EQ(cluster_.Sql(db_, "SELECT last_value FROM message_references").value(), next);

  // A store only accounts were added to is not empty either.
  const std::string other = cluster_.FreshDatabase();
  AddAccount(dir_.path(), "bob", "secret2", {"--store", cluster_.Uri(other)});
  RunResult into_accounts =
      RunGateway({"copy-store", "--to", cluster_.Uri(other), "--data", dir_.path().string()});
  EXPECT_EQ(into_accounts.exit_code, 1);
  EXPECT_NE(into_accounts.err.find("accounts"), std::string::npos) << into_accounts.err;
  EXPECT_EQ(cluster_.Sql(other, "SELECT count(*) FROM messages").value_or("?"), "0");

  // Nor one that took only a reply.
  const std::string replied = cluster_.FreshDatabase();
  {
    std::string error;
    auto engine = gw::PostgresStoreEngine(cluster_.Uri(replied), error);
    ASSERT_TRUE(engine) << error;
    gw::Reply r = MadeReply("0933333333", "hello", gw::ReplyCoding::kGsm);
    ASSERT_NO_FATAL_FAILURE(TakeReply(*engine, r, {}));
  }
  RunResult into_replies =
      RunGateway({"copy-store", "--to", cluster_.Uri(replied), "--data", dir_.path().string()});
  EXPECT_EQ(into_replies.exit_code, 1);
  EXPECT_NE(into_replies.err.find("not empty (it holds replies"), std::string::npos)
      << into_replies.err;
  EXPECT_EQ(cluster_.Sql(replied, "SELECT count(*) FROM messages").value_or("?"), "0");
}

TEST_F(CopyStore, RefusedWhileAGatewayRunsOnTheStore) {
  GatewayProcess running(dir_.path());
  ASSERT_TRUE(running.started()) << running.Errors();
  RunResult r = Copy();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("a gateway runs on this store"), std::string::npos) << r.err;
  EXPECT_EQ(cluster_.Sql(db_, "SELECT to_regclass('messages') IS NULL").value_or("?"), "t");
}

// While copy-store holds the data directory, no gateway starts on it.
TEST_F(CopyStore, GatewayDoesNotStartWhileTheStoreIsCopied) {
  {
    gw::RunLock copying(dir_.path(), gw::RunLock::Mode::kAlone);
    ASSERT_TRUE(copying.ok());
    GatewayProcess refused(dir_.path());
    EXPECT_FALSE(refused.started());
    EXPECT_NE(refused.Errors().find("copy-store is copying this store"), std::string::npos)
        << refused.Errors();
  }
  GatewayProcess after(dir_.path());
  EXPECT_TRUE(after.started()) << after.Errors();
}

}  // namespace
}  // namespace srvtest
