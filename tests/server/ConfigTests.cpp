// The configuration file's text and how its keys land on the settings: the
// parser and ApplyConfigText, with no process and no file.
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Config.h"
#include "Usage.h"
#include "common/Protocol.h"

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
                              "relay-window = 512\n"
                              "relay-lease = 45\n",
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
  EXPECT_EQ(line.serve.relay->lease_seconds, 45);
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

// The gateway runs in the mode it is given, relay or simulation, never in a
// mode assumed: with neither (or both) it does not start, and the message
// names both choices. Flags stand alone on the command line; the file says
// yes or no. Test numbers keep their behaviour in simulation, and in relay
// mode only when asked for.
TEST(Mode, IsRelayOrSimulationAsGiven) {
  const std::string conf = std::string(::testing::TempDir()) + "/sorvane-mode.conf";
  const std::vector<std::string> kannel{"--kannel", "http://127.0.0.1:13013/cgi-bin/sendsms",
                                        "--kannel-user", "u", "--kannel-password-file", "/nonexistent"};
  auto with = [&kannel](std::vector<std::string> more) {
    more.insert(more.begin(), kannel.begin(), kannel.end());
    return more;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file;   // the --config file's text, when given
    const char* error;  // nullptr: it runs; else a part of the message
    bool simulate = false, test_numbers = false;
  };
  const Case cases[] = {
      {"Bare", {}, nullptr, "give --kannel URL (kannel = URL in gateway.conf) to relay messages "
                            "to Kannel, or --simulate (simulate = yes)"},
      {"Simulate", {"--simulate"}, nullptr, nullptr, true, true},
      {"SimulateYes", {"--simulate=yes"}, nullptr, nullptr, true, true},
      {"SimulateNo", {"--simulate=no"}, nullptr, "nothing to relay to"},
      {"Kannel", with({}), nullptr, nullptr, false, false},
      {"KannelWithTestNumbers", with({"--test-numbers"}), nullptr, nullptr, false, true},
      {"Both", with({"--simulate"}), nullptr, "--simulate and --kannel exclude each other"},
      {"TestNumbersAlone", {"--test-numbers"}, nullptr, "nothing to relay to"},
      {"FileSimulateYes", {"--config", conf}, "simulate = yes\n", nullptr, true, true},
      {"FileSimulateNo", {"--config", conf}, "simulate = no\n", "nothing to relay to"},
      {"FileSaysYesLineSaysNo", {"--config", conf, "--simulate=no"}, "simulate = yes\n",
       "nothing to relay to"},
      {"FileSimulateNotYesOrNo", {"--config", conf}, "simulate = true\n", "bad value for simulate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) {
      FILE* f = std::fopen(conf.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(c.file, f);
      std::fclose(f);
    }
    CommandLine line;
    std::string error;
    bool ok = ParseCommandLine(c.args, line, error) && CheckMode(line.serve, error);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(line.command, Command::kServe);
    EXPECT_EQ(line.serve.simulate, c.simulate);
    EXPECT_EQ(TestNumbersOn(line.serve), c.test_numbers);
  }
  // The administrator commands need no mode.
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"status"}, line, error)) << error;
  EXPECT_EQ(line.command, Command::kStatus);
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

// Each option of --help with the default it states: the word after
// "(default" or "default:" (or before "(default)"); "no" for a flag;
// nothing when it states none (the packaged file may show an example there).
std::map<std::string, std::optional<std::string>> HelpDefaults() {
  std::map<std::string, std::optional<std::string>> out;
  std::istringstream in(kUsage);
  std::string line, key, block;
  bool flag = false;
  auto finish = [&] {
    if (key.empty()) return;
    std::optional<std::string> value;
    auto d = block.find("(default");
    if (d == std::string::npos) d = block.find("default:");
    if (auto at = block.find(" (default)"); at != std::string::npos) {
      const auto word = block.rfind(' ', at - 1) + 1;
      value = block.substr(word, at - word);
    } else if (d != std::string::npos) {
      const auto start = block.find_first_not_of(": ", block.find("default", d) + 7);
      value = block.substr(start, block.find_first_of(",;) ", start) - start);
    } else if (flag) {
      value = "no";
    }
    out[key] = value;
    key.clear();
  };
  while (std::getline(in, line)) {
    if (line.starts_with("  --")) {
      finish();
      auto end = line.find(' ', 2);
      key = line.substr(4, end == std::string::npos ? std::string::npos : end - 4);
      std::string rest = end == std::string::npos ? "" : line.substr(end);
      // A flag's description follows its name; an option's metavar is in capitals.
      auto word = rest.find_first_not_of(' ');
      flag = word == std::string::npos ? false : !(rest[word] >= 'A' && rest[word] <= 'Z');
      block = rest;
    } else if (!key.empty() && line.starts_with(std::string(25, ' '))) {
      block += " " + line.substr(25);
    } else {
      finish();
    }
  }
  finish();
  return out;
}

// Every setting the packaged gateway.conf shows commented out is --help's
// default, so that switching it on changes nothing. Where --help states a
// rule rather than a value, the value it gives with the other defaults.
TEST(PackagedConfig, CommentedSettingsAreTheDefaults) {
  const std::map<std::string, std::optional<std::string>> kRules = {
      {"max-per-address", "64"},      // a quarter of --max-connections 256
      {"login-threads", std::nullopt},  // one per core: no one value
      {"max-files", std::nullopt},      // none: raised as connections need
  };
  auto help = HelpDefaults();
  ASSERT_EQ(help.at("login-queue"), "1024");
  ASSERT_EQ(help.at("sync"), "full");
  ASSERT_EQ(help.at("simulate"), "no");
  ASSERT_EQ(help.at("kannel"), std::nullopt);
  std::ifstream conf(SORVANE_PACKAGED_CONF);
  ASSERT_TRUE(conf) << SORVANE_PACKAGED_CONF;
  int compared = 0;
  for (std::string line; std::getline(conf, line);) {
    if (!line.starts_with("# ") || line.find(" = ") == std::string::npos) continue;
    const std::string key = line.substr(2, line.find(" = ") - 2);
    if (key.find(' ') != std::string::npos) continue;  // prose, not a setting
    const std::string value = line.substr(line.find(" = ") + 3);
    SCOPED_TRACE(line);
    ASSERT_TRUE(help.count(key)) << "no option --" << key << " in --help";
    auto wanted = kRules.count(key) ? kRules.at(key) : help.at(key);
    if (!wanted) continue;  // --help names no default: the file shows an example
    EXPECT_EQ(value, *wanted);
    ++compared;
  }
  EXPECT_GE(compared, 15);  // the parse of --help found them
}

}  // namespace
}  // namespace gw
