// Starts the operator's console of a running gateway: its store
// connections, its operators and its server, from what the gateway hands in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/ConsoleServer.h"
#include "console/ConsoleSettings.h"
#include "console/Live.h"
#include "console/Operators.h"
#include "store/StoreEngine.h"

namespace gw::console {

// Where Debian's libjs-chart.js puts Chart.js, which the dashboard draws with.
constexpr const char* kChartJsFile = "/usr/share/javascript/chart.js/chart.min.js";
constexpr int kStoreBusyMs = 2000;  // a console read waits this long for the store's lock

struct ConsoleRun {
  std::shared_ptr<const StoreEngine> store;  // the console's connections come from it
  std::shared_ptr<Operators> operators;      // who may sign in
  // bearerbox's status password as it goes into the query (percent-encoded),
  // held by the gateway; set when the status page is asked.
  std::function<std::string_view()> kannel_status_password;
  Live* live = nullptr;
  std::function<void()> wake_relay;  // unset outside the relay mode
  ClaimedHooks claimed;              // unset outside the relay mode
  std::function<ActionResult(const Action& action)> through_writer;
  std::string version;
  double login_backoff_s = 1;
  bool simulated = false;  // every page says that no message is sent
  // When a message Kannel accepted counts as overdue (its final report not
  // come within this long of its submit).
  std::int64_t report_timeout_ms = 0;
  std::string country_code;  // the relay's: the forms of a conversation's number
};

// What every page of a simulating gateway's console says on top.
constexpr const char* kSimulationBanner = "模擬模式：簡訊並未送出";

// Null with `error` when the console cannot start (the gateway then does not).
std::unique_ptr<ConsoleServer> StartConsole(const ConsoleSettings& settings, const ConsoleRun& run,
                                            std::string& error);

}  // namespace gw::console
