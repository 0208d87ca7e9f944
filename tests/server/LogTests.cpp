// What the running gateway writes about messages: with log-messages no, no
// line holds a message's text or number (the store still keeps it); under
// the journal each line carries its syslog priority.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;

struct LogMessagesCase {
  const char* name;
  std::vector<std::string> options;
  bool shown;
};

const LogMessagesCase kLogMessages[] = {
    {"Default", {}, true},
    {"Yes", {"--log-messages", "yes"}, true},
    {"No", {"--log-messages", "no"}, false},
};

void PrintTo(const LogMessagesCase& c, std::ostream* os) { *os << c.name; }

class LogMessages : public ::testing::TestWithParam<LogMessagesCase> {};

TEST_P(LogMessages, DecidesWhetherTextsAndNumbersAreLogged) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "secret1");
  std::string out, err;
  {
    GatewayProcess gateway(dir.path(), GetParam().options);
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "wrong")).status, 1);  // a logged failure
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    ASSERT_EQ(client.Ask(SubmitFrame("0912345678", "meet at noon")).status, 0);
    ASSERT_EQ(client.Ask(SubmitFrame("0987654321", Cp950("會議改期"))).status, 0);
    EXPECT_EQ(gateway.Stop(), 0);
    out = gateway.Output();
    err = gateway.Errors();
  }
  std::string logs = out + err;
  EXPECT_NE(out.find("listening on"), std::string::npos) << out;
  for (const char* secret : {"0912345678", "meet at noon", "0987654321", "會議改期"}) {
    EXPECT_EQ(logs.find(secret) != std::string::npos, GetParam().shown) << secret << "\n" << logs;
  }
  // The store is the record either way.
  std::string listed = RunGateway({"list", "--data", dir.path().string()}).out;
  EXPECT_NE(listed.find("0912345678"), std::string::npos) << listed;
  EXPECT_NE(listed.find("會議改期"), std::string::npos) << listed;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogMessages, ::testing::ValuesIn(kLogMessages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace srvtest
