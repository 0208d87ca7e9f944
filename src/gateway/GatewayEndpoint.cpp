#include "GatewayEndpoint.h"
#include "GatewayTestSeams.h"

#include <algorithm>
#include <atomic>
#include <string>

#ifndef SORVANE_GATEWAY_ADDRESS
#error "SORVANE_GATEWAY_ADDRESS (the gateway's dotted IPv4 address) must be defined by the build"
#endif

namespace {

constexpr int kShortestTimeoutMs = 1;  // a zero time-out would mean "wait for ever"

// Test redirections; empty / zero means the built-in value.
std::string g_address;
std::string g_port;
// The site's choice (set once at start-up, before any command runs).
gateway::Target g_site;
std::atomic<int> g_connectTimeoutMs{0};
std::atomic<int> g_ioTimeoutMs{0};

}  // namespace

namespace gateway {

void SetSiteTarget(const Target& target) { g_site = target; }

Target CurrentTarget() {
  if (!g_address.empty())
    return {CString(g_address), g_port.empty() ? CString(kPortText) : CString(g_port), {}};
  if (!g_site.host.IsEmpty() || !g_site.problem.IsEmpty()) return g_site;
  return {CString(SORVANE_GATEWAY_ADDRESS), CString(kPortText), {}};
}

CString AddressText() { return CurrentTarget().host; }

CString PortText() { return CurrentTarget().port; }

int ConnectTimeoutMs() {
  return g_connectTimeoutMs ? g_connectTimeoutMs.load() : kConnectTimeoutMs;
}

int IoTimeoutMs() { return g_ioTimeoutMs ? g_ioTimeoutMs.load() : kIoTimeoutMs; }

}  // namespace gateway

namespace gateway_test {

void SetEndpoint(const char* address, const char* port) {
  g_address = address ? address : "";
  // A port counts only with a non-empty address, so a port alone redirects nothing; an address
  // with a null port keeps the built-in 8000.
  g_port = (address && *address && port) ? port : "";
}

void SetTimeouts(int connectMs, int ioMs) {
  // Clamping also keeps a set value apart from the zero that selects the built-in one:
  // SetTimeouts(0, 50) gives 1 ms and 50 ms.
  g_connectTimeoutMs = std::max(connectMs, kShortestTimeoutMs);
  g_ioTimeoutMs = std::max(ioMs, kShortestTimeoutMs);
}

void Reset() {
  g_address.clear();
  g_port.clear();
  g_site = {};
  g_connectTimeoutMs = 0;
  g_ioTimeoutMs = 0;
}

}  // namespace gateway_test
