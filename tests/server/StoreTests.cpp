// The message store under faults: another process holding it locked, a
// damaged file, a store emptied, deleted or replaced while the gateway was
// stopped, and one deleted or replaced while it runs.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "store/StoreTestSeams.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNumber = "0912345678";
// A reply the gateway owes within its store wait comes within this.
constexpr auto kReplyBound = std::chrono::milliseconds(15s);
constexpr int kFilledSubmits = 60;  // enough for several pages of the store
constexpr std::size_t kPage = 4096;

fs::path StoreFile(const fs::path& data) { return data / "messages.db"; }

class StoreFaults : public ::testing::Test {
 protected:
  void SetUp() override { AddAccount(data_.path(), "alice", "secret1"); }

  // A logged-in connection (check connected() and the login in the test).
  static bool LogIn(RawClient& c) { return c.Ask(LoginFrame("alice", "secret1")).status == 0; }

  // Submits `count` messages; the highest reference, or 0 when one failed.
  long long Fill(int count, const std::string& text = "filler") {
    GatewayProcess gateway(data_.path(), {"--deliver-after", "3600"});
    if (!gateway.started()) return 0;
    RawClient client(gateway.port());
    if (!LogIn(client)) return 0;
    long long highest = 0;
    for (int i = 0; i < count; ++i) {
      Reply r = client.Ask(SubmitFrame(kNumber, text));
      if (r.status != 0) return 0;
      highest = std::max(highest, std::stoll(r.text));
    }
    return gateway.Stop() == 0 ? highest : 0;
  }

  TempDir data_;
};

// Another process's write transaction on the store, held until Release.
class WriteLock : public store_test::HeldLock {
 public:
  explicit WriteLock(const fs::path& file) : HeldLock(file, Kind::kWrite) {}
};

// While the store is locked, a submit waits (here for up to a minute), and
// meanwhile a login and a query on other connections are answered; the
// submit is stored once the lock goes.
TEST_F(StoreFaults, LockedStoreDoesNotHoldUpOtherClients) {
  GatewayProcess gateway(data_.path(), {"--deliver-after", "3600", "--store-wait", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient reader(gateway.port()), writer(gateway.port());
  ASSERT_TRUE(LogIn(reader));
  ASSERT_TRUE(LogIn(writer));
  Reply first = reader.Ask(SubmitFrame(kNumber, "before the lock"));
  ASSERT_EQ(first.status, 0);

  WriteLock lock(StoreFile(data_.path()));
  ASSERT_TRUE(lock.held());
  ASSERT_TRUE(writer.Send(SubmitFrame(kNumber, "while locked")));

  RawClient newcomer(gateway.port());
  EXPECT_TRUE(LogIn(newcomer));
  EXPECT_EQ(reader.Ask(QueryFrame(kNumber, first.text)).status, 1);
  Reply pending;
  EXPECT_EQ(writer.Receive(pending, 0ms), RawClient::Outcome::kTimeout)
      << "the submit was answered while the store was locked";

  lock.Release();
  ASSERT_EQ(writer.Receive(pending, kReplyBound), RawClient::Outcome::kReply);
  EXPECT_EQ(pending.status, 0);
  EXPECT_EQ(reader.Ask(QueryFrame(kNumber, pending.text)).status, 1);
}

// A reader that keeps one snapshot for long (a console's read, an open
// sqlite3 shell) keeps the log from starting over, and it grows; once the
// reader lets go, the next submits check it in and cut it back.
TEST_F(StoreFaults, TheLogShrinksOnceALongReaderLetsGo) {
  GatewayProcess gateway(data_.path(), {"--deliver-after", "3600"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(LogIn(client));
  ASSERT_EQ(client.Ask(SubmitFrame(kNumber, "first")).status, 0);
  const fs::path wal = StoreFile(data_.path()).string() + "-wal";
  store_test::HeldLock reader(StoreFile(data_.path()), store_test::HeldLock::Kind::kSnapshot);
  ASSERT_TRUE(reader.held());
  constexpr std::uintmax_t kGrown = 8u << 20;
  for (int i = 0; i < 5000 && fs::file_size(wal) < kGrown; ++i) {
    ASSERT_EQ(client.Ask(SubmitFrame(kNumber, std::string(150, 'x'))).status, 0);
  }
  const std::uintmax_t grown = fs::file_size(wal);
  ASSERT_GE(grown, kGrown) << "the reader held the log from starting over";
  reader.Release();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(client.Ask(SubmitFrame(kNumber, "after")).status, 0);
  EXPECT_LE(fs::file_size(wal), 4u << 20) << "still " << fs::file_size(wal) << " of " << grown << " bytes";
}

TEST_F(StoreFaults, SubmitThatCannotBeStoredInTimeGetsStatus4) {
  GatewayProcess gateway(data_.path(), {"--deliver-after", "3600", "--store-wait", "1"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(LogIn(client));
  ASSERT_EQ(client.Ask(SubmitFrame(kNumber, "before the lock")).status, 0);
  {
    WriteLock lock(StoreFile(data_.path()));
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(client.Send(SubmitFrame(kNumber, "while locked")));
    Reply r;
    ASSERT_EQ(client.Receive(r, kReplyBound), RawClient::Outcome::kReply);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.text, Cp950("系統錯誤，請稍後再試"));
  }
  EXPECT_EQ(client.Ask(SubmitFrame(kNumber, "after the lock")).status, 0);
  EXPECT_EQ(gateway.Output().find("while locked"), std::string::npos);
}

TEST_F(StoreFaults, DamagedStoreIsRefusedAtStart) {
  ASSERT_GT(Fill(kFilledSubmits, std::string(150, 'x')), 0);
  auto size = fs::file_size(StoreFile(data_.path()));
  ASSERT_GE(size, 4 * kPage);
  {
    // A page in the middle of the file overwritten with junk.
    std::fstream f(StoreFile(data_.path()), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((size / kPage / 2) * kPage));
    std::string junk(kPage, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  RunResult r = RunGateway({"--data", data_.path().string(), "--listen", "127.0.0.1:0", "--simulate"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("listening on"), std::string::npos);
}

// Whatever became of the store while the gateway was stopped, no reference
// handed out before is handed out again.
struct LostStore {
  const char* name;
  void (*apply)(const fs::path& data, const fs::path& other_store);
};

void RemoveCompanions(const fs::path& data) {
  fs::remove(data / "messages.db-wal");
  fs::remove(data / "messages.db-shm");
}

const LostStore kLostStores[] = {
    {"Emptied",
     [](const fs::path& data, const fs::path&) {
       fs::resize_file(StoreFile(data), 0);
       RemoveCompanions(data);
     }},
    {"Deleted",
     [](const fs::path& data, const fs::path&) {
       fs::remove(StoreFile(data));
       RemoveCompanions(data);
     }},
    {"ReplacedByAnOlderOne",
     [](const fs::path& data, const fs::path& other) {
       fs::copy_file(other, StoreFile(data), fs::copy_options::overwrite_existing);
       RemoveCompanions(data);
     }},
};

void PrintTo(const LostStore& c, std::ostream* os) { *os << c.name; }

class LostStoreTest : public StoreFaults, public ::testing::WithParamInterface<LostStore> {};

TEST_P(LostStoreTest, NeverHandsOutAReferenceAgain) {
  TempDir other;  // a store of its own, with one message: reference 1
  AddAccount(other.path(), "alice", "secret1");
  {
    GatewayProcess gateway(other.path());
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    ASSERT_TRUE(LogIn(client));
    ASSERT_EQ(client.Ask(SubmitFrame(kNumber, "elsewhere")).text, "1");
  }
  long long highest = Fill(5);
  ASSERT_GT(highest, 0);
  GetParam().apply(data_.path(), StoreFile(other.path()));

  GatewayProcess gateway(data_.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(LogIn(client));
  Reply r = client.Ask(SubmitFrame(kNumber, "after"));
  ASSERT_EQ(r.status, 0);
  EXPECT_GT(std::stoll(r.text), highest) << "reference reused";
}

INSTANTIATE_TEST_SUITE_P(Cases, LostStoreTest, ::testing::ValuesIn(kLostStores),
                         [](const auto& info) { return std::string(info.param.name); });

// A store deleted or replaced under the running gateway: submits get status 4
// (nothing is acknowledged into a file that is gone) and standard error says why.
struct MovedStore {
  const char* name;
  void (*apply)(const fs::path& data);
  const char* message;
};

const MovedStore kMovedStores[] = {
    {"Deleted", [](const fs::path& data) { fs::remove(StoreFile(data)); }, "was deleted"},
    {"LogDeleted", [](const fs::path& data) { fs::remove(data / "messages.db-wal"); },
     "messages.db-wal was deleted"},
    {"Replaced",
     [](const fs::path& data) {
       fs::copy_file(StoreFile(data), data / "copy.db");
       fs::rename(data / "copy.db", StoreFile(data));
     },
     "was replaced"},
};

void PrintTo(const MovedStore& c, std::ostream* os) { *os << c.name; }

class MovedStoreTest : public StoreFaults, public ::testing::WithParamInterface<MovedStore> {};

TEST_P(MovedStoreTest, StopsAcceptingMessages) {
  GatewayProcess gateway(data_.path(), {"--deliver-after", "3600"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(LogIn(client));
  Reply before = client.Ask(SubmitFrame(kNumber, "before"));
  ASSERT_EQ(before.status, 0);
  GetParam().apply(data_.path());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.Ask(SubmitFrame(kNumber, "after")).status, 4);
  EXPECT_TRUE(gateway.ErrorsShow(GetParam().message)) << gateway.Errors();
  EXPECT_EQ(client.Ask(QueryFrame(kNumber, before.text)).status, 1);  // still answered
}

// `list` opens and closes the store beside the running gateway; that moves
// nothing (its close must not take the log away from under the gateway).
TEST_F(StoreFaults, ListBesideTheGatewayChangesNothing) {
  GatewayProcess gateway(data_.path(), {"--deliver-after", "3600"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(LogIn(client));
  ASSERT_EQ(client.Ask(SubmitFrame(kNumber, "listed")).status, 0);
  RunResult listed = RunGateway({"list", "--data", data_.path().string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("listed"), std::string::npos) << listed.out;
  EXPECT_EQ(client.Ask(SubmitFrame(kNumber, "after the list")).status, 0) << gateway.Errors();
}

INSTANTIATE_TEST_SUITE_P(Cases, MovedStoreTest, ::testing::ValuesIn(kMovedStores),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace srvtest
