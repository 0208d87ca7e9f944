/*
 * Drives a PostgreSQL cluster through a shell script, one command line per operation. The
 * constructor makes a directory, initialises it and tries to start the server, keeping a failure
 * in error_ instead of throwing. Queries and database creation go through Sql to Run, which
 * reports success only when the script exits with 0. Stop and Start reuse dir_ and port_, so the
 * data and the URI outlast a restart.
 */
#include "PgCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kStartTries = 3;  // a free port found may be taken before the start

// `text` as one word of a shell command line.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A port of 127.0.0.1 free at the moment.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  // The zeroed sin_port makes bind choose a free port, which getsockname reads back. On failure
  // port stays 0, which the constructor counts as a failed try.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

PgCluster& PgCluster::Shared() {
  static PgCluster cluster("/tmp", false);
  return cluster;
}

PgCluster::PgCluster(const std::string& under, bool durable)
    : owner_pid_(getpid()), durable_(durable) {
  std::string pattern = under + "/sorvane-pg-XXXXXX";
  // mkdtemp replaces the X's in place; dir_ is set only after it succeeds, so an empty dir_ tells
  // the destructor there is nothing to remove.
  if (!mkdtemp(pattern.data())) {
    error_ = "cannot make the cluster's directory under " + under;
    return;
  }
  dir_ = pattern;
  if (!Run("init " + Quoted(dir_))) {
    error_ = "initdb failed in " + dir_;
    return;
  }
  for (int i = 0; i < kStartTries && !running_; ++i) {
    port_ = FreePort();
    running_ = port_ != 0 && Launch();
  }
  if (!running_) error_ = "the cluster in " + dir_ + " did not start (see " + dir_ + "/data/log)";
}

PgCluster::~PgCluster() {
  // A forked child inherits this object, and its exit must not stop the parent's cluster or delete
  // its files.
  if (getpid() != owner_pid_ || dir_.empty()) return;
  if (running_) Run("stop " + Quoted(dir_));
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool PgCluster::Run(const std::string& args, std::string* out) {
  const std::string command = std::string(SORVANE_PG_CLUSTER_SCRIPT) + " " + args;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  std::array<char, 4096> buffer{};
  std::string text;
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), p)) > 0;) text.append(buffer.data(), n);
  const int status = pclose(p);
  if (out) *out = text;
  return status == 0;
}

std::string PgCluster::Uri(const std::string& dbname) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + dbname;
}

std::optional<std::string> PgCluster::Sql(const std::string& dbname, const std::string& sql) {
  std::string out;
  if (!Run("psql " + Quoted(dir_) + " " + std::to_string(port_) + " " + Quoted(dbname) + " " +
               Quoted(sql),
           &out)) {
    return std::nullopt;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool PgCluster::CreateDatabase(const std::string& name) {
  return Sql("postgres", "CREATE DATABASE " + name).has_value();
}

std::string PgCluster::FreshDatabase() {
  // The counter advances even when creation fails, so a name is not tried twice: process 4321 gets
  // test_4321_1, then test_4321_2.
  const std::string name = "test_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  return CreateDatabase(name) ? name : std::string();
}

bool PgCluster::Launch() {
  return Run("start " + Quoted(dir_) + " " + std::to_string(port_) + (durable_ ? " durable" : ""));
}

bool PgCluster::Stop() {
  if (!running_) return true;
  // A failed stop leaves running_ true, so the destructor tries again.
  running_ = !Run("stop " + Quoted(dir_));
  return !running_;
}

bool PgCluster::Start() {
  if (running_) return true;
  running_ = Launch();
  return running_;
}
