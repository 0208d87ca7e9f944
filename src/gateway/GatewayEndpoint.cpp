/*
 * Answers each endpoint or time-out query from process-wide overrides that the test setters fill,
 * falling back to the built-in value while an override is empty or zero.
 */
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
std::atomic<int> g_connectTimeoutMs{0};
std::atomic<int> g_ioTimeoutMs{0};

}  // namespace

namespace gateway {

CString AddressText() { return g_address.empty() ? CString(SORVANE_GATEWAY_ADDRESS) : CString(g_address); }

CString PortText() { return g_port.empty() ? CString(kPortText) : CString(g_port); }

int ConnectTimeoutMs() { return g_connectTimeoutMs ? g_connectTimeoutMs.load() : kConnectTimeoutMs; }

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
  g_connectTimeoutMs = 0;
  g_ioTimeoutMs = 0;
}

}  // namespace gateway_test
