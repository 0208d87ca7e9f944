// Where the gateway is and how long the client waits for it. The address is
// fixed at build time (SORVANE_GATEWAY_ADDRESS); nothing changes it at run
// time but the test seams (GatewayTestSeams.h).
#pragma once

#include "CString.h"

namespace gateway {

constexpr const char* kPortText = "8000";

// Bounds on every wait, so a silent gateway never holds the dialog for ever.
constexpr int kConnectTimeoutMs = 10'000;
constexpr int kIoTimeoutMs = 15'000;  // each send and each reply wait

CString AddressText();
CString PortText();
int ConnectTimeoutMs();
int IoTimeoutMs();

}  // namespace gateway
