// The configuration file through the real binary: each mistake is one line
// naming the file (and the line), with a non-zero exit; the file's settings
// reach the gateway and the administrator commands.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;

// Replaces "{dir}" in `s` with `dir`.
std::string Fill(std::string s, const fs::path& dir) {
  for (auto at = s.find("{dir}"); at != std::string::npos; at = s.find("{dir}")) {
    s.replace(at, 5, dir.string());
  }
  return s;
}

struct BadConfig {
  const char* name;
  std::string text;        // the file's text; "{dir}" is the test's directory
  std::vector<std::string> args;  // after --config FILE
  int exit_code;
  std::string message;     // a part of the one error line; "{dir}" as above
};

const BadConfig kBadConfigs[] = {
    {"UnknownKey", "listen = 127.0.0.1:0\nverbose = yes\n", {}, 2,
     "{dir}/gateway.conf:2: unknown key 'verbose'"},
    {"BadValue", "\n# port\nlisten = 127.0.0.1:99999\n", {}, 2,
     "{dir}/gateway.conf:3: bad value for listen: '127.0.0.1:99999'"},
    {"NoKeyValueLine", "listen\n", {}, 2, "{dir}/gateway.conf:1: expected \"key = value\""},
    {"SecretInTheFile", "kannel-password = kannel-pw-1\n", {}, 2,
     "{dir}/gateway.conf:1: kannel-password cannot be set here"},
    {"MissingFile", "", {"--config", "{dir}/absent.conf"}, 2,
     "cannot read the configuration file {dir}/absent.conf: No such file or directory"},
    {"DirectoryAsFile", "", {"--config", "{dir}"}, 2, "the configuration file {dir} is no regular file"},
    {"BadKeyForAdministratorCommand", "data = {dir}/data\nsender = \n", {"list"}, 2,
     "{dir}/gateway.conf:2: bad value for sender: ''"},
    {"RelayIncomplete", "kannel = http://127.0.0.1:9/cgi-bin/sendsms\n", {}, 2,
     "--kannel needs --kannel-user NAME and --kannel-password-file FILE"},
    {"KannelPasswordFileReadableByOthers",
     "data = {dir}/data\nlisten = 127.0.0.1:0\nkannel = http://127.0.0.1:9/cgi-bin/sendsms\n"
     "kannel-user = u\nkannel-password-file = {dir}/open-pw\ndlr-listen = 127.0.0.1:0\n",
     {}, 1, "the Kannel password file {dir}/open-pw can be read or written by others"},
    // A database password never goes in the URI, nor is it echoed.
    {"StorePasswordInTheUri", "store = postgresql://gw:kannel-pw-1@db.example/sorvane\n", {}, 2,
     "{dir}/gateway.conf:1: store: the URI holds a password"},
    {"StorePasswordParameterForAdministratorCommand",
     "data = {dir}/data\nstore = postgresql://db.example/sorvane?password=kannel-pw-1\n", {"list"},
     2, "{dir}/gateway.conf:2: store: the URI holds a password"},
};

void PrintTo(const BadConfig& c, std::ostream* os) { *os << c.name; }

class ConfigFile : public ::testing::TestWithParam<BadConfig> {};

TEST_P(ConfigFile, IsRefusedInOneLine) {
  TempDir dir;
  const fs::path conf = dir.path() / "gateway.conf";
  std::ofstream(conf) << Fill(GetParam().text, dir.path());
  std::ofstream(dir.path() / "open-pw") << "kannel-pw-1\n";
  fs::permissions(dir.path() / "open-pw", fs::perms(0644));
  std::vector<std::string> args;
  bool named = false;
  for (const auto& a : GetParam().args) {
    named = named || a == "--config";
    args.push_back(Fill(a, dir.path()));
  }
  if (!named) args.insert(args.end(), {"--config", conf.string()});
  RunResult r = RunGateway(args);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exit_code, GetParam().exit_code);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line, nothing else
  EXPECT_EQ(r.err.rfind("sorvane-gateway: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(Fill(GetParam().message, dir.path())), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("kannel-pw-1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFile, ::testing::ValuesIn(kBadConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, AFifoAsTheKannelPasswordFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir.path() / "kannel-password";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path conf = dir.path() / "gateway.conf";
  std::ofstream(conf) << "data = " << (dir.path() / "data").string()
                      << "\nlisten = 127.0.0.1:0\nkannel = http://127.0.0.1:9/cgi-bin/sendsms\n"
                         "kannel-user = u\nkannel-password-file = "
                      << fifo.string() << "\ndlr-listen = 127.0.0.1:0\n";
  RunResult r = RunGateway({"--config", conf.string()}, "", std::chrono::seconds(10));
  EXPECT_FALSE(r.signalled) << "hung on the FIFO";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the Kannel password file " + fifo.string() + " is no regular file"),
            std::string::npos)
      << r.err;
}

TEST(ConfigFileSettings, ReachTheGatewayAndTheAdministratorCommands) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path conf = dir.path() / "gateway.conf";
  std::ofstream(conf) << "# the office's gateway\ndata = " << data.string()
                      << "\nlisten = 127.0.0.1:1\nsimulate = yes\ndeliver-after = 0\n";
  // add-account and accounts find the data directory in the file.
  RunResult added = RunGateway({"add-account", "alice", "--config", conf.string()}, "secret1\n");
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_TRUE(fs::exists(data / "accounts"));
  EXPECT_EQ(RunGateway({"accounts", "--config", conf.string()}).out, "alice\n");

  // The command line's --listen (port 0) wins over the file's port 1; the
  // file's deliver-after 0 holds.
  GatewayProcess gateway(data, {"--config", conf.string()});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  Reply submitted = client.Ask(SubmitFrame("0912345678", "hello"));
  ASSERT_EQ(submitted.status, 0);
  EXPECT_EQ(client.Ask(QueryFrame("0912345678", submitted.text)).status, 0);  // delivered at once
}

// Saved by an editor that starts UTF-8 with a byte-order mark (Notepad):
// read as the same file without it.
TEST(ConfigFileSettings, AByteOrderMarkAtTheStartIsSkipped) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path conf = dir.path() / "gateway.conf";
  std::ofstream(conf, std::ios::binary) << "\xEF\xBB\xBF" "data = " << data.string() << "\r\n";
  RunResult r = RunGateway({"status", "--config", conf.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("data directory: " + data.string() + "\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace srvtest
