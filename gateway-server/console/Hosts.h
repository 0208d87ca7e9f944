// The names the console answers for, as a request's Host header gives them:
// a page of another site whose name an attacker points at the console's
// address (DNS rebinding) sends its own name, which is none of these.
//  - the console's address (any IPv4 or IPv6 literal when it listens on
//    0.0.0.0), with the console's port;
//  - `localhost` on loopback or 0.0.0.0, and the machine's own host name,
//    with the console's port;
//  - each name given with console-host (a name behind a proxy), on any port:
//    the port is the proxy's.
// A request without Host (HTTP/1.0) is answered: no browser sends one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw::console {

// "gw.example.org" or "a.example,b.example": names of letters, digits, '-'
// and '.', without a port; false for anything else.
bool ParseHostNames(const std::string& text, std::vector<std::string>& out);

class OwnHosts {
 public:
  // `address` as the console listens on it; `names`: console-host's and the
  // machine's own, matched without regard to case.
  OwnHosts(std::string address, std::uint16_t port, bool tls, std::vector<std::string> proxied,
           std::vector<std::string> own);
  // Once the port is known (port 0 picks one).
  void SetPort(std::uint16_t port) { port_ = port; }
  bool Allows(std::string_view host) const;
  // Whether an Origin header names one of the console's own pages: through
  // one of its names, under its own scheme (a proxy's name under either, as
  // the proxy may add or take away TLS).
  bool IsOwnOrigin(std::string_view origin) const;

 private:
  bool PortIsOurs(std::string_view port) const;
  bool Proxied(const std::string& name) const;

  std::string address_;
  std::atomic<std::uint16_t> port_;
  bool tls_;
  std::vector<std::string> proxied_, own_;
};

}  // namespace gw::console
