// The data directory and the gateway's files: private to the user (0700 and
// 0600), an existing directory or store open to others tightened with a
// message, and a FIFO or directory in place of a store file refused at once.
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRefuseLimit = 10s;  // a refusal comes at once; a hang runs into this

unsigned Mode(const fs::path& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Starts the gateway on `data`, stores one message and stops it.
void StoreOneMessage(const fs::path& data, std::string* errors = nullptr) {
  GatewayProcess gateway(data);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_EQ(client.Ask(SubmitFrame("0912345678", "private")).status, 0);
  // The store's companions exist while it is open: check them now.
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_EQ(Mode(entry.path()), 0600u) << entry.path();
  }
  if (!errors) return;
  gateway.Stop();  // every log line is out once it has stopped
  *errors = gateway.Errors();
}

TEST(DataDir, NewDirectoryAndFilesArePrivate) {
  TempDir top;
  fs::path data = top.path() / "new" / "data";
  AddAccount(data, "alice", "secret1");
  StoreOneMessage(data);
  EXPECT_EQ(Mode(data), 0700u);
  for (const char* name : {"accounts", "messages.db", "messages.highest"}) {
    EXPECT_EQ(Mode(data / name), 0600u) << name;
  }
}

TEST(DataDir, OpenDirectoryAndStoreAreTightened) {
  TempDir data;
  AddAccount(data.path(), "alice", "secret1");
  StoreOneMessage(data.path());
  fs::permissions(data.path(), fs::perms(0755));
  fs::permissions(data.path() / "messages.db", fs::perms(0644));
  std::string errors;
  StoreOneMessage(data.path(), &errors);
  EXPECT_EQ(Mode(data.path()), 0700u);
  EXPECT_EQ(Mode(data.path() / "messages.db"), 0600u);
  EXPECT_NE(errors.find("was open to others"), std::string::npos) << errors;
}

struct NotAFile {
  const char* name;
  const char* file;
  bool fifo;  // else a directory
};

const NotAFile kNotFiles[] = {
    {"StoreFifo", "messages.db", true},
    {"LogFifo", "messages.db-wal", true},
    {"HighestFifo", "messages.highest", true},
    {"StoreDirectory", "messages.db", false},
};

void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

class NotAFileTest : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NotAFileTest, IsRefusedWithAMessage) {
  TempDir data;
  AddAccount(data.path(), "alice", "secret1");
  fs::path file = data.path() / GetParam().file;
  if (GetParam().fifo) {
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  } else {
    fs::create_directory(file);
  }
  RunResult r = RunGateway({"--data", data.path().string(), "--listen", "127.0.0.1:0", "--simulate"}, "",
                           kRefuseLimit);
  EXPECT_EQ(r.exit_code, 1) << "signalled (hung?): " << r.signalled;
  EXPECT_NE(r.err.find(GetParam().file), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, NotAFileTest, ::testing::ValuesIn(kNotFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace srvtest
