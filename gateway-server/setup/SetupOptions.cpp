#include "setup/SetupOptions.h"

#include <charconv>
#include <map>

namespace gw::setup {
namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxSystemIdBytes = 15;    // SMPP 3.4: a C string of 16 octets
constexpr std::size_t kMaxSystemTypeBytes = 12;  // 13 octets
constexpr std::size_t kMaxSenderDigits = 20;     // a source_addr of 21 octets
constexpr std::size_t kMinSenderDigits = 3;
constexpr std::size_t kMaxSenderName = 11;  // an alphanumeric sender, in GSM
constexpr int kMaxThroughput = 10000;
constexpr int kMaxMsgIdType = 3;

bool ParseNumber(const std::string& text, int min, int max, int& out) {
  int base = 10;
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  int v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v < min ||
      v > max) {
    return false;
  }
  out = v;
  return true;
}

bool Printable(const std::string& text, bool blank_allowed) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || (c == ' ' && !blank_allowed)) return false;
  }
  return true;
}

// A host name or an IPv4 address, as Kannel's host takes it.
bool IsHost(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostBytes || host.front() == '-' || host.front() == '.') {
    return false;
  }
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The office's number (digits, + in front for an international one) or a
// short name, as an SMS centre shows a sender.
bool IsSender(const std::string& text) {
  if (text.empty()) return false;
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
    return digits.size() >= kMinSenderDigits && digits.size() <= kMaxSenderDigits;
  }
  if (text.size() > kMaxSenderName || text.front() == ' ' || text.back() == ' ') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ' ' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool Apply(const std::string& option, const std::string& value, SetupOptions& o) {
  if (option == "--smpp") {
    auto colon = value.rfind(':');
    if (colon == std::string::npos) return false;
    o.host = value.substr(0, colon);
    return IsHost(o.host) && ParseNumber(value.substr(colon + 1), 1, 65535, o.port);
  }
  if (option == "--system-id") {
    o.system_id = value;
    return !value.empty() && value.size() <= kMaxSystemIdBytes && Printable(value, false);
  }
  if (option == "--password-file") {
    o.password_file = value;
    return !value.empty();
  }
  if (option == "--system-type") {
    o.system_type = value;
    return value.size() <= kMaxSystemTypeBytes && Printable(value, false);
  }
  if (option == "--source-number") {
    o.source_number = value;
    return IsSender(value);
  }
  int n = 0;
  if (option == "--throughput") {
    if (!ParseNumber(value, 1, kMaxThroughput, n)) return false;
    o.throughput = n;
    return true;
  }
  if (option == "--transmitter-receiver") {
    if (!ParseNumber(value, 1, 65535, n)) return false;
    o.receive_port = n;
    return true;
  }
  if (option == "--msg-id-type") {
    if (!ParseNumber(value, 0, kMaxMsgIdType, n)) return false;
    o.msg_id_type = n;
    return true;
  }
  if (option == "--modem") {
    o.modem = value;
    return value.starts_with('/') && Printable(value, false);
  }
  if (option == "--config") {
    o.config = value;
    return value.starts_with('/');
  }
  if (option == "--root") {
    o.root = value;
    return !value.empty();
  }
  return false;
}

const std::map<std::string, const char*> kHints = {
    {"--smpp", "HOST:PORT, a host name or IPv4 address and a port"},
    {"--system-id", "the provider's system-id, 1 to 15 characters without blanks"},
    {"--password-file", "a FILE"},
    {"--system-type", "at most 12 characters without blanks"},
    {"--source-number",
     "the office's number (3 to 20 digits, + in front for +CC...) or a name of at most 11 "
     "letters, digits, blanks, dots or dashes"},
    {"--throughput", "messages a second, 1 to 10000"},
    {"--transmitter-receiver", "the receiver's PORT"},
    {"--msg-id-type", "0 to 3 (0x00 to 0x03)"},
    {"--modem", "the modem's DEVICE, e.g. /dev/ttyUSB0"},
    {"--config", "an absolute path"},
    {"--root", "a DIR"},
};

// Settings that only an SMPP account has.
const char* const kSmppOnly[] = {"--system-id",  "--password-file",        "--system-type",
                                 "--throughput", "--transmitter-receiver", "--msg-id-type"};

}  // namespace

bool ParseSetupOptions(const std::vector<std::string>& args, SetupOptions& out,
                       std::string& error) {
  std::map<std::string, bool> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto eq = arg.find('=');
    std::string option = arg.substr(0, eq);
    auto hint = kHints.find(option);
    if (!arg.starts_with("--") || hint == kHints.end()) {
      error = "setup-kannel: unknown " + std::string(arg.starts_with("-") ? "option" : "argument") +
              " '" + option + "' (see --help)";
      return false;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = "setup-kannel: " + option + " needs " + hint->second;
      return false;
    }
    if (given[option]) {
      error = "setup-kannel: " + option + " is given twice";
      return false;
    }
    given[option] = true;
    if (!Apply(option, value, out)) {
      error = "setup-kannel: bad value for " + option + ": '" + value + "' (" + hint->second + ")";
      return false;
    }
  }
  if (given["--smpp"] == given["--modem"]) {
    error = "setup-kannel needs the provider's --smpp HOST:PORT (with --system-id ID and "
            "--password-file FILE), or --modem DEVICE for a GSM modem";
    return false;
  }
  if (out.modem_given()) {
    for (const char* option : kSmppOnly) {
      if (given[option]) {
        error = std::string("setup-kannel: ") + option +
                " is a setting of an SMPP account, not of --modem";
        return false;
      }
    }
  } else if (!given["--system-id"] || !given["--password-file"]) {
    error = "setup-kannel --smpp needs --system-id ID and --password-file FILE (the SMPP password "
            "on its first line), as the provider gave them";
    return false;
  }
  return true;
}

}  // namespace gw::setup
