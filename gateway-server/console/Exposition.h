// /metrics in Prometheus's text format 0.0.4, written by hand: a few dozen
// lines of "# HELP", "# TYPE" and samples need no library. Counters end in
// _total and come from the store's running totals (they survive a restart)
// or, for the dialog's logins, from the gateway's start; gauges are what is
// true now; the delivery times are a histogram in seconds.
#pragma once

#include <string>

#include "console/Live.h"
#include "store/ConsoleData.h"

namespace gw::console {

constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

std::string Exposition(const Metrics& m, const Live& live, std::int64_t now_ms);

}  // namespace gw::console
