// How the store's PostgreSQL engine uses libpq, in one place: a connection
// opened from a libpq connection URI that makes itself again after the
// server went away, statements with parameters only (the SQL text is always
// the engine's own; every value travels apart from it), results read in
// binary (bytea as its bytes, CP950 untouched), transactions nested as
// savepoints, and a deadline that bounds every wait, on the server (its
// statement and lock timeouts) and on this side (a server that does not
// answer). No error text ever holds the password. Nothing outside
// store/postgresql/ includes libpq-fe.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct pg_conn;
struct pg_result;

namespace gw::pg {

using Clock = std::chrono::steady_clock;

// The values of one statement, in the order of its $1, $2, ... Each is sent
// in binary with its type named, so that no value is ever read as SQL.
class Params {
 public:
  Params& Int(std::int64_t v);  // bigint
  Params& Text(std::string_view v);
  Params& Bytes(std::string_view v);  // bytea
  Params& Null();
  // `more`'s values after these (several rows of one statement).
  Params& Append(const Params& more);
  template <typename E>
  requires std::is_enum_v<E> Params& Int(E v) { return Int(static_cast<std::int64_t>(v)); }

  int size() const { return static_cast<int>(types_.size()); }

 private:
  friend class Connection;
  void Add(unsigned type, std::string bytes, bool null = false);

  std::vector<unsigned> types_;
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
};

// One statement's outcome: its rows, read in binary, or its failure.
class Result {
 public:
  Result() = default;
  explicit Result(pg_result* r);
  ~Result();
  Result(Result&& other) noexcept;
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // The statement succeeded (with or without rows).
  bool ok() const;
  int Rows() const;
  // Rows a write changed ("UPDATE 3").
  std::int64_t Changed() const;
  bool IsNull(int row, int column) const;
  // smallint, integer, bigint or boolean; 0 for NULL.
  std::int64_t Int(int row, int column) const;
  // text or bytea, as stored.
  std::string Bytes(int row, int column) const;
  // The five characters of the failure's SQLSTATE; empty when none.
  std::string State() const;

 private:
  friend class Connection;
  pg_result* r_ = nullptr;
};

// SQLSTATEs the engine tells apart.
namespace state {
constexpr std::string_view kUniqueViolation = "23505";
constexpr std::string_view kUndefinedTable = "42P01";
constexpr std::string_view kQueryCanceled = "57014";     // statement_timeout
constexpr std::string_view kLockNotAvailable = "55P03";  // lock_timeout
}  // namespace state

// What a --store URI is, before any connection is made.
struct UriCheck {
  bool ok = false;
  std::string error;  // when not ok; never holds the password
  std::string shown;  // the store named for messages: postgresql://user@host:port/db
};
// Checks that `uri` is a libpq connection URI (postgresql:// or
// postgres://) that carries no password of its own: a password in the URI
// would show in the process list and the configuration; it belongs in the
// file PGPASSFILE or the URI's passfile= names.
UriCheck CheckUri(const std::string& uri);
// Whether `text` names a PostgreSQL store (its scheme), checked or not.
bool IsPostgresUri(std::string_view text);

// One connection to the store's database. A connection that broke (the
// server stopped or restarted, the network dropped) is made again by the
// next statement outside a transaction; inside one, the transaction is lost
// and every statement fails until Rollback.
class Connection {
 public:
  // Connects within `deadline`; nothing, with `error`, when it cannot.
  static std::unique_ptr<Connection> Open(const std::string& uri, Clock::time_point deadline,
                                          std::string& error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every statement, connection and lock wait ends by `deadline`: the
  // server cancels a statement at it, and this side gives up on a server
  // that does not answer shortly after it (and drops the connection).
  void WaitUntil(Clock::time_point deadline) { deadline_ = deadline; }
  // Each statement ends `patience` after it began (and at the deadline).
  void WaitAtMost(Clock::duration patience) { patience_ = patience; }

  // Settings of the engine's own ("SET ...") sent again on every connection
  // made from now on, and now.
  bool KeepSession(std::string sql);

  // One statement of the engine's own without values (a schema, a lock).
  bool Exec(std::string_view sql);
  // A statement with values: prepared once per connection, by its text.
  Result Run(std::string_view sql, const Params& params = {});

  // A write held back to go with others in one statement: run before the
  // next statement of this connection (whatever it is, so every statement
  // sees it), undone by Rollback. Its failure fails that statement.
  void Defer(std::function<bool()> write) { deferred_ = std::move(write); }

  // BEGIN; inside a transaction already open on this connection a savepoint
  // instead: Commit releases it and Rollback undoes only what came after it.
  bool Begin();
  // A read transaction: its statements see the database as at one moment.
  bool BeginRead();
  bool Commit();
  // Ends the transaction or the innermost savepoint, also after a failure
  // (a broken connection's transaction is gone already), keeping the error.
  void Rollback();
  bool InTransaction() const { return depth_ > 0; }
  // The connection broke (or never stood) and was not yet made again.
  bool Broken() const;
  // Whether the last failure was the connection's (the server went away or
  // did not answer in time) rather than a statement's.
  bool LostConnection() const { return lost_; }
  // Counts the connections made: a new one may be to another server.
  std::uint64_t generation() const { return generation_; }
  // The last failure, naming the store (never the password).
  const std::string& LastError() const { return error_; }
  const std::string& Shown() const { return shown_; }

 private:
  Connection(std::string uri, std::string shown);
  bool Connect();
  bool EnsureConnected();
  bool FlushDeferred();
  // Sends what the deadline asks of the server before the next statement.
  bool ApplyTimeout();
  // Waits for the result of the query sent; null on a failure.
  pg_result* Await();
  pg_result* Query(std::string_view sql, const Params* params);
  pg_result* QueryOnce(std::string_view sql, const Params* params);
  void Fail(const std::string& what, bool lost);
  void Drop();
  std::optional<std::chrono::milliseconds> Remaining() const;
  bool TimeLeft() const;

  std::string uri_, shown_, session_;
  pg_conn* conn_ = nullptr;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::optional<Clock::duration> patience_;
  Clock::time_point began_{};
  std::optional<long long> timeout_sent_;                     // the statement_timeout in force, ms
  std::map<std::string, std::string, std::less<>> prepared_;  // SQL -> name
  std::string error_;
  bool lost_ = false;
  int depth_ = 0;  // the transaction and the savepoints open in it
  std::uint64_t generation_ = 0;
  std::function<bool()> deferred_;
};

}  // namespace gw::pg
