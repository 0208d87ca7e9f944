// The data directory and the gateway's files: private to the user (0700 and
// 0600), an existing store open to others tightened with a message, an
// existing directory left as it is (refused when others may write to it),
// and a FIFO or directory in place of a store file refused at once.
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
  // The directory, which the gateway did not make, keeps its mode: see
  // ExistingDirectoryKeepsItsMode.
  EXPECT_EQ(Mode(data.path()), 0755u);
  EXPECT_EQ(Mode(data.path() / "messages.db"), 0600u);
  EXPECT_NE(errors.find("was open to others"), std::string::npos) << errors;
}

// An existing directory given as the data directory (--data /tmp) is never
// changed: one that others may only read is used with a warning, one they
// may write to is refused, since they could put their own files (an
// accounts file) in the gateway's place.
TEST(DataDir, ExistingDirectoryKeepsItsMode) {
  struct Case {
    unsigned mode;
    bool used;
    const char* message;
  };
  const Case cases[] = {
      {0700, true, nullptr},
      {0755, true, "is open to others (mode 0755); its mode is left as it is"},
      {0750, true, "is open to others (mode 0750)"},
      {0775, false, "others may write to it (mode 0775)"},
      {0703, false, "others may write to it (mode 0703)"},
      {01777, false, "others may write to it (mode 1777); the data directory must be the gateway's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir data;
    fs::permissions(data.path(), fs::perms(c.mode));
    RunResult added = RunGateway({"add-account", "alice", "--data", data.path().string()}, "secret1\n");
    EXPECT_EQ(Mode(data.path()), c.mode);
    EXPECT_EQ(added.exit_code, c.used ? 0 : 1) << added.err;
    EXPECT_EQ(fs::exists(data.path() / "accounts"), c.used);
    if (c.message) {
      EXPECT_NE(added.err.find(c.message), std::string::npos) << added.err;
    }
    if (c.used) continue;
    // The gateway itself refuses it as well, at once.
    RunResult served = RunGateway(
        {"--data", data.path().string(), "--listen", "127.0.0.1:0", "--simulate"}, "", kRefuseLimit);
    EXPECT_EQ(served.exit_code, 1) << served.err;
    EXPECT_NE(served.err.find(c.message), std::string::npos) << served.err;
    EXPECT_EQ(Mode(data.path()), c.mode);
  }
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
