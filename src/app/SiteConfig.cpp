#include "SiteConfig.h"

#include <algorithm>
#include <charconv>

#include "GatewayEndpoint.h"
#include "afxwin.h"
#include "codepage.h"
#include "resource.h"
#include "siteconfig.h"

namespace siteconfig {

namespace {

constexpr std::string_view kGatewayKey = "gateway";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::string_view kBlanks = " \t";
constexpr unsigned kPortMax = 65535;
constexpr std::size_t kPortDigitsMax = 5;
constexpr std::size_t kHostNameMax = 253;
constexpr std::size_t kLabelMax = 63;
// A word from the file quoted in a message box: printable ASCII, cut here.
constexpr std::size_t kQuotedMax = 40;

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 1123 host names: dot-separated labels of letters, digits and inner
// hyphens, and a last label that is not all digits (which would make it a
// malformed address); one trailing dot allowed.
bool IsHostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > kHostNameMax) return false;
  std::string_view last;
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > kLabelMax || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!IsAlnum(c) && c != '-') return false;
    last = label;
    name.remove_prefix(dot == std::string_view::npos ? name.size() : dot + 1);
    if (dot != std::string_view::npos && name.empty())
      return false;  // "a..b" or a second dot at the end
  }
  return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits only, 1 to 65535; leading zeros allowed and dropped.
bool ParsePort(std::string_view text, std::string* port) {
  std::size_t zeros = 0;
  while (zeros + 1 < text.size() && text[zeros] == '0') ++zeros;
  const std::string_view digits = text.substr(zeros);
  if (digits.empty() || digits.size() > kPortDigitsMax) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
      value > kPortMax)
    return false;
  *port = std::to_string(value);
  return true;
}

Setting Faulty(Fault fault, int line, std::string_view word = {}) {
  Setting s;
  s.fault = fault;
  s.line = line;
  s.word = std::string(word);
  return s;
}

// The value of a gateway line into setting.host and setting.port.
Setting ParseGateway(std::string_view value, int line) {
  const std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) {
    if (value.empty()) return Faulty(Fault::kEmptyHost, line);
    return Faulty(Fault::kNoPort, line, value);
  }
  const std::string_view host = value.substr(0, colon);
  const std::string_view port = value.substr(colon + 1);
  if (host.empty()) return Faulty(Fault::kEmptyHost, line);
  const bool digitsAndDots = host.find_first_not_of("0123456789.") == std::string_view::npos;
  if (digitsAndDots ? !IsDottedQuad(std::string(host)) : !IsHostName(host))
    return Faulty(Fault::kBadHost, line, host);
  Setting s;
  if (!ParsePort(port, &s.port)) return Faulty(Fault::kBadPort, line, port);
  s.host = std::string(host);
  s.line = line;
  return s;
}

// Bytes from the file as a message box may show them.
CString Quoted(const std::string& word) {
  std::string shown;
  for (char c : word.substr(0, kQuotedMax)) shown += (c >= ' ' && c <= '~') ? c : '?';
  if (word.size() > kQuotedMax) shown += "...";
  return CString(shown);
}

CString Text(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

CString Reason(const Setting& s) {
  CString reason;
  switch (s.fault) {
    case Fault::kNone:
      break;
    case Fault::kUtf16:
      return Text(IDS_SITE_UTF16);
    case Fault::kNotSetting:
      return Text(IDS_SITE_NOT_SETTING);
    case Fault::kUnknownKey:
      reason.Format(Text(IDS_SITE_UNKNOWN_KEY).GetString(), Quoted(s.word).GetString());
      break;
    case Fault::kRepeated:
      reason.Format(Text(IDS_SITE_REPEATED).GetString(), s.earlierLine);
      break;
    case Fault::kEmptyHost:
      return Text(IDS_SITE_EMPTY_HOST);
    case Fault::kBadHost:
      reason.Format(Text(IDS_SITE_BAD_HOST).GetString(), Quoted(s.word).GetString());
      break;
    case Fault::kNoPort:
      return Text(IDS_SITE_NO_PORT);
    case Fault::kBadPort:
      reason.Format(Text(IDS_SITE_BAD_PORT).GetString(), Quoted(s.word).GetString());
      break;
  }
  return reason;
}

CString PathText(const std::string& path) { return CString(Utf8ToAnsi(path)); }

}  // namespace

Setting Parse(std::string_view bytes) {
  if (bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom))
    return Faulty(Fault::kUtf16, 1);
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  Setting found;
  for (int number = 1; !bytes.empty(); ++number) {
    const std::size_t eol = bytes.find('\n');
    std::string_view raw = bytes.substr(0, eol);
    bytes.remove_prefix(eol == std::string_view::npos ? bytes.size() : eol + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Faulty(Fault::kNotSetting, number);
    const std::string_view key = Trim(line.substr(0, eq));
    if (key != kGatewayKey) return Faulty(Fault::kUnknownKey, number, key);
    if (found.line != 0) {
      Setting s = Faulty(Fault::kRepeated, number);
      s.earlierLine = found.line;
      return s;
    }
    found = ParseGateway(Trim(line.substr(eq + 1)), number);
    if (found.fault != Fault::kNone) return found;
  }
  return found;
}

CString FaultText(const Setting& setting, const std::string& path) {
  CString text;
  text.Format(Text(IDS_SITE_CONFIG_BAD).GetString(), PathText(path).GetString(), setting.line,
              Reason(setting).GetString());
  return text;
}

void ApplyAtStartUp() {
  const std::string path = SiteConfigPath();
  std::string bytes;
  const SiteConfigRead read =
      path.empty() ? SiteConfigRead::kMissing : ReadSiteConfig(path, &bytes);
  gateway::Target target;
  if (read == SiteConfigRead::kUnreadable) {
    target.problem.Format(Text(IDS_SITE_CONFIG_UNREADABLE).GetString(), PathText(path).GetString());
  } else if (read == SiteConfigRead::kRead) {
    const Setting setting = Parse(bytes);
    if (setting.fault != Fault::kNone) {
      target.problem = FaultText(setting, path);
    } else if (!setting.host.empty()) {
      target.host = CString(setting.host);
      target.port = CString(setting.port);
    }
  }
  gateway::SetSiteTarget(target);
  if (!target.problem.IsEmpty()) AfxMessageBox(target.problem);
}

}  // namespace siteconfig
