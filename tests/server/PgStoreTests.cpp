// The PostgreSQL store engine against a real PostgreSQL 15 cluster of the
// test binary's own (PgCluster.h), each test on a database of its own: the
// schema made once and versioned, also with two gateways starting at once;
// a store newer than the gateway refused; a URI holding a password refused
// without being echoed; transactions nested as savepoints.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PgCluster.h"
#include "store/StoreEngine.h"
#include "store/postgresql/Pg.h"
#include "store/postgresql/Schema.h"

namespace {

using namespace std::chrono_literals;

gw::Message SomeMessage(std::int64_t reference) {
  gw::Message m;
  m.reference = reference;
  m.account = "\xa4\xa4\xa4\xe5";  // CP950 bytes, not UTF-8
  m.number = "0912345678";
  m.text = std::string("\x00\xff\x5c", 3) + "text";
  m.option = 1;
  m.extra = std::string("\x00", 1);
  m.submitted_ms = 1700000000123;
  m.due_ms = 1700000002123;
  return m;
}

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster_.ok()) << cluster_.error();
    db_ = cluster_.FreshDatabase();
    ASSERT_FALSE(db_.empty());
    std::string error;
    engine_ = gw::PostgresStoreEngine(cluster_.Uri(db_), error);
    ASSERT_TRUE(engine_) << error;
  }

  std::unique_ptr<gw::pg::Connection> Connect() {
    std::string error;
    auto c = gw::pg::Connection::Open(cluster_.Uri(db_), std::chrono::steady_clock::now() + 10s,
                                      error);
    EXPECT_TRUE(c) << error;
    return c;
  }

  PgCluster& cluster_ = PgCluster::Shared();
  std::string db_;
  std::shared_ptr<const gw::StoreEngine> engine_;
};

TEST_F(PgStoreTest, WriterMakesTheSchemaOnceAndKeepsBytesAsGiven) {
  std::string error;
  auto writer = engine_->OpenWriter(gw::Sync::kFull, error);
  ASSERT_TRUE(writer) << error;
  const auto id = cluster_.Sql(db_, "SELECT store_id FROM schema_version");
  ASSERT_TRUE(id);
  ASSERT_TRUE(writer->Begin());
  ASSERT_TRUE(writer->Insert(SomeMessage(7)));
  ASSERT_TRUE(writer->Commit());
  writer.reset();

  // Opened again: the same store, its row kept, nothing made twice.
  writer = engine_->OpenWriter(gw::Sync::kFull, error);
  ASSERT_TRUE(writer) << error;
  EXPECT_EQ(cluster_.Sql(db_, "SELECT count(*) || ' ' || max(store_id) FROM schema_version"),
            "1 " + *id);
  auto reader = engine_->OpenReader(gw::Sync::kFull, error);
  ASSERT_TRUE(reader) << error;
  gw::Message found;
  const gw::Message m = SomeMessage(7);
  ASSERT_EQ(reader->Find(7, m.account, m.number, found), gw::Store::Found::kYes);
  EXPECT_EQ(found.account, m.account);
  EXPECT_EQ(found.text, m.text);
  EXPECT_EQ(found.extra, m.extra);
  EXPECT_EQ(found.submitted_ms, m.submitted_ms);
  EXPECT_EQ(reader->Find(7, "other", m.number, found), gw::Store::Found::kNo);
  EXPECT_EQ(cluster_.Sql(db_, "SELECT value FROM counters WHERE name = 'messages_accepted'"), "1");
  std::string problem;
  EXPECT_TRUE(reader->QuickCheck(problem)) << problem;
  EXPECT_EQ(reader->HighestReference(), 7);
}

// A batch's inserts go to the server together: all of them or, when one
// fails (a reference already stored), none, and the totals with them.
TEST_F(PgStoreTest, BatchIsStoredWholeOrNotAtAll) {
  std::string error;
  auto writer = engine_->OpenWriter(gw::Sync::kFull, error);
  ASSERT_TRUE(writer) << error;
  constexpr int kBatch = 600;  // more than one statement's rows
  ASSERT_TRUE(writer->Begin());
  for (int i = 1; i <= kBatch; ++i) ASSERT_TRUE(writer->Insert(SomeMessage(i)));
  ASSERT_TRUE(writer->Commit()) << writer->LastError();
  ASSERT_TRUE(writer->Begin());
  ASSERT_TRUE(writer->Insert(SomeMessage(kBatch + 1)));
  ASSERT_TRUE(writer->Insert(SomeMessage(5)));  // stored already
  EXPECT_FALSE(writer->Commit());
  writer->Rollback();
  ASSERT_TRUE(writer->Begin());
  ASSERT_TRUE(writer->Insert(SomeMessage(kBatch + 2)));
  ASSERT_TRUE(writer->Commit()) << writer->LastError();
  EXPECT_EQ(cluster_.Sql(db_, "SELECT count(*) || ' ' || max(reference) FROM messages"),
            std::to_string(kBatch + 1) + " " + std::to_string(kBatch + 2));
  EXPECT_EQ(cluster_.Sql(db_, "SELECT value FROM counters WHERE name = 'messages_accepted'"),
            std::to_string(kBatch + 1));
  EXPECT_EQ(cluster_.Sql(db_, "SELECT sum(accepted) FROM minutes"), std::to_string(kBatch + 1));
  std::vector<std::int64_t> visited;
  EXPECT_TRUE(writer->ForEach([&](const gw::Message& m) { visited.push_back(m.reference); }));
  ASSERT_EQ(visited.size(), static_cast<std::size_t>(kBatch + 1));
  EXPECT_EQ(visited.front(), 1);
  EXPECT_EQ(visited.back(), kBatch + 2);
}

TEST_F(PgStoreTest, ReaderFindsNoStoreInAnEmptyDatabase) {
  std::string error;
  EXPECT_FALSE(engine_->OpenReader(gw::Sync::kFull, error));
  EXPECT_NE(error.find("holds no message store"), std::string::npos) << error;
}

TEST_F(PgStoreTest, NewerSchemaIsRefused) {
  std::string error;
  ASSERT_TRUE(engine_->OpenWriter(gw::Sync::kFull, error)) << error;
  ASSERT_TRUE(cluster_.Sql(db_, "UPDATE schema_version SET version = version + 1"));
  EXPECT_FALSE(engine_->OpenWriter(gw::Sync::kFull, error));
  EXPECT_NE(error.find("newer than this gateway knows"), std::string::npos) << error;
  EXPECT_FALSE(engine_->OpenReader(gw::Sync::kFull, error));
  EXPECT_NE(error.find("newer than this gateway knows"), std::string::npos) << error;
}

// Gateways starting at once on an empty database: one makes the schema, the
// others wait for it and find it; none fails and there is one store.
TEST_F(PgStoreTest, GatewaysStartingAtOnceMakeOneSchema) {
  constexpr int kGateways = 6;
  std::atomic<int> opened{0}, made{0};
  std::vector<std::string> errors(kGateways);
  std::vector<std::thread> starts;
  for (int i = 0; i < kGateways; ++i) {
    starts.emplace_back([&, i] {
      std::string error;
      auto c = gw::pg::Connection::Open(cluster_.Uri(db_),
                                        std::chrono::steady_clock::now() + 30s, error);
      gw::pg::SchemaInfo info;
      if (c && gw::pg::PrepareSchema(*c, info, error)) {
        ++opened;
        made += info.made ? 1 : 0;
      }
      errors[static_cast<std::size_t>(i)] = error;
    });
  }
  for (auto& t : starts) t.join();
  EXPECT_EQ(opened, kGateways) << errors[0] << " / " << errors[1];
  EXPECT_EQ(made, 1);
  EXPECT_EQ(cluster_.Sql(db_, "SELECT count(*) FROM schema_version"), "1");
}

// A password in the URI is refused, and no message ever shows it.
TEST(PgStoreUri, PasswordInTheUriIsRefusedWithoutShowingIt) {
  struct Case {
    const char* uri;
    bool ok;
    const char* said;
  };
  const Case cases[] = {
      {"postgresql://gw@db.example:5433/sorvane", true, ""},
      {"postgres://db.example/sorvane?user=gw&passfile=/etc/pgpass", true, ""},
      {"postgresql://gw:s3cr3tword@db.example/sorvane", false, "password file"},
      {"postgresql://gw@db.example/sorvane?password=s3cr3tword", false, "password file"},
      {"postgresql://gw:s3cr3tword@db.example/%zzs3cr3tword", false, "not a PostgreSQL"},
      {"host=db.example password=s3cr3tword", false, "takes a PostgreSQL connection URI"},
      {"/var/lib/messages.db", false, "takes a PostgreSQL connection URI"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(gw::CheckStoreUri(c.uri, error), c.ok) << c.uri;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.uri << ": " << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    EXPECT_EQ(static_cast<bool>(gw::PostgresStoreEngine(c.uri, error)), c.ok) << c.uri;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
  }
  std::string error;
  auto engine = gw::PostgresStoreEngine("postgresql://gw@db.example:5433/sorvane?sslmode=require",
                                        error);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->Name(), "postgresql://gw@db.example:5433/sorvane");
}

// Begin inside a transaction nests as a savepoint: its Rollback undoes only
// its own work, its Commit leaves it to the outer one.
TEST_F(PgStoreTest, NestedTransactionsAreSavepoints) {
  auto c = Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Exec("CREATE TABLE t (x BIGINT PRIMARY KEY)"));
  const std::string insert = "INSERT INTO t VALUES ($1)";
  ASSERT_TRUE(c->Begin());
  ASSERT_TRUE(c->Run(insert, gw::pg::Params().Int(1)).ok());
  ASSERT_TRUE(c->Begin());
  ASSERT_TRUE(c->Run(insert, gw::pg::Params().Int(2)).ok());
  // A failing statement inside the savepoint: undone with it alone.
  EXPECT_FALSE(c->Run(insert, gw::pg::Params().Int(1)).ok());
  c->Rollback();
  ASSERT_TRUE(c->Begin());
  ASSERT_TRUE(c->Run(insert, gw::pg::Params().Int(3)).ok());
  ASSERT_TRUE(c->Commit());
  ASSERT_TRUE(c->Commit());
  EXPECT_FALSE(c->InTransaction());
  EXPECT_EQ(cluster_.Sql(db_, "SELECT string_agg(x::text, ',' ORDER BY x) FROM t"), "1,3");

  // A transaction a failure ended is not reported committed.
  ASSERT_TRUE(c->Begin());
  EXPECT_FALSE(c->Run(insert, gw::pg::Params().Int(3)).ok());
  EXPECT_FALSE(c->Commit());
  EXPECT_FALSE(c->InTransaction());
  ASSERT_TRUE(c->Run(insert, gw::pg::Params().Int(4)).ok());
}

// A statement waiting for a lock ends at the connection's deadline.
TEST_F(PgStoreTest, LockWaitEndsAtTheDeadline) {
  auto holder = Connect();
  auto waiter = Connect();
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(holder->Exec("CREATE TABLE t (x BIGINT)"));
  ASSERT_TRUE(holder->Begin());
  ASSERT_TRUE(holder->Exec("LOCK TABLE t"));
  const auto start = std::chrono::steady_clock::now();
  waiter->WaitUntil(start + 500ms);
  EXPECT_FALSE(waiter->Run("SELECT count(*) FROM t").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(waiter->LostConnection()) << waiter->LastError();
  holder->Rollback();
  waiter->WaitUntil(std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(waiter->Run("SELECT count(*) FROM t").ok()) << waiter->LastError();
}

// A server process that stops answering mid-connection (its backend
// stopped): the statement is given up shortly after the deadline, and the
// next one runs on a new connection.
TEST_F(PgStoreTest, StatementToAServerThatStoppedAnsweringEndsAtTheDeadline) {
  auto c = Connect();
  ASSERT_TRUE(c);
  gw::pg::Result pid = c->Run("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid.ok() && pid.Rows() == 1);
  const auto backend = static_cast<pid_t>(pid.Int(0, 0));
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  c->WaitUntil(start + 500ms);
  EXPECT_FALSE(c->Run("SELECT 1").ok());
  const auto took = std::chrono::steady_clock::now() - start;
  kill(backend, SIGCONT);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(c->LostConnection());
  EXPECT_NE(c->LastError().find("did not answer in time"), std::string::npos) << c->LastError();
  c->WaitUntil(std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(c->Run("SELECT 1").ok()) << c->LastError();
}

// A server that takes the connection and never answers (a listening socket
// nobody accepts from): opening gives up at the deadline, saying so.
TEST(PgConnection, ServerThatNeverAnswersIsGivenUpAtTheDeadline) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const std::string uri =
      "postgresql://gw@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/sorvane?sslmode=disable";
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_FALSE(gw::pg::Connection::Open(uri, start + 500ms, error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(error.find("no answer in time"), std::string::npos) << error;
  close(listener);
}

}  // namespace
