#include "CommandLine.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace gw {
namespace {

constexpr double kMaxSeconds = 365.0 * 24 * 3600;
constexpr int kMaxConnections = 100000;
constexpr int kMaxLoginThreads = 64;
constexpr int kMaxLoginQueue = 100000;
constexpr double kMaxBackoff = 300;  // the longest wait there is
constexpr int kMinFiles = 16;  // standard streams, listener, epoll, store...
constexpr int kMaxFiles = 1 << 20;
constexpr int kMinOutboxBuffer = 256;  // more than one outbox line
constexpr int kMaxOutboxBuffer = 1 << 30;

bool ParseSeconds(const std::string& text, double& out, bool allow_zero) {
  // Plain decimal only: strtod alone would also take "inf", "0x10" or "1e3".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxSeconds) return false;
  if (!allow_zero && v == 0) return false;
  out = v;
  return true;
}

bool ParseInt(const std::string& text, int min, int max, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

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
constexpr int kMaxValidityMinutes = 365 * 24 * 60;

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// http:// or https://, a host, no query, fragment, blank or control
// character: the report URL's path and query follow it.
bool IsUrlBase(const std::string& text) {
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
  if (option == "--dlr-url-base") {
    r.report_url_base = value;
    while (r.report_url_base.ends_with('/')) r.report_url_base.pop_back();
    return IsUrlBase(r.report_url_base);
  }
  if (option == "--validity") {
    return ParseInt(value, 1, kMaxValidityMinutes, r.kannel.validity_minutes);
  }
  if (option == "--country-code") {
    r.kannel.country_code = value;
    return AllDigits(value) && value.size() <= kMaxCountryCodeDigits && value[0] != '0';
  }
  return false;  // not a relay option
}

// Relay options hang together: --kannel needs the account, and the others
// need --kannel.
bool CheckRelay(const ServeOptions& s, std::string& error) {
  if (!s.relay) return true;
  if (s.relay->kannel.url.empty()) {
    error = "--kannel-user, --kannel-password-file, --sender, --dlr-listen, --dlr-url-base, "
            "--country-code and --validity only apply with --kannel URL";
    return false;
  }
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

// Applies one option to `out`; false with `error` when its value is wrong.
bool ApplyOption(const std::string& option, const std::string& value, CommandLine& out,
                 std::string& error) {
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
  } else if (option == "--store-wait") {
    ok = ParseSeconds(value, s.store_wait, true);
  } else if (option == "--max-connections") {
    ok = ParseInt(value, 1, kMaxConnections, s.max_connections);
  } else if (option == "--login-threads") {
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
    s.sync = value == "off" ? Sync::kOff : Sync::kFull;
  } else {
    ok = ApplyRelayOption(option, value, s);
  }
  if (!ok) error = "bad value for " + option + ": '" + value + "' (see --help)";
  return ok;
}

bool IsServeOnly(const std::string& option) { return option != "--data"; }

const std::map<std::string, Command> kCommands = {
    {"add-account", Command::kAddAccount},
    {"accounts", Command::kAccounts},
    {"list", Command::kList},
};

const char* const kOptions[] = {"--data",           "--listen",         "--deliver-after",
                                "--slow-reply",     "--idle-timeout",   "--max-connections",
                                "--max-per-address", "--max-files",     "--outbox-buffer",
                                "--store-wait",     "--sync",           "--login-threads",
                                "--login-queue",    "--login-deadline", "--login-backoff",
                                "--kannel",         "--kannel-user",    "--kannel-password-file",
                                "--sender",         "--dlr-listen",     "--country-code",
                                "--dlr-url-base",   "--validity"};

bool IsOption(const std::string& name) {
  for (const char* o : kOptions) {
    if (name == o) return true;
  }
  return false;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  std::vector<std::string> words;
  std::vector<std::string> serve_only;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out.command = Command::kHelp;
      return true;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    auto eq = arg.find('=');
    std::string option = arg.substr(0, eq);
    if (!IsOption(option)) {
      error = "unknown option '" + option + "' (see --help)";
      return false;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = option + " needs a value (see --help)";
      return false;
    }
    if (!ApplyOption(option, value, out, error)) return false;
    if (IsServeOnly(option)) serve_only.push_back(option);
  }

  if (!words.empty()) {
    auto it = kCommands.find(words[0]);
    if (it == kCommands.end()) {
      error = "unknown command '" + words[0] + "' (see --help)";
      return false;
    }
    out.command = it->second;
  }
  std::size_t wanted = out.command == Command::kAddAccount ? 2 : (words.empty() ? 0 : 1);
  if (out.command == Command::kAddAccount && words.size() < 2) {
    error = "add-account needs the account NAME";
    return false;
  }
  if (words.size() > wanted) {
    error = "unexpected argument '" + words[wanted] + "' (see --help)";
    return false;
  }
  if (out.command == Command::kAddAccount) out.name = words[1];
  if (out.command != Command::kServe && !serve_only.empty()) {
    error = serve_only[0] + " only applies when running the gateway";
    return false;
  }
  return CheckRelay(out.serve, error);
}

}  // namespace gw
