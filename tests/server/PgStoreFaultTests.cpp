// The PostgreSQL store under faults while the gateway runs: another session
// holding the messages table locked (the submit is answered 4 within the
// store wait, a query on another connection meanwhile answered), and the
// database dropped and made anew under the gateway (no message is taken
// into a store that is not the one it opened); and gateways starting at
// once on an empty database, which make one store and share it.
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "StoreEngines.h"
#include "store/postgresql/Pg.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

const std::string kNumber = "0912345678";
constexpr auto kReplyBound = std::chrono::milliseconds(15s);
// A running gateway sees an account added to its store within its poll
// interval (2 s) and one read.
constexpr auto kAccountsBound = 3s;

class PgStoreFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster_.ok()) << cluster_.error();
    db_ = cluster_.FreshDatabase();
    ASSERT_FALSE(db_.empty());
  }
  // alice in the store, where every gateway on it reads her.
  void AddAlice() const { AddAccount(data_.path(), "alice", "secret1", Options({})); }

  std::vector<std::string> Options(std::vector<std::string> more) const {
    more.insert(more.end(), {"--deliver-after", "3600", "--store", cluster_.Uri(db_)});
    return more;
  }
  static bool LogIn(RawClient& c) { return c.Ask(LoginFrame("alice", "secret1")).status == 0; }

  PgCluster& cluster_ = PgCluster::Shared();
  std::string db_;
  TempDir data_;
};

TEST_F(PgStoreFaults, LockedTableGetsStatus4InTimeAndHoldsNoQueryUp) {
  AddAlice();
  GatewayProcess gateway(data_.path(), Options({"--store-wait", "1"}));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient writer(gateway.port()), reader(gateway.port());
  ASSERT_TRUE(LogIn(writer));
  ASSERT_TRUE(LogIn(reader));
  Reply first = writer.Ask(SubmitFrame(kNumber, "before the lock"));
  ASSERT_EQ(first.status, 0);
  {
    std::string error;
    auto holder = gw::pg::Connection::Open(cluster_.Uri(db_),
                                           std::chrono::steady_clock::now() + 10s, error);
    ASSERT_TRUE(holder) << error;
    ASSERT_TRUE(holder->Begin());
    // Inserts wait for it; reads do not.
    ASSERT_TRUE(holder->Exec("LOCK TABLE messages IN EXCLUSIVE MODE"));
    ASSERT_TRUE(writer.Send(SubmitFrame(kNumber, "while locked")));
    EXPECT_EQ(reader.Ask(QueryFrame(kNumber, first.text)).status, 1);
    Reply r;
    ASSERT_EQ(writer.Receive(r, kReplyBound), RawClient::Outcome::kReply);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.text, Cp950("系統錯誤，請稍後再試"));
    holder->Rollback();
  }
  EXPECT_EQ(writer.Ask(SubmitFrame(kNumber, "after the lock")).status, 0);
  EXPECT_EQ(gateway.Output().find("while locked"), std::string::npos);
  EXPECT_EQ(cluster_.Sql(db_, "SELECT count(*) FROM messages"), "2");
}

TEST_F(PgStoreFaults, DatabaseMadeAnewUnderTheGatewayTakesNoMessage) {
  AddAlice();
  GatewayProcess gateway(data_.path(), Options({"--store-wait", "2"}));
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(LogIn(client));
  ASSERT_EQ(client.Ask(SubmitFrame(kNumber, "into the first")).status, 0);
  ASSERT_TRUE(cluster_.Sql("postgres", "DROP DATABASE " + db_ + " WITH (FORCE)"));
  ASSERT_TRUE(cluster_.CreateDatabase(db_));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.Ask(SubmitFrame(kNumber, "into the second")).status, 4);
  }
  EXPECT_TRUE(gateway.ErrorsShow("holds no message store any more")) << gateway.Errors();
  EXPECT_EQ(cluster_.Sql(db_, "SELECT to_regclass('messages') IS NULL"), "t");
}

// Two gateways started at the same moment on an empty database: one makes
// the schema, both serve; their references never repeat, and each finds
// the messages the other took.
TEST_F(PgStoreFaults, GatewaysStartingAtOnceShareOneStore) {
  constexpr int kEach = 20;
  TempDir other;
  std::unique_ptr<GatewayProcess> first, second;
  std::thread a([&] { first = std::make_unique<GatewayProcess>(data_.path(), Options({})); });
  std::thread b([&] { second = std::make_unique<GatewayProcess>(other.path(), Options({})); });
  a.join();
  b.join();
  ASSERT_TRUE(first->started()) << first->Errors();
  ASSERT_TRUE(second->started()) << second->Errors();
  // Added once both run: each reads it from the store within its poll.
  AddAlice();
  std::this_thread::sleep_for(kAccountsBound);
  RawClient one(first->port()), two(second->port());
  ASSERT_TRUE(LogIn(one));
  ASSERT_TRUE(LogIn(two));
  std::set<std::string> references;
  std::vector<std::pair<RawClient*, std::string>> taken;  // by whom, which reference
  for (int i = 0; i < kEach; ++i) {
    for (RawClient* c : {&one, &two}) {
      Reply r = c->Ask(SubmitFrame(kNumber, "shared " + std::to_string(i)));
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(references.insert(r.text).second) << "reference " << r.text << " repeated";
      taken.emplace_back(c, r.text);
    }
  }
  for (const auto& [by, reference] : taken) {
    RawClient* other_gateway = by == &one ? &two : &one;
    EXPECT_EQ(other_gateway->Ask(QueryFrame(kNumber, reference)).status, 1) << reference;
  }
  EXPECT_EQ(cluster_.Sql(db_, "SELECT count(*) FROM schema_version"), "1");
}

}  // namespace
}  // namespace srvtest
