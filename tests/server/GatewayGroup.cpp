/*
 * Runs several gateways against one database made for them in the given cluster. The constructor
 * makes that database or keeps the reason it could not in error_. Commands and started gateways
 * then get the same --store value and differ in their data directory, which is numbered by the
 * gateway's place in the group.
 */
#include "GatewayGroup.h"

#include <cstdlib>

namespace srvtest {

GatewayGroup::GatewayGroup(PgCluster& cluster) : cluster_(cluster) {
  if (!cluster_.ok()) {
    error_ = cluster_.error();
    return;
  }
  db_ = cluster_.FreshDatabase();
  if (db_.empty()) error_ = "no database could be made in the cluster";
}

std::filesystem::path GatewayGroup::DataOf(std::size_t i) const {
  return dirs_.path() / ("gateway" + std::to_string(i));
}

RunResult GatewayGroup::Command(std::size_t through, std::vector<std::string> args,
                                const std::string& input) const {
  args.insert(args.end(), {"--data", DataOf(through).string(), "--store", Uri()});
  return RunGateway(args, input);
}

void GatewayGroup::AddAccount(const std::string& name, const std::string& password,
                              std::size_t through) {
  Command(through, {"add-account", name}, password + "\n");
}

GatewayProcess& GatewayGroup::Start(std::vector<std::string> extra) {
  // The next index is the current count: the third gateway started gets "gateway2", the directory
  // that a command through index 2 names.
  const std::filesystem::path data = DataOf(gateways_.size());
  std::filesystem::create_directories(data);
  extra.push_back("--store");
  extra.push_back(Uri());
  gateways_.push_back(std::make_unique<GatewayProcess>(data, std::move(extra)));
  return *gateways_.back();
}

std::uint16_t ReportPort(const GatewayProcess& gateway) {
  const std::string out = gateway.Output();
  const auto at = out.find("delivery reports on ");
  const auto eol = out.find('\n', at);
  // Until its newline is there the line may hold just part of the port, so it counts as absent.
  if (at == std::string::npos || eol == std::string::npos) return 0;
  const std::string line = out.substr(at, eol - at);
  return static_cast<std::uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
}

}  // namespace srvtest
