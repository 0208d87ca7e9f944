// A throw-away PostgreSQL 15 cluster for the tests of the PostgreSQL store
// (pg-cluster.sh does the work): made and started on 127.0.0.1 at a free
// port at the first use in a test binary, shared by its tests, each of which
// takes a database of its own, and stopped and removed when the binary
// ends. Stop() and Start() let a test take the database away mid-traffic.
#pragma once

#include <optional>
#include <string>

class PgCluster {
 public:
  // The test binary's one cluster, started at the first call; check ok().
  static PgCluster& Shared();
  // A cluster of its own in a new directory under `under`; `durable`: with
  // fsync, as a production server commits (the tests' runs without).
  PgCluster(const std::string& under, bool durable);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool ok() const { return error_.empty(); }
  // Why the cluster could not be made or started.
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // The libpq URI of database `dbname` (as the superuser postgres, no
  // password: the cluster trusts loopback).
  std::string Uri(const std::string& dbname) const;
  // Makes database `name` (letters, digits, underscores); false on failure.
  bool CreateDatabase(const std::string& name);
  // A database of a new name, made for one test: its name, empty on failure.
  std::string FreshDatabase();
  // Runs `sql` on `dbname`; its rows as psql -At prints them, or nothing on
  // a failure.
  std::optional<std::string> Sql(const std::string& dbname, const std::string& sql);

  // Stops the cluster at once, as a crash would; Start brings it back on
  // the same port.
  bool Stop();
  bool Start();

 private:
  bool Launch();  // pg_ctl start on port_
  bool Run(const std::string& args, std::string* out = nullptr);

  std::string dir_;
  std::string error_;
  int port_ = 0;
  int databases_ = 0;
  int owner_pid_ = 0;  // the process that started it stops it
  bool running_ = false;
  bool durable_ = false;
};
