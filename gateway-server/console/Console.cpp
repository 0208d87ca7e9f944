#include "console/Console.h"

#include <fstream>
#include <iterator>

#include "common/Clock.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "console/ConsoleData.h"
#include "console/KannelStatus.h"
#include "console/Operators.h"

namespace gw::console {
namespace {

std::string ReadChartJs() {
  std::ifstream in(kChartJsFile, std::ios::binary);
  if (!in) {
    log::Warning(std::string("console: ") + kChartJsFile +
                 " is missing (Debian package libjs-chart.js); the dashboard shows no chart");
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A console nobody can sign in to says how to add the first operator.
void TellWhenNoOperator(const std::filesystem::path& data) {
  std::vector<Account> operators;
  std::string error;
  if (LoadAccounts(OperatorsFile(data), operators, error) && operators.empty()) {
    log::Warning("console: no operator yet: sorvane-gateway add-operator NAME");
  }
}

}  // namespace

std::unique_ptr<ConsoleServer> StartConsole(const ConsoleSettings& settings, const ConsoleRun& run,
                                            std::string& error) {
  auto operators = std::make_shared<Operators>(OperatorsFile(run.data));
  if (!operators->ok()) {
    error = "console: cannot start: out of memory";
    return nullptr;
  }
  AppParts parts;
  std::filesystem::path store = MessageStore(run.data);
  const std::int64_t report_timeout_ms = run.report_timeout_ms;
  parts.open_data = [store, report_timeout_ms](std::string& e) {
    return OpenConsoleData(store, kStoreBusyMs, e, report_timeout_ms);
  };
  parts.operators = operators;
  parts.live = run.live;
  parts.wake_relay = run.wake_relay;
  parts.version = run.version;
  if (run.simulated) parts.banner = kSimulationBanner;
  parts.chart_js = ReadChartJs();
  parts.now_ms = [] { return NowMs(); };
  parts.steady_now = [] { return Sessions::Clock::now(); };
  parts.login_backoff_s = run.login_backoff_s;
  if (!settings.kannel_status_url.empty()) {
    std::shared_ptr<KannelStatus> kannel =
        KannelStatus::Make(settings.kannel_status_url, settings.kannel_status_password_file, error);
    if (!kannel) return nullptr;
    parts.kannel_links = [kannel] { return kannel->LinksJson(); };
  }
  std::string probe;
  if (!parts.open_data(probe)) {
    error = "console: cannot read the message store: " + probe;
    return nullptr;
  }
  TellWhenNoOperator(run.data);
  return ConsoleServer::Start(settings, std::make_unique<ConsoleApp>(std::move(parts)), error);
}

}  // namespace gw::console
