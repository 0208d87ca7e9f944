// Where the gateway is and how long the client waits for it. The address is
// built in (SORVANE_GATEWAY_ADDRESS, port kPortText) unless the site's
// settings file names another gateway at start-up (src/app/SiteConfig.h),
// or tells, with a bad line, that no gateway may be used at all; the test
// seams (GatewayTestSeams.h) redirect it over both.
#pragma once

#include "CString.h"

namespace gateway {

constexpr const char* kPortText = "8000";

// Bounds on every wait, so a silent gateway never holds the dialog for ever.
constexpr int kConnectTimeoutMs = 10'000;
constexpr int kIoTimeoutMs = 15'000;  // each send and each reply wait

// The gateway the commands log in to.
struct Target {
  CString host;     // a dotted IPv4 address or a host name
  CString port;     // decimal text
  CString problem;  // not empty: there is no gateway, and this says why
};

// The site's choice, made at start-up: a host and port, or a problem, or
// an empty Target for the built-in gateway.
void SetSiteTarget(const Target& target);
// The test redirection, else the site's choice, else the built-in gateway.
Target CurrentTarget();

// CurrentTarget's host and port.
CString AddressText();
CString PortText();
int ConnectTimeoutMs();
int IoTimeoutMs();

}  // namespace gateway
