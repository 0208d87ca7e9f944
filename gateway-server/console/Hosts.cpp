/*
 * Decides whether the name in a Host or Origin header is one the console answers for.
 * ParseHostNames turns comma-separated text into lowercase names; OwnHosts keeps the names,
 * address and port. Allows cuts the header with Split, then tries the proxied names, the port, and
 * last the address, localhost or own names. IsOwnOrigin strips the scheme, runs Allows on the rest
 * and then checks the scheme.
 */
#include "console/Hosts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

#include "console/ConsoleSettings.h"

namespace gw::console {
namespace {

constexpr std::size_t kMaxNameBytes = 253;  // a DNS name at most
constexpr std::uint16_t kHttpPort = 80, kHttpsPort = 443;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsName(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameBytes || s.front() == '.' || s.front() == '-') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

// "name:port", "name" or "[v6]:port" into the name (lowercase, without a
// final dot) and the port's text (empty when none was given).
void Split(std::string_view host, std::string& name, std::string_view& port) {
  // In the bracketed form the search starts at ']', since the literal itself holds colons.
  // "Example.ORG.:8080" gives the name "example.org" and the port "8080"; `port` is a view into
  // `host` and must not outlive it.
  std::size_t colon = host.starts_with('[') ? host.find(':', host.find(']')) : host.rfind(':');
  port = colon == std::string_view::npos ? std::string_view() : host.substr(colon + 1);
  name = Lower(host.substr(0, colon));
  if (name.ends_with('.')) name.pop_back();
}

bool SameIpv4(const std::string& a, const std::string& b) {
  in_addr x{}, y{};
  return inet_pton(AF_INET, a.c_str(), &x) == 1 && inet_pton(AF_INET, b.c_str(), &y) == 1 &&
         x.s_addr == y.s_addr;
}

}  // namespace

bool ParseHostNames(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  std::string_view rest = text;
  while (true) {
    auto comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    while (part.starts_with(' ')) part.remove_prefix(1);
    while (part.ends_with(' ')) part.remove_suffix(1);
    if (part.ends_with('.')) part.remove_suffix(1);
    // Empty text, a doubled comma or a trailing one leaves an empty part, which fails here; `out`
    // may then already hold the names before it.
    if (!IsName(part)) return false;
    out.push_back(Lower(part));
    if (comma == std::string_view::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

OwnHosts::OwnHosts(std::string address, std::uint16_t port, bool tls,
                   std::vector<std::string> proxied, std::vector<std::string> own)
    : address_(std::move(address)), port_(port), tls_(tls), proxied_(std::move(proxied)) {
  // Lookups use the lowercase name from Split, so these are lowered here, while `proxied` is kept
  // as given and has to be lowercase already, as ParseHostNames leaves it.
  for (const auto& n : own) own_.push_back(Lower(n));
}

bool OwnHosts::PortIsOurs(std::string_view port) const {
  if (port.empty()) return port_ == (tls_ ? kHttpsPort : kHttpPort);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  // Comparing as unsigned keeps 65616 from wrapping to 80, and trailing text as in "80x" fails.
  return ec == std::errc() && end == port.data() + port.size() && v == port_;
}

bool OwnHosts::Proxied(const std::string& name) const {
  return std::find(proxied_.begin(), proxied_.end(), name) != proxied_.end();
}

bool OwnHosts::Allows(std::string_view host) const {
  if (host.empty()) return true;
  std::string name;
  std::string_view port;
  Split(host, name, port);
  if (Proxied(name)) return true;
  if (!PortIsOurs(port)) return false;
  const bool everywhere = address_ == "0.0.0.0";
  in_addr literal{};
  // An IPv4 literal is settled here and does not reach the name list.
  if (inet_pton(AF_INET, name.c_str(), &literal) == 1)
    return everywhere || SameIpv4(name, address_);
  if (name == "localhost") return everywhere || IsLoopback(address_);
  return !name.empty() && std::find(own_.begin(), own_.end(), name) != own_.end();
}

bool OwnHosts::IsOwnOrigin(std::string_view origin) const {
  const bool secure = origin.starts_with("https://");
  if (!secure && !origin.starts_with("http://")) return false;  // "null" among others
  std::string_view host = origin.substr(secure ? 8 : 7);
  if (host.empty() || !Allows(host)) return false;
  std::string name;
  std::string_view port;
  Split(host, name, port);
  return Proxied(name) || secure == tls_;
}

}  // namespace gw::console
