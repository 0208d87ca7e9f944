/*
 * Sets up Debian's Kannel as the gateway's relay in one call of Setup::Run. It first reads the
 * system and the secrets, composes both configurations in memory and has the gateway's own parser
 * accept the new gateway.conf; only then does it write to the system. Steps that change something
 * raise flags, which decide what is restarted. Ports and paths are read back from the composed
 * kannel.conf, so the gateway's keys and the final checks follow it. Errors that stop the run
 * return false up the chain, while problems that can wait gather in trouble_ and make the exit
 * status 1.
 */
#include "setup/SetupKannel.h"

#include <grp.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "CommandLine.h"
#include "common/DataDir.h"
#include "relay/Kannel.h"
#include "setup/Check.h"
#include "setup/Files.h"
#include "setup/KannelConf.h"
#include "setup/LineFiles.h"
#include "setup/SetupOptions.h"
#include "store/DlrTable.h"

extern char** environ;

namespace gw::setup {

const char* const kSetupUsage = R"(setup-kannel (as root) makes Debian's Kannel relay the messages:
  sorvane-gateway setup-kannel --smpp HOST:PORT --system-id ID --password-file FILE
      [--system-type TYPE] [--source-number NUMBER] [--throughput N]
      [--transmitter-receiver PORT] [--msg-id-type N]
  sorvane-gateway setup-kannel --modem DEVICE [--source-number NUMBER]
  --smpp HOST:PORT       the provider's SMS centre (SMPP 3.4)
  --system-id ID         the account there (SMPP system_id)
  --password-file FILE   its password: the first line of FILE (chmod 600); it
                         goes into /etc/kannel/kannel.conf (kannel's alone)
                         and is never shown
  --system-type TYPE     only when the provider names one
  --source-number NUMBER the sender the recipients see: the office's number
                         or a name of at most 11 characters (the gateway's
                         sender key)
  --throughput N         messages a second the provider allows
  --transmitter-receiver PORT
                         for providers that want two binds: a transmitter at
                         HOST:PORT and a receiver at this PORT
  --msg-id-type N        only when the provider says its receipts name the
                         messages in another number base than submit_sm_resp:
                         bit 0x01 set, the submit_sm_resp id is hexadecimal;
                         bit 0x02 set, the receipt's id is hexadecimal
  --modem DEVICE         a GSM modem on this machine instead (AT commands)
  --config FILE          the gateway's configuration to set the relay keys in
                         (default /etc/sorvane-gateway/gateway.conf)
  --root DIR             write the files under DIR (an image being prepared);
                         restarts and checks nothing
  It writes /etc/kannel/kannel.conf from the sample in
  /usr/share/doc/sorvane-gateway/examples (keeping the file before beside it
  as kannel.conf.before-sorvane), makes Kannel's spool directory and its dlr
  table, turns smsbox on in /etc/default/kannel, makes the sendsms password
  (the gateway's kannel-password-file, the service user's alone) and the
  secret with which Kannel hands over what phones send to the office's
  number (replies-secret-file, the same user's alone), sets the
  relay keys of gateway.conf (every other line kept), restarts kannel and
  sorvane-gateway, and checks within 30 s that smsbox takes the gateway's
  login and that the link to the SMS centre is online; it says what is still
  wrong. Run again, it changes only what differs and restarts nothing when
  nothing changed. It exits 1 when something is still wrong.
)";

namespace {

namespace fs = std::filesystem;

constexpr const char* kKannelConf = "/etc/kannel/kannel.conf";
constexpr const char* kKannelDefaults = "/etc/default/kannel";
constexpr const char* kOldConfName = "kannel.conf.before-sorvane";
constexpr const char* kKannelUser = "kannel";
constexpr const char* kServiceUser = "sorvane-gateway";
constexpr const char* kKannelUnit = "kannel";
constexpr const char* kGatewayUnit = "sorvane-gateway";
// The defaults from here to kDefaultDlrListen hold only where gateway.conf does not set the
// matching key.
constexpr const char* kDefaultDataDir = "/var/lib/sorvane-gateway";
constexpr const char* kDefaultPasswordFile = "/etc/sorvane-gateway/kannel-password";
constexpr const char* kDefaultStatusPasswordFile = "/etc/sorvane-gateway/kannel-status-password";
constexpr const char* kDefaultRepliesSecretFile = "/etc/sorvane-gateway/replies-secret";
constexpr const char* kDefaultKannelUser = "sorvane";
constexpr const char* kDefaultDlrListen = "127.0.0.1:8001";
constexpr const char* kSystemdRunning = "/run/systemd/system";
constexpr const char* kExamples = "/usr/share/doc/sorvane-gateway/examples/";
// The first line of every kannel.conf this command writes: a file that
// begins so is its own, and its passwords are kept when it runs again.
constexpr std::string_view kHeaderMark = "# Written by sorvane-gateway setup-kannel";
constexpr std::size_t kPasswordLength = 24;
constexpr std::size_t kMaxSmppPassword = 8;  // a C string of 9 octets in a bind
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;

constexpr auto kStopWait = std::chrono::seconds(20);
// Compared with /proc/PID/comm, where Linux keeps at most 15 characters of a name; run_kannel_box,
// with 14, still fits.
const char* const kKannelBoxes[] = {"bearerbox", "smsbox", "wapbox", "run_kannel_box"};

constexpr int kExitTrouble = 1;
constexpr int kExitUsage = 2;

// Letters and digits alone: a password made of them stays bare in kannel.conf and needs no
// escaping in the query of ReplyUrl.
const char kPasswordAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string RandomPassword() {
  std::string out;
  for (std::size_t i = 0; i < kPasswordLength; ++i) {
    // sizeof counts the closing zero byte too, 63 in all, so one is taken off to draw an index
    // from 0 to 61.
    out += kPasswordAlphabet[randombytes_uniform(sizeof kPasswordAlphabet - 1)];
  }
  return out;
}

// A value for kannel.conf: bare when it is plain letters and digits, else
// quoted.
std::string KannelValue(const std::string& value) {
  for (char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // One character outside that set is enough: ab1 stays bare, while a-b comes out in quotes.
    if (!plain) return QuoteValue(value);
  }
  return value.empty() ? QuoteValue(value) : value;
}

bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Runs `command` (its output goes where ours does); its exit status, or -1.
int RunCommand(std::vector<const char*> argv) {
  // posix_spawnp wants a list that ends with a null pointer. No shell takes part, so the arguments
  // reach the command unchanged.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()),
                   environ) != 0) {
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait; it is taken up again, or the status would be read before the
  // child has ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A command killed by a signal has no exit status and counts as -1, so callers that test for 0
  // see a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemctl VERB UNIT, quietly for is-active and is-enabled.
int Systemctl(const char* verb, const char* unit) {
  bool quiet = std::string_view(verb).starts_with("is-");
  return quiet ? RunCommand({"systemctl", verb, "--quiet", unit})
               : RunCommand({"systemctl", verb, unit});
}

// Whether a box of Kannel (or the run_kannel_box that watches it) still
// runs as `uid`.
bool KannelBoxRuns(uid_t uid) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    // A process may end between the listing and this call; it is then passed over, as are those of
    // other users.
    if (stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    std::string error;
    std::string comm = ReadText(entry.path() / "comm", error, 64).value_or("");
    for (const char* box : kKannelBoxes) {
      if (comm == std::string(box) + "\n") return true;
    }
  }
  return false;
}

// Debian's init script returns from its stop before the boxes have ended
// (it stops their run_kannel_box, and a bearerbox takes a few seconds to
// shut down): boxes started then would find their ports taken.
bool WaitForKannelToEnd(uid_t uid) {
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (KannelBoxRuns(uid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Kannel's dlr table, with the columns its dlr-db group names.
// Kannel's dlr table as the sample's dlr-db group names it; no table, with
// `error`, when a name is not plain.
DlrTable DlrTableOf(const KannelConf& conf, std::string& error) {
  // Both failures below return a table with an empty name; ComposeKannel tests for that and passes
  // the error on.
  auto table = conf.Get("dlr-db", "table");
  if (!table || !IsPlainName(*table)) {
    error = "the built-in Kannel sample names no plain dlr table";
    return {};
  }
  DlrTable out;
  for (const auto& [key, column] : conf.Entries("dlr-db")) {
    // Entries gives all settings in force in the group, the group and table lines too; only the
    // field- ones name columns.
    if (!key.starts_with("field-")) continue;
    if (!IsPlainName(column)) {
      error = "the built-in Kannel sample names a dlr column '" + column + "'";
      return {};
    }
    out.columns.push_back({column, key == "field-mask" || key == "field-status"});
  }
  out.name = *table;
  return out;
}

// One run of the command: the options, what was read, what was composed and what was changed. The
// methods share these members instead of passing them on, so each relies on the ones Run calls
// before it. An object serves one run, as the change flags and trouble_ are never reset.
class Setup {
 public:
  explicit Setup(SetupOptions options) : o_(std::move(options)) {}
  ~Setup() {
    // The destructor runs on every return from SetupKannel once the object exists, after a failed
    // step too, so no step has to wipe these members itself.
    for (std::string* secret : {&smpp_password_, &admin_password_, &status_password_,
                                &sendsms_password_, &replies_secret_, &kannel_text_}) {
      Wipe(*secret);
    }
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  int Run();

 private:
  // Where a path of the system set up lies here.
  fs::path Real(const fs::path& path) const { return o_.root / path.relative_path(); }
  bool Fail(const std::string& error) {
    std::fprintf(stderr, "sorvane-gateway setup-kannel: %s\n", error.c_str());
    return false;
  }
  void Did(const std::string& line) {
    std::printf("%s\n", line.c_str());
    changed_any_ = true;
  }
  bool LoadSystem();
  bool LoadSecrets();
  bool ComposeKannel();
  bool ComposeGateway();
  bool GatewayTakes(const std::string& text);
  std::string ReplyUrl() const;
  bool WriteKannel();
  bool WriteDlrTable();
  bool JoinModemGroup();
  bool WriteGateway();
  bool WriteSecretFile(const fs::path& file, const std::string& secret, const char* what);
  void Restart();
  void Check();

  SetupOptions o_;
  Owner kannel_, service_;
  // Optional only because their text is known later: LoadSystem fills both or fails, and the later
  // steps dereference them untested.
  std::optional<GatewayConf> gateway_;
  std::optional<ShellDefaults> defaults_;
  // Owner and mode of the two files as found, given back to them when they are written anew.
  struct stat gateway_stat_ {};
  struct stat defaults_stat_ {};
  std::string sendsms_user_;
  fs::path password_file_, status_password_file_, replies_secret_file_;
  bool console_ = false;
  std::string smpp_password_, admin_password_, status_password_, sendsms_password_, replies_secret_;
  std::optional<KannelConf> old_kannel_;  // the one in place, when this command wrote it
  std::string kannel_text_;
  // Read back from the configuration written: the one owner of these.
  std::string smsc_id_, sendsms_port_, admin_port_;
  DlrTable dlr_table_;
  fs::path spool_, dlr_database_, bearerbox_log_;
  std::uintmax_t log_from_ = 0;  // bearerbox's log before the restart: what follows is new
  bool systemd_ = false;
  // Set by the steps that write and read by Restart: the first two ask for a restart of their
  // service, while kannel_stopped_ says that Kannel was stopped already.
  bool kannel_changed_ = false, gateway_changed_ = false, kannel_stopped_ = false;
  bool changed_any_ = false;
  std::vector<std::string> trouble_;
};

bool Setup::LoadSystem() {
  auto kannel = LookUpUser(o_.root, kKannelUser);
  std::string error;
  // Real drops the leading slash before it joins, as an absolute path would replace the root: with
  // --root /img this reads /img/etc/default/kannel.
  auto defaults = ReadText(Real(kKannelDefaults), error);
  if (!kannel || !defaults) {
    return Fail(error.empty()
                    ? std::string("Debian's kannel package is not installed (no user ") +
                          kKannelUser + " or no " + kKannelDefaults + "): apt-get install kannel"
                    : error);
  }
  kannel_ = *kannel;
  defaults_.emplace(*defaults);
  stat(Real(kKannelDefaults).c_str(), &defaults_stat_);

  auto text = ReadText(Real(o_.config), error);
  if (!text) {
    return Fail(!error.empty() ? error
                               : o_.config.string() +
                                     " does not exist: install the sorvane-gateway package "
                                     "first, or name the gateway's configuration with --config");
  }
  stat(Real(o_.config).c_str(), &gateway_stat_);
  gateway_.emplace(*text);
  // The gateway runs as the owner of its data directory (as the
  // administrator commands take it), else as the packaged service's user.
  fs::path data = gateway_->Get("data").value_or(kDefaultDataDir);
  struct stat st {};
  // A data directory that belongs to root tells nothing about the service's account, so the passwd
  // file is asked instead.
  if (stat(Real(data).c_str(), &st) == 0 && st.st_uid != 0) {
    service_ = Owner{st.st_uid, st.st_gid};
  } else if (auto user = LookUpUser(o_.root, kServiceUser)) {
    service_ = *user;
  } else {
    return Fail(std::string("no user ") + kServiceUser + " and no data directory " + data.string() +
                " of the gateway's user: install the sorvane-gateway package first");
  }
  // Keys already in gateway.conf win over the defaults, so names and places an administrator chose
  // stay in use.
  sendsms_user_ = gateway_->Get("kannel-user").value_or(kDefaultKannelUser);
  password_file_ = gateway_->Get("kannel-password-file").value_or(kDefaultPasswordFile);
  // The key's presence counts, not its value. Without it the status password is neither looked for
  // in the gateway's file nor written there.
  console_ = gateway_->Get("console").has_value();
  status_password_file_ =
      gateway_->Get("kannel-status-password-file").value_or(kDefaultStatusPasswordFile);
  replies_secret_file_ = gateway_->Get("replies-secret-file").value_or(kDefaultRepliesSecretFile);
  return true;
}

bool Setup::LoadSecrets() {
  std::string error;
  if (!o_.modem_given()) {
    // Opened as given, not through Real: with --root this file still lies on the machine that runs
    // the command.
    auto smpp = ReadSecretLine(o_.password_file, error);
    if (!smpp) {
      return Fail(error.empty()
                      ? "the SMPP password file " + o_.password_file.string() + " does not exist"
                      : error);
    }
    smpp_password_ = std::move(*smpp);
    // Refused rather than cut: 9 bytes end the run here, where Kannel would try to log in with 8.
    if (smpp_password_.size() > kMaxSmppPassword) {
      const std::string most = std::to_string(kMaxSmppPassword);
      return Fail("the SMPP password in " + o_.password_file.string() + " is " +
                  std::to_string(smpp_password_.size()) +
                  " bytes long, but SMPP 3.4 carries at most " + most +
                  " (Kannel sends only the first " + most + "): ask the provider");
    }
  }
  // Passwords made before are kept: those of the kannel.conf this command
  // wrote, else the gateway's password files, else new ones.
  auto old = ReadText(Real(kKannelConf), error);
  // Only a file that begins with the mark gives its passwords. For one written by hand they come
  // from the gateway's files or are made new.
  if (old && old->starts_with(kHeaderMark)) old_kannel_.emplace(*old);
  if (old) Wipe(*old);
  // Returns an empty string for nothing kept, which the lines below take as the sign to try the
  // next source. A value with CHANGE in it counts as nothing, since the samples mark unset values
  // that way.
  auto kept = [this](const char* group, const char* key) -> std::string {
    if (!old_kannel_) return {};
    auto value = old_kannel_->Get(group, key);
    return value && value->find("CHANGE") == std::string::npos ? *value : std::string();
  };
  // A missing file is passed over in silence; one that ReadSecretLine refuses is reported, and a
  // new password takes its place.
  auto from_file = [this](const fs::path& file) -> std::string {
    std::string error;
    auto secret = ReadSecretLine(Real(file), error);
    if (secret) return *secret;
    if (!error.empty()) std::printf("%s; a new password is made\n", error.c_str());
    return {};
  };
  // The gateway has no file for the admin password, so kannel.conf is its only source. Keeping
  // what exists is what lets a second run find nothing to change.
  admin_password_ = kept("core", "admin-password");
  status_password_ = kept("core", "status-password");
  sendsms_password_ = kept("sendsms-user", "password");
  if (status_password_.empty() && console_) status_password_ = from_file(status_password_file_);
  if (sendsms_password_.empty()) sendsms_password_ = from_file(password_file_);
  // In kannel.conf this secret is only a part of a URL, so it is read from its own file alone.
  replies_secret_ = from_file(replies_secret_file_);
  for (std::string* secret :
       {&admin_password_, &status_password_, &sendsms_password_, &replies_secret_}) {
    if (secret->empty()) *secret = RandomPassword();
  }
  return true;
}

bool Setup::ComposeKannel() {
  KannelConf conf(o_.modem_given() ? kModemTemplate : kSmppTemplate);
  // Each entry holds group, key and the text to write, quoted here already because Set writes
  // values as given. The sendsms name and password are the same strings the gateway is given,
  // which is what makes its login match.
  std::vector<std::pair<std::pair<const char*, const char*>, std::string>> values = {
      {{"core", "admin-password"}, KannelValue(admin_password_)},
      {{"core", "status-password"}, KannelValue(status_password_)},
      {{"sendsms-user", "username"}, KannelValue(sendsms_user_)},
      {{"sendsms-user", "password"}, KannelValue(sendsms_password_)},
      {{"sms-service", "get-url"}, QuoteValue(ReplyUrl())},
  };
  std::string centre;
  if (o_.modem_given()) {
    values.push_back({{"smsc", "device"}, o_.modem.string()});
    centre = "the modem " + o_.modem.string();
  } else {
    values.push_back({{"smsc", "host"}, o_.host});
    values.push_back({{"smsc", "port"}, std::to_string(o_.port)});
    values.push_back({{"smsc", "smsc-username"}, QuoteValue(o_.system_id)});
    values.push_back({{"smsc", "smsc-password"}, QuoteValue(smpp_password_)});
    if (o_.system_type) values.push_back({{"smsc", "system-type"}, QuoteValue(*o_.system_type)});
    if (o_.throughput) values.push_back({{"smsc", "throughput"}, std::to_string(*o_.throughput)});
    // With a second port, transmitter and receiver are separate binds, so the transceiver is
    // switched off; the receiver's group follows below.
    if (o_.receive_port) values.push_back({{"smsc", "transceiver-mode"}, "false"});
    if (o_.msg_id_type) {
      // Written in hexadecimal: 3, both bits set, becomes 0x03.
      values.push_back({{"smsc", "msg-id-type"}, "0x0" + std::to_string(*o_.msg_id_type)});
    }
    centre = "the SMPP provider at " + o_.host + ":" + std::to_string(o_.port);
  }
  for (const auto& [where, value] : values) {
    // A key the sample does not show would otherwise be lost without a word; this ends the run
    // before a file is written.
    if (!conf.Set(where.first, where.second, value)) {
      return Fail(std::string("the built-in Kannel sample has no ") + where.second + " in group " +
                  where.first);
    }
  }
  // Has to come after the loop above: the copy takes the group's lines as they are now, with host,
  // account and password filled in.
  if (o_.receive_port) {
    // This Kannel takes a transmitter's port and a receiver's only in two
    // groups: the receiver is a copy of the transmitter's (the same
    // smsc-id, so that the receipts it brings find their messages).
    conf.AddCopy("smsc", {{"port", "0"}, {"receive-port", std::to_string(*o_.receive_port)}},
                 "# The receiver: the provider's second bind, which brings the receipts.");
  }
  const char* sample = o_.modem_given() ? "kannel-modem.conf" : "kannel-smpp.conf";
  // Has to begin with kHeaderMark: the next run knows its own file by it and keeps the passwords
  // only then.
  conf.SetHeader(std::string(kHeaderMark) + ": Kannel for sorvane-gateway and\n# " + centre +
                 ".\n"
                 "# Run setup-kannel again to change a setting: it writes this file anew and\n"
                 "# keeps the one before beside it. It holds passwords: kannel's alone (mode\n"
                 "# 600). The sample it comes from, with how to set it up by hand:\n# " +
                 kExamples + sample + "\n");
  if (conf.HasPlaceholder()) return Fail("the built-in Kannel sample keeps a CHANGE line");

  smsc_id_ = conf.Get("smsc", "smsc-id").value_or("");
  sendsms_port_ = conf.Get("smsbox", "sendsms-port").value_or("");
  admin_port_ = conf.Get("core", "admin-port").value_or("");
  // The spool is the directory the store lies in: /a/b/store would give /a/b.
  spool_ = fs::path(conf.Get("core", "store-location").value_or("")).parent_path();
  dlr_database_ = conf.Get("sqlite3-connection", "database").value_or("");
  bearerbox_log_ = conf.Get("core", "log-file").value_or("");
  std::string error;
  dlr_table_ = DlrTableOf(conf, error);
  // The database has to lie in the spool directory itself, as that is the one directory
  // WriteKannel makes.
  if (dlr_table_.name.empty() || smsc_id_.empty() || sendsms_port_.empty() || admin_port_.empty() ||
      spool_.empty() || dlr_database_.parent_path() != spool_) {
    return Fail(error.empty() ? "the built-in Kannel sample lacks its spool, dlr or port lines"
                              : error);
  }
  kannel_text_ = conf.Text();
  return true;
}

// The sms-service's URL: the gateway's report port as Kannel reaches it,
// what phones send with the fields the gateway reads.
std::string Setup::ReplyUrl() const {
  std::string base = gateway_->Get("dlr-url-base").value_or("");
  while (base.ends_with('/')) base.pop_back();
  // Runs before ComposeGateway and so sees gateway.conf as found. Where dlr-listen is missing,
  // both fall back to the same default and agree.
  if (base.empty()) base = "http://" + gateway_->Get("dlr-listen").value_or(kDefaultDlrListen);
  // The percent codes are left for Kannel, which puts in the sender, receiver, time and text of
  // each message.
  return base + std::string(kannel::kReplyPath) + "?secret=" + replies_secret_ +
         "&from=%p&to=%P&time=%T&coding=%c&charset=%C&text=%b";
}

bool Setup::ComposeGateway() {
  GatewayConf& g = *gateway_;
  g.Set("kannel", "http://127.0.0.1:" + sendsms_port_ + "/cgi-bin/sendsms");
  g.Set("kannel-user", sendsms_user_);
  g.Set("kannel-password-file", password_file_.string());
  if (o_.source_number) g.Set("sender", *o_.source_number);
  g.SetIfAbsent("dlr-listen", kDefaultDlrListen);
  g.Set("replies-secret-file", replies_secret_file_.string());
  if (console_) {
    g.Set("kannel-status", "http://127.0.0.1:" + admin_port_ + "/status.xml");
    g.Set("kannel-status-password-file", status_password_file_.string());
  }
  // The relay instead of the simulation, which excludes it.
  if (g.Get("simulate") == "yes") g.Set("simulate", "no");
  return GatewayTakes(g.Text());
}

// Never a configuration the gateway would refuse to start with: the text
// read as the gateway reads its file, every check of the command line too.
bool Setup::GatewayTakes(const std::string& text) {
  // mkstemp writes the name it chose into this array, so it cannot be a constant, and creates the
  // file for this user alone.
  char name[] = "/tmp/sorvane-setup-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) {
    return Fail(std::string("cannot check the new gateway.conf: ") + std::strerror(errno));
  }
  bool written = WriteAll(fd, text);
  close(fd);
  CommandLine line;
  std::string error;
  // The parser takes a file and not a text, hence the copy. If writing it failed, the incomplete
  // text is not parsed.
  bool taken = written && ParseCommandLine({"--config", name}, line, error);
  // Removed before the result is looked at, so that it goes on success and on failure alike.
  unlink(name);
  if (taken) return true;
  // The parser's message may name the temporary file; the reader is to see the path of the real
  // one.
  for (auto at = error.find(name); at != std::string::npos; at = error.find(name)) {
    error.replace(at, std::strlen(name), o_.config.string());
  }
  return Fail("the gateway would not take " + o_.config.string() +
              " with the relay keys: " + (written ? error : "cannot write a copy to check"));
}

bool Setup::WriteDlrTable() {
  const fs::path db = Real(dlr_database_);
  std::error_code ec;
  // Asked before the call below, which may create the file.
  bool existed = fs::exists(db, ec);
  std::string error;
  const DlrTableOutcome made = EnsureDlrTable(db, dlr_table_, error);
  if (made == DlrTableOutcome::kFailed) {
    return Fail("cannot make the dlr table in " + dlr_database_.string() + ": " + error);
  }
  if (made == DlrTableOutcome::kMade) {
    Did(std::string(existed ? "made the dlr table in " : "made Kannel's dlr database ") +
        dlr_database_.string() +
        (existed ? "" : " with its dlr table (pending delivery reports survive a restart)"));
    kannel_changed_ = true;
  }
  bool ok = true;
  // A database made by this run gets its owner and mode here too. That belongs to making it, so
  // only a file that existed is reported.
  if (SetOwnerAndMode(db, kPrivateFile, kannel_, ok, error) != Change::kNone && existed) {
    Did("gave " + dlr_database_.string() + " to kannel (mode 600)");
    kannel_changed_ = true;
  }
  return ok || Fail(error);
}

// The user kannel opens the modem's device: a member of its group.
bool Setup::JoinModemGroup() {
  if (!o_.modem_given() || o_.elsewhere()) return true;
  struct stat st {};
  // A modem that is not plugged in does not stop the setup: the files are still written, and the
  // exit status tells of it.
  if (stat(o_.modem.c_str(), &st) != 0) {
    trouble_.push_back(o_.modem.string() + " does not exist: plug the modem in (Kannel tries it "
                                           "again and again)");
    return true;
  }
  const bool group_may_use = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  // Membership would change nothing when kannel owns the device, nor when its group may not both
  // read and write.
  if (st.st_uid == kannel_.uid || !group_may_use) return true;
  // Goes in as the room in the array and comes back as the number of groups. With more than 64 the
  // call gives -1, and adduser is run without the search.
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(kKannelUser, kannel_.gid, groups.data(), &count) >= 0) {
    groups.resize(static_cast<std::size_t>(count));
    for (gid_t g : groups) {
      if (g == st.st_gid) return true;
    }
  }
  const group* owner = getgrgid(st.st_gid);
  if (!owner) return Fail(o_.modem.string() + " belongs to a group without a name");
  // Copied, since getgrgid may reuse its buffer at the next call.
  std::string name = owner->gr_name;
  if (RunCommand({"adduser", "--quiet", kKannelUser, name.c_str()}) != 0) {
    return Fail("cannot add the user kannel to the group " + name + " of " + o_.modem.string());
  }
  Did("added the user kannel to the group " + name + ", which may use " + o_.modem.string());
  // Running processes keep the groups they started with, so Kannel has to be started again to use
  // the new one.
  kannel_changed_ = true;
  return true;
}

bool Setup::WriteKannel() {
  std::string error;
  bool ok = true;
  defaults_->TurnOn("START_SMSBOX");
  defaults_->TurnOff("START_WAPBOX");
  if (defaults_->changed()) {
    // The init script stops the boxes its defaults name: stopped before
    // they change, so no wapbox is left running.
    if (systemd_) kannel_stopped_ = Systemctl("stop", kKannelUnit) == 0;
    WriteFile(Real(kKannelDefaults), defaults_->Text(), defaults_stat_.st_mode & 07777,
              Owner{defaults_stat_.st_uid, defaults_stat_.st_gid}, ok, error);
    if (!ok) return Fail(error);
    Did(std::string(kKannelDefaults) + ": smsbox on (START_SMSBOX=1), wapbox off");
    kannel_changed_ = true;
  }
  // The directory comes before the database that lies in it, and kannel.conf last, when the things
  // it names are there.
  Change spool = MakeDirectory(Real(spool_), kPrivateDir, kannel_, ok, error);
  if (!ok) return Fail(error);
  if (spool != Change::kNone) {
    Did((spool == Change::kMade ? "made Kannel's spool directory "
                                : "gave Kannel's spool directory ") +
        spool_.string() + (spool == Change::kMade ? " (kannel's)" : " to kannel (mode 700)"));
    kannel_changed_ = true;
  }
  if (!WriteDlrTable() || !JoinModemGroup()) return false;

  fs::path conf = Real(kKannelConf);
  std::error_code ec;
  fs::path keep = conf.parent_path() / kOldConfName;
  // The first backup takes the plain name and is not replaced; later ones get the local time as a
  // suffix.
  if (fs::exists(keep, ec)) keep += "." + Today();
  Change written = WriteFile(conf, kannel_text_, kPrivateFile, kannel_, ok, error, keep);
  if (!ok) return Fail(error);
  // A change of only owner or mode leaves no old file behind, hence the second test.
  if (written == Change::kChanged && fs::exists(keep, ec)) {
    Did(std::string("kept the old ") + kKannelConf + " as " +
        (fs::path(kKannelConf).parent_path() / keep.filename()).string());
  }
  if (written != Change::kNone) {
    Did(std::string("wrote ") + kKannelConf + " (kannel's alone, mode 600)");
    kannel_changed_ = true;
  }
  return true;
}

bool Setup::WriteSecretFile(const fs::path& file, const std::string& secret, const char* what) {
  bool ok = true;
  std::string error;
  std::string text = secret + "\n";
  Change c = WriteFile(Real(file), text, kPrivateFile, service_, ok, error);
  // Comes before the test of ok, so that this copy is wiped on failure too.
  Wipe(text);
  if (!ok) return Fail(error);
  if (c != Change::kNone) {
    Did(std::string(c == Change::kMade ? "made " : "wrote ") + what + " in " + file.string() +
        " (the gateway's user's alone)");
    gateway_changed_ = true;
  }
  return true;
}

bool Setup::WriteGateway() {
  // The secrets come before gateway.conf, which names their files: if one cannot be written, the
  // old configuration stays in place.
  if (!WriteSecretFile(password_file_, sendsms_password_, "the sendsms password") ||
      !WriteSecretFile(replies_secret_file_, replies_secret_, "the replies secret")) {
    return false;
  }
  if (console_ &&
      !WriteSecretFile(status_password_file_, status_password_, "bearerbox's status password")) {
    return false;
  }
  bool ok = true;
  std::string error;
  Change c = WriteFile(Real(o_.config), gateway_->Text(), gateway_stat_.st_mode & 07777,
                       Owner{gateway_stat_.st_uid, gateway_stat_.st_gid}, ok, error);
  if (!ok) return Fail(error);
  if (c != Change::kNone) {
    std::string keys;
    for (const auto& key : gateway_->changed_keys()) keys += (keys.empty() ? "" : ", ") + key;
    // A change without a changed key means that only the owner or mode was set.
    Did("set " + (keys.empty() ? std::string("the owner and mode") : keys) + " in " +
        o_.config.string() + " (its other lines kept)");
    gateway_changed_ = true;
  }
  return true;
}

void Setup::Restart() {
  // Without systemd nothing is started or checked and no trouble is added, so the run can still
  // end with 0.
  if (!systemd_) {
    std::printf("%s\n", o_.elsewhere()
                            ? "not restarted or checked: the files lie under --root"
                            : "systemd does not run here: start Kannel (/etc/init.d/kannel "
                              "restart) and the gateway yourself; not checked");
    return;
  }
  auto start = [this](const char* unit, const char* done) {
    if (Systemctl("start", unit) == 0) {
      Did(std::string(done) + " " + unit);
    } else {
      trouble_.push_back(std::string("systemctl start ") + unit + " failed: journalctl -u " + unit);
    }
  };
  // Both start at boot too.
  for (const char* unit : {kKannelUnit, kGatewayUnit}) {
    if (Systemctl("is-enabled", unit) == 0) continue;
    if (Systemctl("enable", unit) == 0) {
      Did(std::string("enabled ") + unit + " (it starts at boot)");
    } else {
      trouble_.push_back(std::string("systemctl enable ") + unit + " failed");
    }
  }
  // Kannel: stopped, its boxes gone, started (the init script's restart
  // does not wait for them).
  if (kannel_changed_) {
    // Asked before the stop below, after which the unit would no longer show as active. A stop
    // that WriteKannel made is taken as a sign that it ran.
    bool was_running = kannel_stopped_ || Systemctl("is-active", kKannelUnit) == 0;
    if (!kannel_stopped_) Systemctl("stop", kKannelUnit);
    if (!WaitForKannelToEnd(kannel_.uid)) {
      trouble_.push_back("Kannel's boxes did not end within " + std::to_string(kStopWait.count()) +
                         " s of systemctl stop kannel: the new ones may find their ports taken");
    }
    start(kKannelUnit, was_running ? "restarted" : "started");
  } else if (Systemctl("is-active", kKannelUnit) != 0) {
    start(kKannelUnit, "started");
  }
  // The gateway's turn comes after Kannel's, whose smsbox it logs in to.
  if (gateway_changed_) {
    if (Systemctl("restart", kGatewayUnit) == 0) {
      Did(std::string("restarted ") + kGatewayUnit);
    } else {
      trouble_.push_back(std::string("systemctl restart ") + kGatewayUnit +
                         " failed: journalctl -u " + kGatewayUnit);
    }
  } else if (Systemctl("is-active", kGatewayUnit) != 0) {
    start(kGatewayUnit, "started");
  }
}

void Setup::Check() {
  PathToCheck path;
  path.sendsms_url = "http://127.0.0.1:" + sendsms_port_ + "/cgi-bin/sendsms";
  path.user = sendsms_user_;
  path.password = sendsms_password_;
  path.status_url = "http://127.0.0.1:" + admin_port_ + "/status.xml";
  path.status_password = status_password_;
  path.smsc_id = smsc_id_;
  path.modem = o_.modem_given();
  path.centre = o_.modem_given() ? o_.modem.string() : o_.host + ":" + std::to_string(o_.port);
  path.bearerbox_log = bearerbox_log_;
  path.log_from = log_from_;
  for (auto& t : CheckPath(path)) trouble_.push_back(std::move(t));
  // path holds copies of the passwords, which the destructor of Setup does not reach.
  Wipe(path.password);
  Wipe(path.status_password);
  if (Systemctl("is-active", kGatewayUnit) != 0) {
    trouble_.push_back(std::string(kGatewayUnit) + " is not running: journalctl -u " +
                       kGatewayUnit);
  }
}

int Setup::Run() {
  if (!o_.elsewhere() && geteuid() != 0) {
    Fail("only root may change Kannel's and the gateway's configuration and restart them: "
         "run it as root (sudo sorvane-gateway setup-kannel ...)");
    return kExitTrouble;
  }
  // The order is fixed: ComposeKannel needs the secrets and gateway.conf, and ComposeGateway needs
  // the ports ComposeKannel read back. Apart from a temporary file these four only read and work
  // in memory, so a failure here leaves the configuration as it was.
  if (!LoadSystem() || !LoadSecrets() || !ComposeKannel() || !ComposeGateway()) return kExitTrouble;
  std::error_code ec;
  systemd_ = !o_.elsewhere() && fs::is_directory(kSystemdRunning, ec);
  // Taken before the restart, so that Check can tell new log lines from old ones. On error
  // file_size gives the largest number, hence the reset to 0, as for a log that does not exist
  // yet.
  log_from_ = fs::file_size(Real(bearerbox_log_), ec);
  if (ec) log_from_ = 0;
  if (!WriteKannel() || !WriteGateway()) return kExitTrouble;
  if (!changed_any_) std::printf("nothing to change: Kannel and the gateway are set up as asked\n");
  Restart();
  if (systemd_) Check();
  // Without systemd this returns 0 but does not say that the path works, as nothing was checked.
  if (trouble_.empty()) {
    if (systemd_) {
      std::printf(
          "the path works: smsbox takes the gateway's login and the SMS centre's link is online\n");
    }
    return 0;
  }
  std::printf("still wrong:\n");
  for (const auto& t : trouble_) std::printf("  %s\n", t.c_str());
  return kExitTrouble;
}

}  // namespace

// Returns 2 for options that cannot be parsed, 1 when a step failed or something is still wrong,
// and 0 otherwise. The Setup object lives only in this call, so its destructor has run before the
// caller goes on.
int SetupKannel(const std::vector<std::string>& args) {
  SetupOptions options;
  std::string error;
  if (!ParseSetupOptions(args, options, error)) {
    std::fprintf(stderr, "sorvane-gateway: %s\n", error.c_str());
    return kExitUsage;
  }
  Setup setup(std::move(options));
  return setup.Run();
}

}  // namespace gw::setup
