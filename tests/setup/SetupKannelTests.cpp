// setup-kannel through the real binary, under --root (a scratch copy of the
// files Debian's kannel and the gateway's package install): what it writes,
// with which owner and mode, what it keeps, that a second run changes
// nothing, and its refusals. Beside them the pure pieces: Kannel's value
// quoting, the line edits, and the reading of bearerbox's log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GatewayProcess.h"
#include "setup/Check.h"
#include "setup/KannelConf.h"
#include "setup/LineFiles.h"
#include "store/StoreTestSeams.h"

namespace {

namespace fs = std::filesystem;
namespace setup = gw::setup;
using srvtest::RunGateway;
using srvtest::RunResult;
using srvtest::TempDir;

// What Debian 12's kannel package installs.
constexpr const char* kDebianDefaults = "START_WAPBOX=1\n#START_SMSBOX=1\n";
// The exact bytes count: the first test compares the copy kept as kannel.conf.before-sorvane with
// this text.
constexpr const char* kDebianKannelConf =
    "#\n# Sample configuration file for Kannel bearerbox on Debian.\n#\n\n"
    "group = core\nadmin-port = 13000\nadmin-password = bar\n"
    "log-file = \"/var/log/kannel/bearerbox.log\"\n\n"
    "group = wapbox\nbearerbox-host = localhost\n";
// Its length is just what the PasswordTooLong case gives as the most SMPP 3.4 carries, so the
// successful runs also cover the longest password.
constexpr const char* kSmppPassword = "q\"7\\#x y";  // 8 bytes that need quoting

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison of texts, not as an error here.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that is flushed and closed at the end of its statement, before the
// mode is set. Setting the mode explicitly makes it independent of the umask the tests run under.
void WriteAll(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, mode);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. For a missing
// file the zeroed struct gives 0, which fails a check for 0600.
mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

// Inode and modification time: a file written anew has another inode.
std::string Identity(const fs::path& file) {
  struct stat st {};
  // A missing file has an identity too, so that a run which creates one shows as a change when two
  // maps of Identities are compared.
  if (stat(file.c_str(), &st) != 0) return "absent";
  return std::to_string(st.st_ino) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The line ends are dropped, and a final one makes no empty last element: "a\nb\n" and "a\nb" both
// give two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The files setup-kannel reads and writes, as a fresh server has them.
class SetupKannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // var/spool is made without a kannel directory in it, since the first test expects
    // setup-kannel to make that one itself.
    for (const char* dir : {"etc/kannel", "etc/default", "etc/sorvane-gateway", "var/spool",
                            "var/lib/sorvane-gateway", "var/log/kannel"}) {
      fs::create_directories(root() / dir);
    }
    // Both users are the test's own, so that it may run as anyone.
    std::string me = ":x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) +
                     "::/nonexistent:/usr/sbin/nologin\n";
    // With user and group 1000, the second line becomes
    // "kannel:x:1000:1000::/nonexistent:/usr/sbin/nologin", and the gateway's user gets the same
    // numbers.
    WriteAll(root() / "etc/passwd",
             "root:x:0:0::/root:/bin/sh\nkannel" + me + "sorvane-gateway" + me);
    WriteAll(root() / "etc/default/kannel", kDebianDefaults);
    WriteAll(root() / "etc/kannel/kannel.conf", kDebianKannelConf);
    // Taken from the source tree, so the tests follow the file as it is packaged. The text is kept
    // for the line-by-line comparison in the first test.
    packaged_conf_ = ReadAll(fs::path(SORVANE_SOURCE_DIR) / "packaging/gateway/gateway.conf");
    WriteAll(gateway_conf(), packaged_conf_);
    // The mode matters: PasswordFileOthersRead shows that a password file open to others is
    // refused. The line end is not part of the password, which is the file's first line.
    WriteAll(password_file(), std::string(kSmppPassword) + "\n", fs::perms(0600));
  }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path password_file() const { return dir_.path() / "smpp-password"; }
  fs::path gateway_conf() const { return root() / "etc/sorvane-gateway/gateway.conf"; }
  fs::path kannel_conf() const { return root() / "etc/kannel/kannel.conf"; }

  // Runs setup-kannel for a complete SMPP account, with `more` after it, and checks on each call
  // that the password is not printed. These are EXPECTs because gtest's ASSERT macros return
  // without a value and so cannot be used in a function that returns one.
  RunResult RunSetup(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        "setup-kannel",          "--root",      root().string(), "--smpp",
        "smpp.example.net:2775", "--system-id", "office1",       "--password-file",
        password_file().string()};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = RunGateway(args);
    EXPECT_EQ(r.out.find(kSmppPassword), std::string::npos) << "the SMPP password was shown";
    EXPECT_EQ(r.err.find(kSmppPassword), std::string::npos) << "the SMPP password was shown";
    return r;
  }

  // Each file setup-kannel makes or changes, by its path under the root.
  std::map<std::string, std::string> Identities() const {
    std::map<std::string, std::string> out;
    // The copies kept beside kannel.conf are not in this list, since their names vary; the tests
    // that care about them look in the directory.
    for (const char* file :
         {"etc/kannel/kannel.conf", "etc/default/kannel", "etc/sorvane-gateway/gateway.conf",
          "etc/sorvane-gateway/kannel-password", "etc/sorvane-gateway/kannel-status-password",
          "etc/sorvane-gateway/replies-secret", "var/spool/kannel/dlr.sqlite3"}) {
      out[file] = Identity(root() / file);
    }
    return out;
  }

  TempDir dir_;
  std::string packaged_conf_;
};

// The dlr table's columns, as SQLite has them.
std::string DlrColumns(const fs::path& db) { return store_test::TableColumns(db, "dlr"); }

// The generated passwords cannot be known beforehand, so the test reads them from the new
// kannel.conf and holds the gateway's files, the printed output and gateway.conf against them.
TEST_F(SetupKannel, WritesBothSidesFromTheProvidersSettingsAlone) {
  RunResult r = RunSetup({"--source-number", "0223456789"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // Kannel's configuration: the sample filled in, kannel's alone.
  const std::string kannel = ReadAll(kannel_conf());
  setup::KannelConf conf(kannel);
  EXPECT_EQ(ModeOf(kannel_conf()), 0600u);
  EXPECT_TRUE(kannel.starts_with("# Written by sorvane-gateway setup-kannel")) << kannel;
  EXPECT_FALSE(conf.HasPlaceholder()) << kannel;
  EXPECT_EQ(conf.Get("smsc", "host"), "smpp.example.net");
  EXPECT_EQ(conf.Get("smsc", "port"), "2775");
  EXPECT_EQ(conf.Get("smsc", "smsc-username"), "office1");
  // The password holds a quote, a backslash, a hash and a space, so this passes only if the
  // quoting done on writing and the reading by Get undo each other.
  EXPECT_EQ(conf.Get("smsc", "smsc-password"), kSmppPassword);
  EXPECT_EQ(conf.Get("smsc", "transceiver-mode"), "true");
  EXPECT_EQ(conf.Get("smsc", "msg-id-type"), std::nullopt)
      << "set though the provider said nothing";
  EXPECT_EQ(conf.Get("smsc", "throughput"), std::nullopt);
  EXPECT_EQ(conf.Get("core", "dlr-storage"), "sqlite3");
  // The file in place before is kept beside it.
  EXPECT_EQ(ReadAll(root() / "etc/kannel/kannel.conf.before-sorvane"), kDebianKannelConf);

  // The spool directory and the dlr table Kannel needs and does not make.
  EXPECT_EQ(ModeOf(root() / "var/spool/kannel"), 0700u);
  EXPECT_EQ(ModeOf(root() / "var/spool/kannel/dlr.sqlite3"), 0600u);
  // Names, types and order are compared as one string, in which a comma follows the last column
  // too.
  EXPECT_EQ(DlrColumns(root() / "var/spool/kannel/dlr.sqlite3"),
            "smsc TEXT,ts TEXT,destination TEXT,source TEXT,service TEXT,url TEXT,mask INTEGER,"
            "status INTEGER,boxc TEXT,");
  // Both lines of kDebianDefaults keep their place: the first gains its comment sign, the second
  // loses it.
  EXPECT_EQ(ReadAll(root() / "etc/default/kannel"), "#START_WAPBOX=1\nSTART_SMSBOX=1\n");

  // One sendsms password, the same on both sides; the status password too.
  const fs::path password = root() / "etc/sorvane-gateway/kannel-password";
  const fs::path status = root() / "etc/sorvane-gateway/kannel-status-password";
  EXPECT_EQ(ModeOf(password), 0600u);
  EXPECT_EQ(ModeOf(status), 0600u);
  // The file ends its password with a line end that the value in kannel.conf does not have, hence
  // the one added here.
  EXPECT_EQ(ReadAll(password), *conf.Get("sendsms-user", "password") + "\n");
  EXPECT_EQ(ReadAll(status), *conf.Get("core", "status-password") + "\n");
  EXPECT_GE(conf.Get("sendsms-user", "password")->size(), 20u);
  // gateway.conf names a file for the status password and none for the admin password, so one must
  // not give away the other.
  EXPECT_NE(conf.Get("core", "admin-password"), conf.Get("core", "status-password"));
  for (auto [group, key] : {std::pair{"core", "admin-password"}, {"core", "status-password"},
                            {"sendsms-user", "password"}}) {
    EXPECT_EQ(r.out.find(*conf.Get(group, key)), std::string::npos) << key << " was shown";
  }

  // gateway.conf: the relay keys in force, every other line as it was.
  std::map<std::string, std::string> wanted = {
      {"kannel", "http://127.0.0.1:13013/cgi-bin/sendsms"},
      {"kannel-user", *conf.Get("sendsms-user", "username")},
      {"kannel-password-file", "/etc/sorvane-gateway/kannel-password"},
      {"sender", "0223456789"},
      {"dlr-listen", "127.0.0.1:8001"},
      {"kannel-status", "http://127.0.0.1:13000/status.xml"},
      {"kannel-status-password-file", "/etc/sorvane-gateway/kannel-status-password"},
      {"replies-secret-file", "/etc/sorvane-gateway/replies-secret"},
  };
  // The paths in `wanted` have no root in front: setup-kannel writes under --root, but the
  // configuration names the files as the installed system will see them.
  const std::string written = ReadAll(gateway_conf());
  setup::GatewayConf result(written);
  for (const auto& [key, value] : wanted) EXPECT_EQ(result.Get(key), value) << key;
  auto before = Lines(packaged_conf_), after = Lines(written);
  // Equal counts mean that no key was appended: each found a line of the packaged file to take
  // over. It is an ASSERT because the loop below uses one index for both lists.
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    // "sender = 0223456789" gives "sender". A line without " = " gives itself as a whole, which is
    // no key of `wanted`, so a changed comment or blank line fails the check.
    auto key = after[i].substr(0, after[i].find(" = "));
    EXPECT_TRUE(wanted.count(key)) << "line " << i + 1 << " changed: " << after[i];
  }
  // SetUp wrote the file with 0644, and a rewrite has to carry that mode over, unlike the password
  // files, which must be 0600.
  EXPECT_EQ(ModeOf(gateway_conf()), 0644u);
}

// What phones send goes to the gateway's report port with a secret of its
// own, kept in a file of the service user's alone, and nothing goes back.
TEST_F(SetupKannel, HandsWhatPhonesSendToTheReportPortWithASecretOfItsOwn) {
  RunResult r = RunSetup();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  setup::KannelConf conf(ReadAll(kannel_conf()));
  const fs::path secret_file = root() / "etc/sorvane-gateway/replies-secret";
  EXPECT_EQ(ModeOf(secret_file), 0600u);
  std::string secret = ReadAll(secret_file);
  // Must hold before pop_back, which is undefined on an empty string; a text that ends with a line
  // end has at least that one character.
  ASSERT_TRUE(secret.ends_with('\n'));
  secret.pop_back();
  EXPECT_GE(secret.size(), 20u);
  EXPECT_NE(secret, *conf.Get("sendsms-user", "password"));
  EXPECT_EQ(r.out.find(secret), std::string::npos) << "the replies secret was shown";
  EXPECT_EQ(conf.Get("sms-service", "get-url"),
            "http://127.0.0.1:8001/reply?secret=" + secret +
                "&from=%p&to=%P&time=%T&coding=%c&charset=%C&text=%b");
  EXPECT_EQ(conf.Get("sms-service", "keyword"), "default");
  EXPECT_EQ(conf.Get("sms-service", "max-messages"), "0");
  EXPECT_EQ(conf.Get("sms-service", "omit-empty"), "true");

  // Where Kannel calls back elsewhere, the sms-service follows; the secret
  // stays the same.
  setup::GatewayConf gateway(ReadAll(gateway_conf()));
  gateway.Set("dlr-listen", "0.0.0.0:8101");
  // The address to listen on and the address Kannel calls now differ, and get-url must follow this
  // one. Its closing slash must not be doubled: the URL expected below has a single one before
  // "reply".
  gateway.Set("dlr-url-base", "http://192.0.2.10:8101/");
  WriteAll(gateway_conf(), gateway.Text());
  RunResult moved = RunSetup();
  ASSERT_EQ(moved.exit_code, 0) << moved.out << moved.err;
  setup::KannelConf again(ReadAll(kannel_conf()));
  EXPECT_EQ(again.Get("sms-service", "get-url"),
            "http://192.0.2.10:8101/reply?secret=" + secret +
                "&from=%p&to=%P&time=%T&coding=%c&charset=%C&text=%b");
}

// Three runs on one root: the first writes everything, the second must write nothing, and the
// third may replace kannel.conf alone. The passwords are generated, so a run that made new ones
// instead of reading the old would fail here.
TEST_F(SetupKannel, SecondRunChangesNothingAndAChangeOnlyWhatDiffers) {
  ASSERT_EQ(RunSetup().exit_code, 0);
  const auto first = Identities();
  // Read now because the run with --throughput replaces the file; the old passwords and the kept
  // copy are compared with this text.
  const std::string kannel = ReadAll(kannel_conf());

  RunResult again = RunSetup();
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("nothing to change"), std::string::npos) << again.out;
  EXPECT_EQ(Identities(), first) << "a file was written again";

  // Another throughput: Kannel's file alone, its passwords kept, the one
  // before kept under another name.
  RunResult changed = RunSetup({"--throughput", "5"});
  EXPECT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  // Not const, as now[file] below may insert. A path missing from the map would give an empty
  // string, which no identity equals.
  auto now = Identities();
  for (const auto& [file, identity] : first) {
    if (file == "etc/kannel/kannel.conf") {
      EXPECT_NE(identity, now[file]);
    } else {
      EXPECT_EQ(identity, now[file]) << file << " was written again";
    }
  }
  setup::KannelConf old_conf(kannel), new_conf(ReadAll(kannel_conf()));
  EXPECT_EQ(new_conf.Get("smsc", "throughput"), "5");
  for (const char* key : {"admin-password", "status-password"}) {
    EXPECT_EQ(new_conf.Get("core", key), old_conf.Get("core", key)) << key;
  }
  EXPECT_EQ(new_conf.Get("sendsms-user", "password"), old_conf.Get("sendsms-user", "password"));
  // Ends at 1: the first run's copy is named kannel.conf.before-sorvane without a further dot and
  // does not match the prefix, the second run replaced nothing, and the third kept the file it
  // replaced.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(root() / "etc/kannel")) {
    kept += entry.path().filename().string().starts_with("kannel.conf.before-sorvane.");
    if (entry.path().filename().string().starts_with("kannel.conf.before-sorvane.")) {
      EXPECT_EQ(ReadAll(entry.path()), kannel);
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(SetupKannel, KeepsTheAdministratorsLinesAndPendingReceipts) {
  // An administrator's own lines, a password file of their own naming and
  // the sendsms user they chose: all kept; the simulation, which excludes
  // the relay, turned off.
  std::string conf =
      "# our office\nlisten = 0.0.0.0:8000\ndata = /var/lib/sorvane-gateway\n"
      "simulate = yes\n"
      "kannel-user = office\nkannel-password-file = /etc/sorvane-gateway/k-pw\n"
      "# the end, with no line end";
  // Takes the place of the packaged file, so the relay's keys no longer have a commented line
  // waiting for them. There is no kannel-status key either, which is why no status password file
  // is expected below.
  WriteAll(gateway_conf(), conf);
  // At 19 characters this is shorter than the 20 a generated password must have, yet it has to be
  // taken as it is.
  WriteAll(root() / "etc/sorvane-gateway/k-pw", "OldSendsmsPassword1\n", fs::perms(0600));
  ASSERT_EQ(RunSetup().exit_code, 0);
  // Shows the three ways a key is handled: simulate is changed on its own line, the two
  // kannel-user and kannel-password-file lines stay, and keys found nowhere go to the end, after
  // the unfinished last line has been given its line end. No sender appears, since no
  // --source-number was passed.
  EXPECT_EQ(
      ReadAll(gateway_conf()),
      "# our office\nlisten = 0.0.0.0:8000\ndata = /var/lib/sorvane-gateway\n"
      "simulate = no\nkannel-user = office\nkannel-password-file = /etc/sorvane-gateway/k-pw\n"
      "# the end, with no line end\nkannel = http://127.0.0.1:13013/cgi-bin/sendsms\n"
      "dlr-listen = 127.0.0.1:8001\nreplies-secret-file = /etc/sorvane-gateway/replies-secret\n");
  setup::KannelConf kannel(ReadAll(kannel_conf()));
  EXPECT_EQ(kannel.Get("sendsms-user", "username"), "office");
  // The password travels from the administrator's file to Kannel's side, without the line end, so
  // that both sides agree.
  EXPECT_EQ(kannel.Get("sendsms-user", "password"), "OldSendsmsPassword1");
  EXPECT_FALSE(fs::exists(root() / "etc/sorvane-gateway/kannel-status-password"))
      << "written though the console is off";

  // A receipt Kannel waits for survives a second run.
  const fs::path db = root() / "var/spool/kannel/dlr.sqlite3";
  // The first run made the table. A second run that created the database anew would lose this row
  // and bring the count below to 0.
  ASSERT_TRUE(store_test::AddTextRow(db, "dlr", {{"smsc", "provider"}, {"ts", "8"}}));
  ASSERT_EQ(RunSetup().exit_code, 0);
  EXPECT_EQ(store_test::CountRows(db, "dlr"), 1);
}

TEST_F(SetupKannel, TheProvidersOtherSettingsAndAModem) {
  ASSERT_EQ(RunSetup({"--system-type", "SMPP", "--throughput", "20", "--msg-id-type", "0x02",
                   "--transmitter-receiver", "2776"})
                .exit_code,
            0);
  const std::string text = ReadAll(kannel_conf());
  setup::KannelConf conf(text);
  EXPECT_EQ(conf.Get("smsc", "system-type"), "SMPP");
  EXPECT_EQ(conf.Get("smsc", "throughput"), "20");
  EXPECT_EQ(conf.Get("smsc", "msg-id-type"), "0x02");
  // Two binds: this Kannel wants a transmitter's group and a receiver's,
  // of the same smsc-id.
  EXPECT_EQ(conf.Get("smsc", "transceiver-mode"), "false");
  EXPECT_EQ(conf.Get("smsc", "port"), "2775");
  auto receiver = text.find("receive-port = 2776");
  ASSERT_NE(receiver, std::string::npos) << text;
  // Get answers from the first smsc group, as port 2775 above shows, so the receiver's group is
  // parsed from a text of its own. rfind goes back from the receive-port line to the nearest
  // "group = smsc", which starts the group that line belongs to.
  setup::KannelConf second(text.substr(text.rfind("group = smsc", receiver)));
  EXPECT_EQ(second.Get("smsc", "port"), "0");
  EXPECT_EQ(second.Get("smsc", "smsc-id"), conf.Get("smsc", "smsc-id"));
  EXPECT_EQ(second.Get("smsc", "smsc-password"), kSmppPassword);

  // Calls RunGateway directly, because RunSetup passes --smpp, which is refused together with
  // --modem. The root still holds the SMPP configuration of the run above, so this also covers the
  // change from one kind to the other.
  RunResult modem = RunGateway({"setup-kannel", "--root", root().string(), "--modem",
                                "/dev/ttyUSB7", "--source-number", "Office"});
  ASSERT_EQ(modem.exit_code, 0) << modem.out << modem.err;
  setup::KannelConf at(ReadAll(kannel_conf()));
  EXPECT_EQ(at.Get("smsc", "smsc"), "at");
  EXPECT_EQ(at.Get("smsc", "device"), "/dev/ttyUSB7");
  EXPECT_FALSE(at.HasPlaceholder());
  // The line ends on both sides make this match a whole line in force; "# sender = Office" would
  // not do.
  EXPECT_NE(ReadAll(gateway_conf()).find("\nsender = Office\n"), std::string::npos);
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // after setup-kannel --root ROOT; {pw} is a password file
  // In the table below it is 2 where the options are at fault, and 1 where a password file or the
  // missing package is.
  int exit_code;
  // A part of what standard error must hold, not the whole line.
  std::string message;
};

// gtest finds this by argument-dependent lookup and shows a failing case by its name instead of
// dumping the struct's bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class SetupKannelRefuses : public SetupKannel, public ::testing::WithParamInterface<Refusal> {};

// Each case gets a new fixture and with it a fresh root, so NoKannelPackage can remove a file
// without touching the other cases.
TEST_P(SetupKannelRefuses, InOneClearLineChangingNothing) {
  WriteAll(dir_.path() / "open", "secret1\n", fs::perms(0644));
  // Nine bytes, one over the limit, in a private file, so that length is all there is to refuse.
  // No file named "absent" is made, which is what PasswordFileMissing relies on.
  WriteAll(dir_.path() / "long", "123456789\n", fs::perms(0600));
  WriteAll(dir_.path() / "empty", "\n", fs::perms(0600));
  const auto before = Identities();
  std::vector<std::string> args = {"setup-kannel", "--root", root().string()};
  for (std::string a : GetParam().args) {
    // "{long}" has 6 characters, so substr(1, 4) gives "long", which becomes the path of that file
    // in the scratch directory. The table cannot hold the path itself, as the directory exists
    // only while the test runs.
    if (a.starts_with("{")) a = (dir_.path() / a.substr(1, a.size() - 2)).string();
    args.push_back(a);
  }
  // Done after `before` was taken, so the identities differ by this removal alone; that is why the
  // comparison at the end leaves this case out.
  if (std::string(GetParam().name) == "NoKannelPackage") fs::remove(root() / "etc/default/kannel");
  RunResult r = RunGateway(args);
  EXPECT_EQ(r.exit_code, GetParam().exit_code);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // Exactly one line end: the refusal is a single finished line, with no usage text or second
  // message after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // "secret1" is what the file behind {open} holds, so a refusal that quotes the password would
  // fail here.
  EXPECT_EQ(r.err.find("secret1"), std::string::npos);
  if (std::string(GetParam().name) != "NoKannelPackage") {
    EXPECT_EQ(Identities(), before);
  }
}

// Ends with the option that takes the file, so that Smpp can put the file's name right after it
// and further options behind that.
const std::vector<std::string> kSmpp = {"--smpp", "smpp.example.net:2775", "--system-id", "o1",
                                        "--password-file"};
std::vector<std::string> Smpp(const std::string& file, std::vector<std::string> more = {}) {
  std::vector<std::string> args = kSmpp;
  args.push_back(file);
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Some cases have a second fault on purpose or by need, and so fix the order of the checks.
// BadMsgIdType passes {open}, which alone is refused with exit code 1, yet expects 2: the options
// are judged before the file. BadHostPort lacks a password file, yet the bad value is what gets
// reported. NoKannelPackage passes {long} and must still hear of the package, which is therefore
// looked for before the password is judged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupKannelRefuses,
    ::testing::Values(
        Refusal{"NeitherSmppNorModem", {}, 2, "needs the provider's --smpp HOST:PORT"},
        Refusal{"SmppWithoutAccount",
                {"--smpp", "a.example:2775"},
                2,
                "--smpp needs --system-id ID and --password-file FILE"},
        Refusal{"BothSmppAndModem", Smpp("{open}", {"--modem", "/dev/ttyUSB0"}), 2,
                "needs the provider's --smpp"},
        Refusal{"ModemWithSystemId",
                {"--modem", "/dev/ttyUSB0", "--system-id", "x"},
                2,
                "--system-id is a setting of an SMPP account, not of --modem"},
        Refusal{"BadHostPort",
                {"--smpp", "a.example", "--system-id", "x"},
                2,
                "bad value for --smpp: 'a.example'"},
        Refusal{"BadMsgIdType", Smpp("{open}", {"--msg-id-type", "4"}), 2,
                "bad value for --msg-id-type: '4' (0 to 3"},
        Refusal{"SenderTooLong", Smpp("{open}", {"--source-number", "OurOfficeName"}), 2,
                "bad value for --source-number"},
        Refusal{"UnknownOption", Smpp("{open}", {"--pasword", "x"}), 2,
                "unknown option '--pasword'"},
        Refusal{"PasswordFileOthersRead", Smpp("{open}"), 1, "make it private first: chmod 600"},
        Refusal{"PasswordTooLong", Smpp("{long}"), 1,
                "is 9 bytes long, but SMPP 3.4 carries at most 8"},
        Refusal{"PasswordEmpty", Smpp("{empty}"), 1, "its first line, the password, is empty"},
        Refusal{"PasswordFileMissing", Smpp("{absent}"), 1, "does not exist"},
        Refusal{"NoKannelPackage", Smpp("{long}"), 1, "Debian's kannel package is not installed"}));

// Run by another user than root, without --root: refused before anything
// (as root, the test runs it as nobody).
TEST(SetupKannelUser, OnlyRootMayRunItOnTheSystem) {
  std::vector<std::string> args = {"setup-kannel", "--modem", "/dev/ttyUSB0"};
  RunResult r;
  if (geteuid() == 0) {
    TempDir dir;
    // The shell opens the err file while still root, before setpriv drops to user 65534, so the
    // file can be written although the scratch directory belongs to root.
    std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                          std::string(SORVANE_GATEWAY_EXE) +
                          " setup-kannel --modem /dev/ttyUSB0 2>" + (dir.path() / "err").string();
    int status = std::system(command.c_str());
    // std::system gives a wait status, from which an exit code can be taken only after a normal
    // exit. The -1 for other endings cannot be mistaken for the 1 expected below.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadAll(dir.path() / "err");
  } else {
    r = RunGateway(args);
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("run it as root"), std::string::npos) << r.err;
}

// The round trip alone would pass if both functions shared the same mistake, so the two checks
// after the loop fix how given texts are read.
TEST(KannelValue, QuotesAsKannelReadsThem) {
  for (std::string value : {"plain", "", "a b", "q\"uote", "back\\slash", "\\\"", "#hash"}) {
    EXPECT_EQ(setup::UnquoteValue(setup::QuoteValue(value)), value) << value;
  }
  // Kannel keeps a backslash before any other character.
  EXPECT_EQ(setup::UnquoteValue("\"a\\nb\""), "a\\nb");
  // A value that does not begin with a quote is taken as it stands, with the quotes inside it.
  EXPECT_EQ(setup::UnquoteValue("bare \"x\""), "bare \"x\"");
}

TEST(LineFiles, TurnBoxesOnAndOffAsDebiansInitScriptReadsThem) {
  struct Case {
    const char* before;
    const char* after;
  };
  // The cases in turn: both boxes switched in place; a box that is already on, with "yes" left as
  // it is; an empty value, which counts as off and becomes 1; an empty file, which gains the line;
  // and a box set twice, where both lines are commented out and the missing last line end is added
  // before the new line.
  for (Case c : {Case{"START_WAPBOX=1\n#START_SMSBOX=1\n", "#START_WAPBOX=1\nSTART_SMSBOX=1\n"},
                 Case{"# comment\nSTART_SMSBOX=yes\n", "# comment\nSTART_SMSBOX=yes\n"},
                 Case{"START_SMSBOX=\n", "START_SMSBOX=1\n"}, Case{"", "START_SMSBOX=1\n"},
                 Case{"START_WAPBOX=1\nSTART_WAPBOX=1",
                      "#START_WAPBOX=1\n#START_WAPBOX=1\nSTART_SMSBOX=1\n"}}) {
    setup::ShellDefaults d(c.before);
    d.TurnOn("START_SMSBOX");
    d.TurnOff("START_WAPBOX");
    EXPECT_EQ(d.Text(), c.after) << c.before;
    // The conversion to std::string makes this compare the texts; two const char* would compare
    // addresses.
    EXPECT_EQ(d.changed(), std::string(c.before) != c.after) << c.before;
    EXPECT_TRUE(d.IsOn("START_SMSBOX"));
    EXPECT_FALSE(d.IsOn("START_WAPBOX"));
  }
}

TEST(LineFiles, SetsAGatewayKeyWhereItIsShown) {
  // Traced: kannel and kannel-user each take over their own commented line, whatever the spaces
  // after the sign, and kannel is not confused with the longer key. sender stays Old, since
  // SetIfAbsent finds it set. validity has no line and goes to the end.
  setup::GatewayConf c("# kannel = commented\nsender = Old\n#  kannel-user = x\n");
  // Setting the value already in force must not count as a change; a second run that writes
  // nothing depends on this.
  c.Set("sender", "Old");
  EXPECT_FALSE(c.changed());
  c.Set("kannel-user", "u");
  c.Set("kannel", "http://k");
  c.SetIfAbsent("sender", "New");
  c.Set("validity", "60");
  EXPECT_EQ(c.Text(), "kannel = http://k\nsender = Old\nkannel-user = u\nvalidity = 60\n");
  EXPECT_TRUE(c.changed());
}

setup::PathToCheck Path() {
  setup::PathToCheck p;
  // Picks out the log lines that count: those of SMPP[provider] are diagnosed, while the same
  // error from SMPP[other] must give nothing.
  p.smsc_id = "provider";
  p.centre = "smpp.example.net:2775";
  return p;
}

TEST(CheckPath, SaysInPlainWordsWhatBearerboxsLogShows) {
  struct Case {
    const char* log;
    const char* says;  // a part of the diagnosis; "" for none
  };
  const std::string stamp = "2027-01-03 04:23:05 [30818] [6] ";
  // Where a log holds several errors, the case fixes which one is told. After a failed connection
  // and a refused login it is the refusal. Of an error and two panics it is the first panic's
  // text, neither the error before it nor the trace line after it.
  for (Case c :
       {Case{"ERROR: SMPP[provider]: SMSC rejected login to transmit, code 0x0000000e (Invalid "
             "Password).",
             "the provider refused the login (SMPP status 0x0000000e, Invalid Password)"},
        Case{"ERROR: SMPP[provider]: Couldn't connect to server.",
             "nothing answers at smpp.example.net:2775"},
        Case{"ERROR: fopen failed\nPANIC: Couldn't open the store\nPANIC: bearerbox(gw_panic+0x1)",
             "bearerbox stopped: Couldn't open the store"},
        Case{"ERROR: SMPP[provider]: Couldn't connect to server.\n"
             "ERROR: SMPP[provider]: SMSC rejected login to receive, code 0x0000000f (Invalid "
             "System ID).",
             "the provider refused the login"},
        Case{"ERROR: bind failed\nERROR: System error 98: Address already in use",
             "bearerbox cannot listen: a port of its configuration is taken"},
        Case{"ERROR: SMPP[other]: Couldn't connect to server.", ""},
        Case{"INFO: MAIN: Start-up done, entering mainloop", ""}}) {
    std::string log;
    // Each line of a case gets the stamp, so a log of two lines is read as two separate entries,
    // as in bearerbox's own file.
    for (const auto& line : Lines(c.log)) log += stamp + line + "\n";
    std::string said = setup::DiagnoseFromLog(log, Path());
    // Needs a branch of its own: find("") matches at 0 in any string, so the check below would
    // pass whatever was said.
    if (std::string(c.says).empty()) {
      EXPECT_EQ(said, "") << c.log;
    } else {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
  }
  // smsbox complaining only of the missing receiver brings no finding, while a 403 must be
  // explained as something that differs.
  EXPECT_EQ(setup::JudgeSmsboxAnswer(400, "Missing receiver number, rejected"), "");
  EXPECT_NE(setup::JudgeSmsboxAnswer(403, "Authorization failed for sendsms").find("differ"),
            std::string::npos);
}

}  // namespace
