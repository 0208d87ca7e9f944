/*
 * Turns the arguments, and the configuration file they may name, into a CommandLine: the command,
 * its argument, the gateway's settings and list's filter. ParseCommandLine first sorts the
 * arguments into words and options, then settles the command, then applies the file and last the
 * typed options, so that later values overwrite earlier ones. Both sources end in ApplyOption,
 * which passes console and relay options on to functions that create their settings on first use.
 * CheckRelay and CheckConsole judge the combined result at the end. On false the output may be
 * half filled.
 */
#include "CommandLine.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "Config.h"
#include "common/AddressSet.h"
#include "common/Clock.h"
#include "common/Protocol.h"
#include "console/ConsoleSettings.h"
#include "console/Hosts.h"
#include "store/RelayStore.h"
#include "store/StoreEngine.h"

namespace gw {
namespace {

// One year, 31,536,000 seconds: the ceiling for every option read by ParseSeconds.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;
constexpr int kMaxConnections = 100000;
constexpr int kMaxLoginThreads = 64;
constexpr int kMaxLoginQueue = 100000;
constexpr double kMaxBackoff = 300;  // the longest wait there is
constexpr int kMinFiles = 16;        // standard streams, listener, epoll, store...
constexpr int kMaxFiles = 1 << 20;
constexpr int kMinOutboxBuffer = 256;  // more than one outbox line
constexpr int kMaxOutboxBuffer = 1 << 30;

bool ParseSeconds(const std::string& text, double& out, bool allow_zero) {
  // Plain decimal only: strtod alone would also take "inf", "0x10" or "1e3".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the second dot of "1.2.3" and converts nothing of ".", so `end` is short of
  // the NUL in both. A very long run of digits overflows to infinity, which isfinite catches.
  if (*end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxSeconds) return false;
  if (!allow_zero && v == 0) return false;
  out = v;
  return true;
}

// Takes the whole text or nothing: "5x" leaves `end` short, and a number too big for int sets
// `ec`. from_chars accepts a minus but no plus or leading blank, so `min` is what keeps negatives
// out. `out` is written on success alone.
bool ParseInt(const std::string& text, int min, int max, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

// Takes a dotted IPv4 address and a port; inet_pton refuses host names and an empty address. Port
// 0 passes. The outputs change only when both halves are good.
bool ParseAddress(const std::string& text, std::string& address_out, std::uint16_t& port_out) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string address = text.substr(0, colon);
  in_addr ignored{};
  int port = 0;
  if (inet_pton(AF_INET, address.c_str(), &ignored) != 1 ||
      !ParseInt(text.substr(colon + 1), 0, 65535, port)) {
    return false;
  }
  address_out = address;
  port_out = static_cast<std::uint16_t>(port);
  return true;
}

bool ParseListen(const std::string& text, ServeOptions& o) {
  return ParseAddress(text, o.address, o.port);
}

constexpr std::size_t kMaxCountryCodeDigits = 3;
// 525,600 minutes, one year.
constexpr int kMaxValidityMinutes = 365 * 24 * 60;

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// http:// or https://, a host, no query, fragment, blank or control
// character: the report URL's path and query follow it.
bool IsUrlBase(const std::string& text) {
  // Stays empty when neither scheme matches, so the test for an empty host below also refuses a
  // missing or upper-case scheme.
  std::string rest;
  for (const char* scheme : {"http://", "https://"}) {
    if (text.starts_with(scheme)) rest = text.substr(std::strlen(scheme));
  }
  if (rest.empty() || rest[0] == '/' || rest[0] == ':') return false;
  for (char c : rest) {
    auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == 0x7F || c == '?' || c == '#') return false;
  }
  return true;
}

// The relay mode's options; the settings are made on the first of them.
bool ApplyRelayOption(const std::string& option, const std::string& value, ServeOptions& s) {
  if (!s.relay) s.relay.emplace();
  RelaySettings& r = *s.relay;
  if (option == "--kannel") {
    r.kannel.url = value;
    return value.starts_with("http://") || value.starts_with("https://");
  }
  if (option == "--kannel-user") {
    r.kannel.user = value;
    return !value.empty();
  }
  if (option == "--kannel-password-file") {
    r.password_file = value;
    return !value.empty();
  }
  if (option == "--sender") {
    r.kannel.sender = value;
    return !value.empty();
  }
  if (option == "--dlr-listen") return ParseAddress(value, r.report_address, r.report_port);
  if (option == "--replies-secret-file") {
    r.replies_secret_file = value;
    return !value.empty();
  }
  if (option == "--replies-from") {
    r.replies_from = value;
    // The set is thrown away: it is filled just to learn whether the list parses, and the text
    // itself is what the settings keep.
    return AddressSet().AddList(value);
  }
  if (option == "--dlr-url-base") {
    r.report_url_base = value;
    while (r.report_url_base.ends_with('/')) r.report_url_base.pop_back();
    return IsUrlBase(r.report_url_base);
  }
  if (option == "--validity") {
    return ParseInt(value, 1, kMaxValidityMinutes, r.kannel.validity_minutes);
  }
  if (option == "--report-timeout") {
    // May exceed the longest validity by the slack, so that a report can still be waited for once
    // the longest-lived message has expired.
    return ParseInt(value, 1, kMaxValidityMinutes + kReportSlackMinutes, r.report_timeout_minutes);
  }
  if (option == "--relay-window") return ParseInt(value, 1, kMaxRelayWindow, r.window);
  if (option == "--relay-lease") {
    return ParseInt(value, kMinRelayLeaseSeconds, kMaxRelayLeaseSeconds, r.lease_seconds);
  }
  if (option == "--country-code") {
    r.kannel.country_code = value;
    // AllDigits refuses an empty value, so value[0] is read only when there is one. "886" passes;
    // "0886" is too long and starts with 0.
    return AllDigits(value) && value.size() <= kMaxCountryCodeDigits && value[0] != '0';
  }
  return false;  // not a relay option
}

// Relay options hang together: --kannel needs the account, and the others
// need --kannel.
bool CheckRelay(const ServeOptions& s, std::string& error) {
  if (!s.relay) return true;
  // The settings exist but have no URL: another relay option created them and --kannel was not
  // given.
  if (s.relay->kannel.url.empty()) {
    error = "--kannel-user, --kannel-password-file, --sender, --dlr-listen, --dlr-url-base, "
            "--replies-secret-file, --replies-from, --country-code, --validity, "
            "--report-timeout, --relay-window and --relay-lease only apply with --kannel URL";
    return false;
  }
  // With --dlr-url-base the listener may stay on every address, because the report URLs then name
  // that base instead.
  if (s.relay->report_address == "0.0.0.0" && s.relay->report_url_base.empty()) {
    // The report URLs would name 0.0.0.0, which Kannel cannot call.
    error = "--dlr-listen " + s.relay->report_address +
            " listens on every address, none of which Kannel can be told; give --dlr-url-base URL, "
            "the address Kannel calls back at (e.g. http://192.0.2.10:" +
            std::to_string(s.relay->report_port) + ")";
    return false;
  }
  if (s.relay->kannel.user.empty() || s.relay->password_file.empty()) {
    error = "--kannel needs --kannel-user NAME and --kannel-password-file FILE";
    return false;
  }
  return true;
}

// Chooses between ApplyConsoleOption and ApplyRelayOption in ApplyOption. A console option left
// out here would go to the relay function, create relay settings and be refused.
bool IsConsoleOption(const std::string& option) {
  return option == "--console" || option == "--console-tls-cert" || option == "--console-tls-key" ||
         option == "--console-host" || option == "--kannel-status" ||
         option == "--kannel-status-password-file";
}

// The console's options; its settings are made on the first of them.
bool ApplyConsoleOption(const std::string& option, const std::string& value, ServeOptions& s) {
  if (!s.console) s.console.emplace();
  console::ConsoleSettings& c = *s.console;
  if (option == "--console") {
    // Any console option creates the settings, so this flag is how CheckConsole tells that
    // --console itself was given.
    c.given = true;
    return ParseAddress(value, c.address, c.port);
  }
  if (option == "--kannel-status") {
    c.kannel_status_url = value;
    return value.starts_with("http://") || value.starts_with("https://");
  }
  if (option == "--console-host") return console::ParseHostNames(value, c.hosts);
  if (option == "--console-tls-cert") c.tls_cert = value;
  if (option == "--console-tls-key") c.tls_key = value;
  if (option == "--kannel-status-password-file") c.kannel_status_password_file = value;
  // Serves the three options that name a file. A name listed in IsConsoleOption without a branch
  // of its own would also arrive here and be accepted without being stored, so add both together.
  return !value.empty();
}

// The console listens only where it was told, and plain HTTP only on this
// host: elsewhere the operators' passwords and cookies would cross the
// network readable.
bool CheckConsole(ServeOptions& s, std::string& error) {
  if (!s.console) return true;
  const console::ConsoleSettings& c = *s.console;
  if (!c.given) {
    error = "--console-tls-cert, --console-tls-key, --console-host, --kannel-status and "
            "--kannel-status-password-file only apply with --console ADDR:PORT";
    return false;
  }
  // Unequal emptiness means exactly one of the two was given; both or neither pass.
  if (c.tls_cert.empty() != c.tls_key.empty()) {
    error = "--console-tls-cert FILE and --console-tls-key FILE go together";
    return false;
  }
  if (!c.tls() && !console::IsLoopback(c.address)) {
    error = "--console " + c.address + ":" + std::to_string(c.port) +
            " is no loopback address: plain HTTP would carry the operators' passwords over the "
            "network; add --console-tls-cert FILE and --console-tls-key FILE (PEM), or listen on "
            "127.0.0.1";
    return false;
  }
  if (c.kannel_status_url.empty() != c.kannel_status_password_file.empty()) {
    error = "--kannel-status URL and --kannel-status-password-file FILE go together";
    return false;
  }
  return true;
}

// Applies one option to `out`; false with `error` when its value is wrong.
bool ApplyOption(const std::string& option, const std::string& value, CommandLine& out,
                 std::string& error) {
  // Values are written as they are parsed, a refused one included in some branches, so `out` is of
  // no use after false.
  ServeOptions& s = out.serve;
  bool ok = true;
  if (option == "--data") {
    ok = !value.empty();
    out.data = value;
  } else if (option == "--listen") {
    ok = ParseListen(value, s);
  } else if (option == "--deliver-after") {
    ok = ParseSeconds(value, s.deliver_after, true);
  } else if (option == "--slow-reply") {
    ok = ParseSeconds(value, s.slow_reply, true);
  } else if (option == "--idle-timeout") {
    ok = ParseSeconds(value, s.idle_timeout, false);
  } else if (option == "--store") {
    // Never echoed: a URI that is refused may hold a password.
    if (!CheckStoreUri(value, error)) return false;
    s.store = value;
  } else if (option == "--store-wait") {
    ok = ParseSeconds(value, s.store_wait, true);
  } else if (option == "--max-connections") {
    ok = ParseInt(value, 1, kMaxConnections, s.max_connections);
  } else if (option == "--login-threads") {
    // ParseInt writes an int while the setting is unsigned, hence the detour. A refused value
    // leaves 0 here, and the false result stops the parse.
    int n = 0;
    ok = ParseInt(value, 1, kMaxLoginThreads, n);
    s.login.threads = static_cast<unsigned>(n);
  } else if (option == "--login-queue") {
    int n = 0;
    ok = ParseInt(value, 1, kMaxLoginQueue, n);
    s.login.queue = static_cast<std::size_t>(n);
  } else if (option == "--login-deadline") {
    ok = ParseSeconds(value, s.login.deadline, false);
  } else if (option == "--login-backoff") {
    // ParseSeconds alone would allow a year, so the wait gets its own ceiling: 300 passes, 301 is
    // refused.
    ok = ParseSeconds(value, s.login.backoff, false) && s.login.backoff <= kMaxBackoff;
  } else if (option == "--max-per-address") {
    ok = ParseInt(value, 1, kMaxConnections, s.max_per_address);
  } else if (option == "--max-files") {
    ok = ParseInt(value, kMinFiles, kMaxFiles, s.max_files);
  } else if (option == "--outbox-buffer") {
    int bytes = 0;
    ok = ParseInt(value, kMinOutboxBuffer, kMaxOutboxBuffer, bytes);
    s.outbox_buffer = static_cast<std::size_t>(bytes);
  } else if (option == "--sync") {
    ok = value == "full" || value == "off";
    // Any other word than "off" selects full here, but `ok` has already refused those that are
    // neither.
    s.sync = value == "off" ? Sync::kOff : Sync::kFull;
  } else if (option == "--log-messages") {
    ok = ParseYesNo(value, out.log_messages);
  } else if (option == "--simulate") {
    ok = ParseYesNo(value, s.simulate);
  } else if (option == "--test-numbers") {
    ok = ParseYesNo(value, s.test_numbers);
  } else if (IsConsoleOption(option)) {
    ok = ApplyConsoleOption(option, value, s);
  } else {
    // The last resort for a name without a branch above; ApplyRelayOption returns false for one it
    // does not know, which is then reported as a bad value.
    ok = ApplyRelayOption(option, value, s);
  }
  // Quotes the value, which is why --store returns before this point with the message from
  // CheckStoreUri.
  if (!ok) error = "bad value for " + option + ": '" + value + "' (see --help)";
  // Keeps the accepted text under the option's long name. A second use overwrites the first, so a
  // typed option replaces the file's.
  if (ok) out.settings[option] = value;
  return ok;
}

// What administrator commands take as well as the gateway.
bool IsServeOnly(const std::string& option) {
  // --data, --config and --store say where the data is, which commands such as list and backup
  // must know too.
  return option != "--data" && option != "--config" && option != "--store";
}

const std::map<std::string, Command> kCommands = {
    {"add-account", Command::kAddAccount},
    {"remove-account", Command::kRemoveAccount},
    {"add-operator", Command::kAddOperator},
    {"remove-operator", Command::kRemoveOperator},
    {"accounts", Command::kAccounts},
    {"operators", Command::kOperators},
    {"list", Command::kList},
    {"status", Command::kStatus},
    {"backup", Command::kBackup},
    {"copy-store", Command::kCopyStore},
};

// The commands that take one argument: add-account NAME, ...
const std::map<Command, const char*> kArgumentOf = {
    {Command::kAddAccount, "the account NAME"},   {Command::kRemoveAccount, "the account NAME"},
    {Command::kAddOperator, "the operator NAME"}, {Command::kRemoveOperator, "the operator NAME"},
    {Command::kBackup, "the FILE to write"},
};

// list's filters, which are no settings of the gateway (nor keys of the
// configuration file).
const char* const kListOptions[] = {"--number", "--account", "--state",  "--since",
                                    "--limit",  "--overdue", "--replies"};

bool IsListOption(const std::string& name) {
  for (const char* o : kListOptions) {
    if (name == o) return true;
  }
  return false;
}

// The query's states by their English names too, as --state takes them.
const std::pair<const char*, std::string_view> kEnglishStates[] = {
    {"in-transit", text::kInTransit},
    {"delivered", text::kDelivered},
    {"undeliverable", text::kUndeliverable},
};

// What a query answers, as --state compares it: without 已送達's blank.
std::string QueryStateText(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);  // 已送達 is followed by its time
  return std::string(t);
}

// What --state takes: what a query answers, or a relay state.
bool KnownState(const std::string& value) {
  // Needs the Chinese text, as ApplyListOption has already translated the English names. The
  // trailing blank is trimmed from the known text but not from `value`.
  for (std::string_view t : {text::kInTransit, text::kDelivered, text::kUndeliverable}) {
    if (value == QueryStateText(t)) return true;
  }
  for (RelayState s : kRelayStates) {
    if (value == RelayStateName(s)) return true;
  }
  return false;
}

// add-operator's --role, which is no setting of the gateway either.
constexpr const char* kRoleOption = "--role";

bool ApplyRole(const std::string& value, CommandLine& out, std::string& error) {
  // Depends on the command being settled, so ParseCommandLine applies options after it has looked
  // at the words.
  if (out.command != Command::kAddOperator) {
    error = "--role only applies to add-operator";
    return false;
  }
  if (value != "viewer" && value != "operator") {
    error = "bad value for --role: '" + value + "' (viewer or operator)";
    return false;
  }
  out.role = value;
  return true;
}

// copy-store's --to, the store copied into: a URI as --store takes it.
constexpr const char* kToOption = "--to";

bool ApplyTo(const std::string& value, CommandLine& out, std::string& error) {
  // Like --role, this needs the final command, wherever the command word stood among the
  // arguments.
  if (out.command != Command::kCopyStore) {
    error = "--to only applies to copy-store";
    return false;
  }
  // Never echoed, as --store's.
  if (!CheckStoreUri(value, error)) {
    // The check's words name --store: here the option is --to.
    if (error.rfind("--store", 0) == 0) error.replace(0, 7, "--to");
    return false;
  }
  out.copy_to = value;
  return true;
}

// Fills one field of the filter per option. Each field is separate, so filters of different kinds
// add up, while a repeated option keeps its last value.
bool ApplyListOption(const std::string& option, const std::string& value, ListFilter& f,
                     std::string& error) {
  // The default rule, a value that is not empty, is the whole check for --account; the other
  // branches replace it with their own or set a flag for one exact word.
  bool ok = !value.empty();
  if (option == "--number") {
    ok = AllDigits(value);
    f.number = value;
  } else if (option == "--account") {
    f.account = value;
  } else if (option == "--state" && value == kOverdueState) {
    // Overdue is a flag and not one of the stored states, so this branch has to stand before the
    // general --state one, which would otherwise take the word. It leaves `state` unset.
    f.overdue = true;
  } else if (option == "--overdue") {
    ok = ParseYesNo(value, f.overdue);
  } else if (option == "--replies") {
    ok = ParseYesNo(value, f.replies);
  } else if (option == "--state") {
    // An English name is swapped for the query's text, so "delivered" becomes 已送達 without its
    // blank. Other words stay as typed, and KnownState then judges the result, relay states
    // included.
    f.state = value;
    for (const auto& [english, chinese] : kEnglishStates) {
      if (value == english) f.state = QueryStateText(chinese);
    }
    ok = KnownState(*f.state);
  } else if (option == "--since") {
    // Stays empty when the time cannot be read, and that emptiness is the check.
    f.since_ms = ParseLocalTime(value);
    ok = f.since_ms.has_value();
  } else if (option == "--limit") {
    int n = 0;
    ok = ParseInt(value, 1, 1 << 30, n);
    f.limit = n;
  }
  if (!ok) error = "bad value for " + option + ": '" + value + "' (see --help)";
  return ok;
}

// The names accepted both on the command line and, without the dashes, as keys of the
// configuration file. A new one needs a branch in ApplyOption or in one of the two functions it
// hands over to, or its every value is refused. List's filters, --role and --to are kept out, so
// the file cannot hold them.
const char* const kOptions[] = {"--data",
                                "--listen",
                                "--deliver-after",
                                "--slow-reply",
                                "--idle-timeout",
                                "--max-connections",
                                "--max-per-address",
                                "--max-files",
                                "--outbox-buffer",
                                "--store",
                                "--store-wait",
                                "--sync",
                                "--login-threads",
                                "--login-queue",
                                "--login-deadline",
                                "--login-backoff",
                                "--kannel",
                                "--kannel-user",
                                "--kannel-password-file",
                                "--sender",
                                "--dlr-listen",
                                "--country-code",
                                "--dlr-url-base",
                                "--replies-secret-file",
                                "--replies-from",
                                "--validity",
                                "--report-timeout",
                                "--relay-window",
                                "--relay-lease",
                                "--log-messages",
                                "--simulate",
                                "--test-numbers",
                                "--console",
                                "--console-tls-cert",
                                "--console-tls-key",
                                "--console-host",
                                "--kannel-status",
                                "--kannel-status-password-file",
                                "--config"};

bool IsOption(const std::string& name) {
  for (const char* o : kOptions) {
    if (name == o) return true;
  }
  return false;
}

// Options that stand alone on the command line, meaning yes (--simulate);
// --simulate=no and the file's `simulate = no` say no.
bool IsFlag(const std::string& name) {
  // A flag does not take the next argument as its value: "--simulate no" turns simulation on and
  // then fails on the unknown command "no". --log-messages is yes or no as well but not listed, so
  // it does need a value.
  return name == "--simulate" || name == "--test-numbers" || name == "--overdue" ||
         name == "--replies";
}

// Settings whose values are secrets have no key: the secret stays in a file
// of its own, which the configuration names.
const std::map<std::string, std::string> kSecretKeys = {
    {"kannel-password", "kannel-password-file"},
    {"password", "kannel-password-file"},
    {"replies-secret", "replies-secret-file"},
};

bool ApplyConfigEntry(const std::string& file, const ConfigEntry& e, CommandLine& out,
                      std::string& error) {
  // Put before each message, in the form "gateway.conf:12: ".
  const std::string where = file + ":" + std::to_string(e.line) + ": ";
  std::string option = "--" + e.key;
  // Comes before the test for unknown keys, so that someone who writes a secret into the file is
  // told where it belongs. The value is left out of the message.
  if (auto secret = kSecretKeys.find(e.key); secret != kSecretKeys.end()) {
    error = where + e.key +
            " cannot be set here: secrets stay in a file of their own "
            "(chmod 600); name it with " +
            secret->second;
    return false;
  }
  // --config is in kOptions, so without this test it would pass as a known key and reach
  // ApplyOption, which has no branch for it.
  if (e.key == "config") {
    error = where + "a configuration file cannot name another one";
    return false;
  }
  if (!IsOption(option)) {
    error = where + "unknown key '" + e.key + "' (the keys are the long options of --help)";
    return false;
  }
  if (!ApplyOption(option, e.value, out, error)) {
    // The file's own name for the setting: "bad value for listen".
    if (auto at = error.find(option); at != std::string::npos)
      error.replace(at, option.size(), e.key);
    error = where + error;
    return false;
  }
  // Remembers which line gave the setting; ParseCommandLine forgets it again when a typed option
  // takes over.
  out.file_lines[option] = e.line;
  return true;
}

}  // namespace

bool ParseYesNo(const std::string& text, bool& out) {
  // Exact lower case only: "Yes", "true" and "1" are refused and leave `out` as it was.
  if (text != "yes" && text != "no") return false;
  out = text == "yes";
  return true;
}

// Exactly one of simulating and relaying must be chosen. ParseCommandLine does not call this, so
// code that is about to run the gateway has to, and only once the file and the typed options are
// both applied.
bool CheckMode(const ServeOptions& s, std::string& error) {
  if (s.simulate && s.relay) {
    error = "--simulate and --kannel exclude each other: the gateway either relays to Kannel or "
            "only simulates delivery";
    return false;
  }
  if (!s.simulate && !s.relay) {
    error = "nothing to relay to: give --kannel URL (kannel = URL in gateway.conf) to relay "
            "messages to Kannel, or --simulate (simulate = yes) to only pretend delivery, "
            "sending nothing";
    return false;
  }
  return true;
}

bool ReadsPackagedConfig(const CommandLine& line, bool root, bool packaged) {
  const bool administer = line.command != Command::kServe && line.command != Command::kHelp &&
                          line.command != Command::kVersion;
  // Decides and reads nothing itself. Run by root with a packaged configuration present, "list"
  // qualifies, but "list --data DIR" does not, since the place was named; neither does a line that
  // gives --config.
  return administer && root && packaged && !line.config && !line.data;
}

bool ApplyConfigText(const std::string& file, std::string_view text, CommandLine& out,
                     std::string& error) {
  // The whole text is parsed before any entry is applied, so a syntax error leaves `out`
  // untouched. A bad value found later does not: the entries before it have been applied.
  std::vector<ConfigEntry> entries;
  if (!ParseConfig(text, entries, error)) {
    error = file + ":" + error;
    return false;
  }
  for (const auto& e : entries) {
    if (!ApplyConfigEntry(file, e, out, error)) return false;
  }
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  std::vector<std::string> words;
  // Collected first and applied later, because the command may follow its options, as in "--state
  // delivered list", and because the file has to go before them.
  std::vector<std::pair<std::string, std::string>> options;  // in order, values as given
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Ends the parse at once, so wrong arguments after it do not matter, whereas an unknown option
    // before it has already failed.
    if (arg == "--help" || arg == "-h") {
      out.command = Command::kHelp;
      return true;
    }
    if (arg == "--version") {
      out.command = Command::kVersion;
      return true;
    }
    // A lone "-" and an empty argument count as words, not options.
    if (arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    auto eq = arg.find('=');
    std::string option = arg.substr(0, eq);
    if (!IsOption(option) && !IsListOption(option) && option != kRoleOption &&
        option != kToOption) {
      error = "unknown option '" + option + "' (see --help)";
      return false;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (IsFlag(option)) {
      value = "yes";
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, even one that starts with a dash, and
      // steps over it.
      value = args[++i];
    } else {
      error = option + " needs a value (see --help)";
      return false;
    }
    options.emplace_back(option, value);
  }

  // Without a word the command stays as it was when the caller passed `out` in.
  if (!words.empty()) {
    auto it = kCommands.find(words[0]);
    if (it == kCommands.end()) {
      error = "unknown command '" + words[0] + "' (see --help)";
      return false;
    }
    out.command = it->second;
  }
  auto argument = kArgumentOf.find(out.command);
  // Counts the command word itself: 2 for "backup FILE", 1 for "status", 0 when there are no
  // words. In "list foo" the surplus word is words[1], which the message below names.
  std::size_t wanted = argument != kArgumentOf.end() ? 2 : (words.empty() ? 0 : 1);
  if (argument != kArgumentOf.end() && words.size() < 2) {
    error = words[0] + " needs " + argument->second;
    return false;
  }
  if (words.size() > wanted) {
    error = "unexpected argument '" + words[wanted] + "' (see --help)";
    return false;
  }
  if (argument != kArgumentOf.end()) out.name = words[1];

  // The file first, so that the command line's options win.
  for (const auto& [option, value] : options) {
    // Of several --config options the last wins, and only that file is read, after the loop.
    if (option != "--config") continue;
    if (value.empty()) {
      error = "bad value for --config: '' (see --help)";
      return false;
    }
    out.config = value;
  }
  if (out.config) {
    std::string text;
    if (!ReadConfigFile(*out.config, text, error)) return false;
    // The command is not checked against the file's keys, so "list" can read the same file as the
    // gateway, relay settings and all.
    if (!ApplyConfigText(out.config->string(), text, out, error)) return false;
  }
  for (const auto& [option, value] : options) {
    if (option == "--config") continue;
    if (option == kRoleOption) {
      if (!ApplyRole(value, out, error)) return false;
      continue;
    }
    if (option == kToOption) {
      if (!ApplyTo(value, out, error)) return false;
      continue;
    }
    if (IsListOption(option)) {
      if (out.command != Command::kList) {
        error = option + " only applies to list";
        return false;
      }
      if (!ApplyListOption(option, value, out.filter, error)) return false;
      continue;
    }
    // Applies to typed options alone. A gateway setting typed after another command would have no
    // effect there, so it is refused.
    if (out.command != Command::kServe && IsServeOnly(option)) {
      error = option + " only applies when running the gateway";
      return false;
    }
    if (!ApplyOption(option, value, out, error)) return false;
    // The value no longer comes from the file, so its line number must not be blamed for it.
    out.file_lines.erase(option);
  }
  // Can be asked only now that every option has been seen.
  if (out.command == Command::kCopyStore && !out.copy_to) {
    error = "copy-store needs --to postgresql://HOST/DB (the empty PostgreSQL store to fill)";
    return false;
  }
  // Left to the end because the file and the command line may each give half: --kannel may be in
  // the file and --kannel-user typed. Checking either source alone would refuse that.
  return CheckRelay(out.serve, error) && CheckConsole(out.serve, error);
}

}  // namespace gw
