#include "GatewayGroup.h"

#include <cstdlib>

namespace srvtest {
namespace {

constexpr const char* kAccountsFile = "accounts";
constexpr const char* kAccountsDir = "accounts";  // where add-account writes first

}  // namespace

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

// The accounts are files of a data directory: made once, then copied into
// every gateway's.
void GatewayGroup::AddAccount(const std::string& name, const std::string& password) {
  const std::filesystem::path first = dirs_.path() / kAccountsDir;
  srvtest::AddAccount(first, name, password);
  for (std::size_t i = 0; i < gateways_.size(); ++i) {
    std::filesystem::copy_file(first / kAccountsFile, DataOf(i) / kAccountsFile,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

GatewayProcess& GatewayGroup::Start(std::vector<std::string> extra) {
  const std::filesystem::path data = DataOf(gateways_.size());
  std::filesystem::create_directories(data);
  const std::filesystem::path accounts = dirs_.path() / kAccountsDir / kAccountsFile;
  if (std::filesystem::exists(accounts)) std::filesystem::copy_file(accounts, data / kAccountsFile);
  extra.push_back("--store");
  extra.push_back(Uri());
  gateways_.push_back(std::make_unique<GatewayProcess>(data, std::move(extra)));
  return *gateways_.back();
}

std::uint16_t ReportPort(const GatewayProcess& gateway) {
  const std::string out = gateway.Output();
  const auto at = out.find("delivery reports on ");
  const auto eol = out.find('\n', at);
  if (at == std::string::npos || eol == std::string::npos) return 0;
  const std::string line = out.substr(at, eol - at);
  return static_cast<std::uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
}

}  // namespace srvtest
