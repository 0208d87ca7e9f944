// The store engines the gateway's tests run on: the SQLite store of the data
// directory, and a PostgreSQL store on a database of its own in the test
// binary's cluster (PgCluster.h), for the cases that run on both.
#pragma once

#include <string>
#include <vector>

#include "PgCluster.h"

namespace srvtest {

enum class Engine { kSqlite, kPostgres };

inline const char* EngineName(Engine e) { return e == Engine::kSqlite ? "SQLite" : "PostgreSQL"; }

// `options` and what puts the gateway's store on `engine`: nothing more for
// SQLite, --store URI of a fresh database for PostgreSQL (none when the
// cluster could not be started: the gateway then fails to start, saying so).
inline std::vector<std::string> WithStoreOn(Engine engine, std::vector<std::string> options = {}) {
  if (engine == Engine::kSqlite) return options;
  PgCluster& cluster = PgCluster::Shared();
  const std::string db = cluster.ok() ? cluster.FreshDatabase() : std::string();
  options.push_back("--store");
  options.push_back(db.empty() ? "postgresql://127.0.0.1:1/no-test-cluster" : cluster.Uri(db));
  return options;
}

}  // namespace srvtest
