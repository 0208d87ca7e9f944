/*
 * Gathers what the running gateway hands in and what the machine supplies into one AppParts, from
 * which the console app and its server are built. Store access is passed on as functions that open
 * a connection when called, so requests get their own. An unreadable message store stops the
 * start, while a missing chart script does not.
 */
#include "console/Console.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "common/Clock.h"
#include "common/Log.h"
#include "console/KannelStatus.h"

namespace gw::console {
namespace {

// Read once at start; an empty result makes the chart's route answer 404.
std::string ReadChartJs() {
  std::ifstream in(kChartJsFile, std::ios::binary);
  if (!in) {
    log::Warning(std::string("console: ") + kChartJsFile +
                 " is missing (Debian package libjs-chart.js); the dashboard shows no chart");
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The machine's own name, as an operator may type it.
std::vector<std::string> MachineNames() {
  char name[256] = {};
  // The last byte is left out of the size, so a name cut short at 255 bytes still ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
  return {name};
}

}  // namespace

std::unique_ptr<ConsoleServer> StartConsole(const ConsoleSettings& settings, const ConsoleRun& run,
                                            std::string& error) {
  AppParts parts;
  // Captures its own share of the store, which therefore outlives `run`.
  parts.open_data = [store = run.store, timeout_ms = run.report_timeout_ms](std::string& e) {
    return store->OpenConsole(kStoreBusyMs, timeout_ms, e);
  };
  parts.open_replies = [store = run.store](std::string& e) {
    return store->OpenReplies(false, kStoreBusyMs, e);
  };
  parts.country_code = run.country_code;
  parts.operators = run.operators;
  parts.live = run.live;
  parts.wake_relay = run.wake_relay;
  parts.claimed = run.claimed;
  parts.through_writer = run.through_writer;
  parts.version = run.version;
  if (run.simulated) parts.banner = kSimulationBanner;
  parts.chart_js = ReadChartJs();
  parts.now_ms = [] { return NowMs(); };
  parts.steady_now = [] { return Sessions::Clock::now(); };
  parts.login_backoff_s = run.login_backoff_s;
  parts.hosts = std::make_shared<OwnHosts>(settings.address, settings.port, settings.tls(),
                                           settings.hosts, MachineNames());
  if (!settings.kannel_status_url.empty()) {
    // The hook below shares ownership, keeping this object alive between calls.
    auto kannel =
        std::make_shared<KannelStatus>(settings.kannel_status_url, run.kannel_status_password);
    parts.kannel_links = [kannel] { return kannel->Links(); };
  }
  std::string probe;
  // Opened only as a test and closed at once; must precede the move of `parts` below.
  if (!parts.open_data(probe)) {
    error = "console: cannot read the message store: " + probe;
    return nullptr;
  }
  return ConsoleServer::Start(settings, std::make_unique<ConsoleApp>(std::move(parts)), error);
}

}  // namespace gw::console
