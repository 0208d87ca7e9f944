// What the running gateway writes about messages: with log-messages no, no
// line holds a message's text or number (the store still keeps it); under
// the journal each line carries its syslog priority.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "Smsbox.h"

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

TEST(LogMessages, KannelsRefusalIsLoggedWithoutTheRequestWhenNo) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "log-messages yes" : "log-messages no");
    TempDir dir;
    const fs::path password = dir.path() / "kannel-password";
    std::ofstream(password) << "kannel-pw-1\n";
    fs::permissions(password, fs::perms(0600));
    AddAccount(dir.path() / "data", "alice", "secret1");
    Smsbox smsbox("400 Bad Request\r\nContent-Length: 21\r\n\r\nSender not permitted.");
    GatewayProcess gateway(dir.path() / "data",
                           {"--kannel", smsbox.url(), "--kannel-user", "office",
                            "--kannel-password-file", password.string(), "--dlr-listen",
                            "127.0.0.1:0", "--log-messages", shown ? "yes" : "no"});
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    ASSERT_EQ(client.Ask(SubmitFrame("0912345678", "zebra")).status, 0);
    ASSERT_TRUE(smsbox.WaitFor("to=0912345678")) << smsbox.Requests();
    EXPECT_EQ(gateway.Stop(), 0);
    std::string logs = gateway.Output() + gateway.Errors();
    EXPECT_NE(logs.find("Kannel refused message 1: 400 Sender not permitted."), std::string::npos) << logs;
    EXPECT_EQ(logs.find("0912345678") != std::string::npos, shown) << logs;
    EXPECT_EQ(logs.find("zebra") != std::string::npos, shown) << logs;  // the text, in the URL
    EXPECT_EQ(logs.find("kannel-pw-1"), std::string::npos);
    // The report URL in the logged request holds no token.
    EXPECT_EQ(logs.find("%26token%3D-%26") != std::string::npos, shown) << logs;
  }
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `shell_args` after the gateway's path in /bin/sh with standard output
// and error appended to `log`, and JOURNAL_STREAM naming `log` (or, with
// `journal` false, another file), as systemd connects a service to the
// journal.
int RunUnderJournal(const fs::path& log, const std::string& shell_args, bool journal = true) {
  std::ofstream(log).flush();
  struct stat st {};
  if (stat((journal ? log : fs::path("/")).c_str(), &st) != 0) return -1;
  std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::string command = "exec >>'" + log.string() + "' 2>&1; export JOURNAL_STREAM=" + stream +
                        "; '" SORVANE_GATEWAY_EXE "' " + shell_args;
  return std::system(command.c_str());
}

// Every line in `text` must begin with one of the priorities given in
// `want` for its start ("sorvane-gateway: stopped" -> "<6>").
struct Expected {
  const char* line_part;
  const char* priority;
};

void ExpectPriorities(const std::string& text, std::initializer_list<Expected> want) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_GE(line.size(), 3u) << text;
    EXPECT_TRUE(line[0] == '<' && line[2] == '>' && line[1] >= '0' && line[1] <= '7')
        << "no priority: " << line;
  }
  for (const auto& w : want) {
    auto at = text.find(w.line_part);
    ASSERT_NE(at, std::string::npos) << w.line_part << "\n" << text;
    auto start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    EXPECT_EQ(text.substr(start, 3), w.priority) << text.substr(start, at - start) << w.line_part;
  }
}

// Kannel not set up (no password file yet): the relay mode starts anyway,
// and the journal hears what is missing as a warning.
TEST(Journal, KannelNotSetUpIsAWarning) {
  TempDir dir;
  const fs::path log = dir.path() / "journal";
  const fs::path missing = dir.path() / "kannel-password";
  RunUnderJournal(log, "--data '" + (dir.path() / "data").string() +
                           "' --listen 127.0.0.1:0 --kannel http://127.0.0.1:9/cgi-bin/sendsms "
                           "--kannel-user u --kannel-password-file '" + missing.string() +
                           "' --dlr-listen 127.0.0.1:0 & sleep 1; kill -TERM $!; wait $!");
  const std::string told =
      "sorvane-gateway: relay: Kannel is not set up: cannot read the Kannel password file " +
      missing.string();
  ExpectPriorities(ReadAll(log), {{told.c_str(), "<4>"},
                                  {"listening on 127.0.0.1:", "<6>"},
                                  {"sorvane-gateway: stopped", "<6>"}});
}

TEST(Journal, EachLineCarriesItsSyslogPriority) {
  TempDir dir;
  const fs::path log = dir.path() / "journal";
  // A start that fails: an error, <3> as sd-daemon's SD_ERR.
  RunUnderJournal(log, "--config '" + (dir.path() / "absent.conf").string() + "'");
  ExpectPriorities(ReadAll(log), {{"sorvane-gateway: cannot read the configuration file", "<3>"}});

  // A gateway run to its stop: a warning (<4>, SD_WARNING), the listening
  // line on standard output and the closing lines (<6>, SD_INFO).
  RunUnderJournal(log, "--data '" + (dir.path() / "data").string() +
                           "' --listen 127.0.0.1:0 --simulate & sleep 1; kill -TERM $!; wait $!");
  ExpectPriorities(ReadAll(log), {{"sorvane-gateway: no account yet", "<4>"},
                                  {"sorvane-gateway: simulation (--simulate): no message is sent", "<4>"},
                                  {"listening on 127.0.0.1:", "<6>"},
                                  {"sorvane-gateway: stopped", "<6>"}});

  // Not the journal: no prefix.
  RunUnderJournal(log, "--config '" + (dir.path() / "absent.conf").string() + "'", false);
  EXPECT_EQ(ReadAll(log).rfind("sorvane-gateway: cannot read the configuration file", 0), 0u)
      << ReadAll(log);
}

}  // namespace
}  // namespace srvtest
