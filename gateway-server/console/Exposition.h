// /metrics in Prometheus's text format 0.0.4, written by hand: a few dozen
// lines of "# HELP", "# TYPE" and samples need no library. Counters end in
// _total and come from the store's running totals (they survive a restart),
// from the gateway's start (the dialog's logins) or from bearerbox's start
// (its links' figures); gauges are what is true now; the delivery times are
// a histogram in seconds; the process_ families are those every Prometheus
// client library gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/KannelStatus.h"
#include "console/Live.h"
#include "console/ProcessFigures.h"
#include "store/ConsoleData.h"

namespace gw::console {

constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";
// The link the relay's own answers speak for: Kannel's sendsms interface.
constexpr const char* kRelayLink = "sendsms";

// What a scrape shows beside the store's figures and the live ones.
struct Beside {
  std::string version;
  std::optional<ProcessFigures> process;  // none when /proc could not be read
  // Kannel's links: bearerbox's own, when its status page is asked; else
  // the relay's answers as one link kRelayLink (none outside the relay mode).
  std::optional<std::vector<LinkState>> bearerbox;
  std::optional<bool> relay_link_up;
  std::optional<std::int64_t> replies_total;  // none: the replies could not be read
};

std::string Exposition(const Metrics& m, const Live& live, const Beside& beside);

}  // namespace gw::console
