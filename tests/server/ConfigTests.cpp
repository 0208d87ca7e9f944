// The configuration file's text and how its keys land on the settings: the
// parser and ApplyConfigText, with no process and no file.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Config.h"

namespace gw {
namespace {

struct ConfigCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: accepted; else a part of the message
};

const ConfigCase kCases[] = {
    {"Empty", "", nullptr},
    {"CommentsAndBlankLines", "# a comment\n\n   # indented comment\n\t\n", nullptr},
    {"KeysAsLongOptions", "listen = 127.0.0.1:8100\ndata=/var/lib/x\n  sync =  off  \n", nullptr},
    {"WindowsLineEnds", "listen = 127.0.0.1:8100\r\nsync = off\r\n", nullptr},
    {"NoFinalLineEnd", "listen = 127.0.0.1:8100", nullptr},
    {"LogMessagesNo", "log-messages = no\n", nullptr},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBFlisten = 127.0.0.1:8100\n", nullptr},
    {"Utf8ByteOrderMarkBeforeAComment", "\xEF\xBB\xBF# made in Notepad\r\nsync = off\r\n", nullptr},
    {"ByteOrderMarkOnlyAtTheStart", "sync = off\n\xEF\xBB\xBFlisten = 127.0.0.1:8100\n",
     "g.conf:2: '\xEF\xBB\xBFlisten' is no key"},
    {"UnknownKey", "listen = 127.0.0.1:8100\nverbose = yes\n", "g.conf:2: unknown key 'verbose'"},
    {"BadValue", "# x\nlisten = localhost:80\n", "g.conf:2: bad value for listen: 'localhost:80'"},
    {"EmptyValue", "data =\n", "g.conf:1: bad value for data: ''"},
    {"TrailingCommentIsPartOfTheValue", "sync = off # fast\n", "g.conf:1: bad value for sync"},
    {"LogMessagesNotYesOrNo", "log-messages = false\n", "g.conf:1: bad value for log-messages"},
    {"NoEqualsSign", "\n\nlisten 127.0.0.1:8000\n", "g.conf:3: expected \"key = value\""},
    {"EmptyKey", "= 127.0.0.1:8000\n", "g.conf:1: '' is no key"},
    {"KeyWithDashes", "--listen = 127.0.0.1:8000\n", "g.conf:1: '--listen' is no key"},
    {"KeyTwice", "sync = off\nlisten = 127.0.0.1:1\nsync = full\n", "g.conf:3: sync is given twice (also on line 1)"},
    {"SecretItself", "kannel-password = hunter2\n", "g.conf:1: kannel-password cannot be set here"},
    {"ConfigNamesConfig", "config = /etc/other.conf\n", "g.conf:1: a configuration file cannot"},
    {"ListFilterIsNoKey", "limit = 5\n", "g.conf:1: unknown key 'limit'"},
    {"ControlCharacterShown", "list\x01" "en 1\n", "g.conf:1: expected \"key = value\", found 'list\\x01en 1'"},
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigText : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigText, IsAcceptedOrRefusedWithFileAndLine) {
  CommandLine line;
  std::string error;
  bool ok = ApplyConfigText("/etc/g.conf", GetParam().text, line, error);
  if (!GetParam().error) {
    EXPECT_TRUE(ok) << error;
    return;
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  EXPECT_EQ(error.rfind("/etc/g.conf:", 0), 0u) << error;
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigText, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigKeys, LandOnTheSettingsOfTheirOptions) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ApplyConfigText("g.conf",
                              "listen = 0.0.0.0:8100\n"
                              "data = /var/lib/sorvane-gateway\n"
                              "max-connections = 900\n"
                              "log-messages = no\n"
                              "kannel = http://127.0.0.1:13013/cgi-bin/sendsms\n"
                              "kannel-user = office\n"
                              "kannel-password-file = /etc/sorvane-gateway/kannel-password\n"
                              "sender = Office #2\n"
                              "relay-window = 512\n",
                              line, error))
      << error;
  EXPECT_EQ(line.serve.address, "0.0.0.0");
  EXPECT_EQ(line.serve.port, 8100);
  EXPECT_EQ(line.data, "/var/lib/sorvane-gateway");
  EXPECT_EQ(line.serve.max_connections, 900);
  EXPECT_FALSE(line.log_messages);
  ASSERT_TRUE(line.serve.relay);
  EXPECT_EQ(line.serve.relay->kannel.user, "office");
  EXPECT_EQ(line.serve.relay->kannel.sender, "Office #2");
  EXPECT_EQ(line.serve.relay->password_file, "/etc/sorvane-gateway/kannel-password");
  EXPECT_EQ(line.serve.relay->window, 512);
  EXPECT_EQ(line.file_lines.at("--max-connections"), 3);
  EXPECT_EQ(line.settings.at("--listen"), "0.0.0.0:8100");
}

TEST(ConfigKeys, EveryOptionOfTheGatewayIsAKey) {
  // The options that take a value (--help lists them) all work as keys; a
  // new option needs no code of the file's.
  for (const char* text : {"deliver-after = 1", "slow-reply = 3", "idle-timeout = 9",
                           "store-wait = 1", "max-per-address = 4", "max-files = 100",
                           "outbox-buffer = 4096", "login-threads = 2", "login-queue = 8",
                           "login-deadline = 4", "login-backoff = 2"}) {
    CommandLine line;
    std::string error;
    EXPECT_TRUE(ApplyConfigText("g.conf", text, line, error)) << text << ": " << error;
  }
}

TEST(ConfigKeys, CommandLineWinsOverTheFile) {
  // The file's data directory, the command line's port.
  std::string conf = std::string(::testing::TempDir()) + "/sorvane-config-wins.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("listen = 127.0.0.1:8100\ndata = /srv/from-file\nsync = off\n", f);
  std::fclose(f);
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--listen", "127.0.0.1:8200", "--config", conf}, line, error))
      << error;
  EXPECT_EQ(line.serve.port, 8200);
  EXPECT_EQ(line.data, "/srv/from-file");
  EXPECT_EQ(line.serve.sync, Sync::kOff);
  EXPECT_EQ(line.settings.at("--listen"), "127.0.0.1:8200");
  EXPECT_EQ(line.file_lines.count("--listen"), 0u);  // not the file's any more
  EXPECT_EQ(line.file_lines.at("--data"), 2);
  std::remove(conf.c_str());
}

// Which command lines read the packaged configuration by themselves: only an
// administrator command run by root, naming neither a file nor a directory,
// with the packaged file in place.
TEST(PackagedConfig, IsReadByRootsAdministratorCommandsNamingNoData) {
  const std::string other = std::string(::testing::TempDir()) + "/sorvane-other.conf";
  std::fclose(std::fopen(other.c_str(), "w"));  // empty: no setting
  struct Case {
    std::vector<std::string> args;
    bool root, packaged, reads;
  };
  const Case cases[] = {
      {{"status"}, true, true, true},
      {{"list", "--limit", "3"}, true, true, true},
      {{"accounts"}, true, true, true},
      {{"add-account", "alice"}, true, true, true},
      {{"remove-account", "alice"}, true, true, true},
      {{"backup", "/tmp/copy.db"}, true, true, true},
      {{"status"}, false, true, false},                     // not root: the user's own data
      {{"status"}, true, false, false},                     // no package installed
      {{"status", "--data", "/srv/other"}, true, true, false},
      {{"status", "--config", other}, true, true, false},
      {{}, true, true, false},                              // running the gateway
      {{"--listen", "127.0.0.1:8100"}, true, true, false},
      {{"--help"}, true, true, false},
      {{"--version"}, true, true, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown + (c.root ? "(root" : "(user") + (c.packaged ? ", packaged)" : ")"));
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, line, error)) << error;
    EXPECT_EQ(ReadsPackagedConfig(line, c.root, c.packaged), c.reads);
  }
  std::remove(other.c_str());
}

}  // namespace
}  // namespace gw
