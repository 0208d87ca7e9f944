// Several gateways on one PostgreSQL store, for the tests and benchmarks of
// what they share: a database of its own in a PgCluster (the test binary's
// unless given), a data directory per gateway, each gateway started with
// --store naming the database. The gateways are stopped before the group
// goes away; the database stays with its cluster.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GatewayProcess.h"
#include "PgCluster.h"

namespace srvtest {

class GatewayGroup {
 public:
  explicit GatewayGroup(PgCluster& cluster = PgCluster::Shared());
  GatewayGroup(const GatewayGroup&) = delete;
  GatewayGroup& operator=(const GatewayGroup&) = delete;

  // The database was made; else error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  PgCluster& cluster() { return cluster_; }
  std::string Uri() const { return cluster_.Uri(db_); }
  // Runs `sql` on the group's database (PgCluster::Sql).
  std::optional<std::string> Sql(const std::string& sql) { return cluster_.Sql(db_, sql); }

  // An administrator's command (`args`, `input` on standard input) through
  // the data directory of gateway `through` (started or not), on the store.
  RunResult Command(std::size_t through, std::vector<std::string> args,
                    const std::string& input = "") const;
  // A dialog account in the store, which every gateway of the group,
  // started or to be started, serves; added through gateway `through`'s
  // command line.
  void AddAccount(const std::string& name, const std::string& password, std::size_t through = 0);
  // Starts another gateway on the store with `extra` options (as
  // GatewayProcess takes them); check started().
  GatewayProcess& Start(std::vector<std::string> extra = {});
  GatewayProcess& operator[](std::size_t i) { return *gateways_[i]; }
  std::size_t size() const { return gateways_.size(); }

 private:
  std::filesystem::path DataOf(std::size_t i) const;

  PgCluster& cluster_;
  std::string db_;
  std::string error_;
  TempDir dirs_;
  std::vector<std::unique_ptr<GatewayProcess>> gateways_;
};

// The port of a relaying gateway's delivery reports, from its "delivery
// reports on ADDR:PORT" line; 0 before it.
std::uint16_t ReportPort(const GatewayProcess& gateway);

}  // namespace srvtest
