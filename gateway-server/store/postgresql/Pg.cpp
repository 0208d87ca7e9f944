/*
 * Carries statements to PostgreSQL through libpq's non-blocking calls and waits for the answers in
 * poll, so that a wait can be cut off. Exec and Run first send a held-back write, start the
 * statement's clock and set the server's timeouts; Query then tries once or twice through
 * QueryOnce, which connects and prepares as needed, and Await collects the result. The transaction
 * depth steers this: above zero nothing reconnects, is sent again or changes the timeouts. After a
 * failed statement in a transaction the caller calls Rollback to bring the depth down.
 */
#include "store/postgresql/Pg.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace gw::pg {
namespace {

// The types of the parameters (pg_type's oids, fixed since PostgreSQL 7).
constexpr unsigned kByteaOid = 17;
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kTextOid = 25;
constexpr int kBinary = 1;

// How long this side waits past the deadline for the server's own word (its
// statement timeout fires at the deadline) before it gives up on the server.
constexpr auto kGrace = std::chrono::milliseconds(250);
// A statement timeout within this share of the one in force is not sent again.
constexpr double kTimeoutSlack = 0.25;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// libpq's message without its trailing newline, and without any quoted part
// (a URI's libpq quotes back could hold a password).
std::string Trimmed(const char* message, bool unquote = false) {
  std::string out = message ? message : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Only the first line is kept.
  if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);  // DETAIL lines
  if (unquote) {
    // Each pass cuts from the first quote to the next one, both included; a quote that is never
    // closed takes the rest of the text with it, so the loop ends with no quote left.
    for (std::size_t open; (open = out.find('"')) != std::string::npos;) {
      const std::size_t close = out.find('"', open + 1);
      out.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
  }
  return out;
}

std::int64_t BigEndian(const char* p, int length) {
  std::uint64_t v = 0;
  for (int i = 0; i < length; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  // Sign-extend the narrower integers.
  const int shift = 64 - 8 * length;
  // The value is moved to the top of the 64 bits and back, which copies its sign bit down: the two
  // bytes FF FE become 0xFFFE, are shifted by 48 and come back as -2. Eight bytes need no shift.
  return shift > 0 ? static_cast<std::int64_t>(v << shift) >> shift : static_cast<std::int64_t>(v);
}

struct ConninfoFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

}  // namespace

// ---- Params

void Params::Add(unsigned type, std::string bytes, bool null) {
  // The three lists grow together, so one index finds a value's type, bytes and null mark.
  types_.push_back(type);
  values_.push_back(std::move(bytes));
  nulls_.push_back(null);
}

Params& Params::Int(std::int64_t v) {
  std::string bytes(8, '\0');
  auto u = static_cast<std::uint64_t>(v);
  // Fills from the last byte backwards, giving the big-endian order the binary format wants: 258
  // ends in the bytes 01 02.
  for (int i = 7; i >= 0; --i, u >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(u);
  Add(kInt8Oid, std::move(bytes));
  return *this;
}

Params& Params::Text(std::string_view v) {
  Add(kTextOid, std::string(v));
  return *this;
}

Params& Params::Bytes(std::string_view v) {
  Add(kByteaOid, std::string(v));
  return *this;
}

Params& Params::Append(const Params& more) {
  // The numbering runs on: after two values here, the first of `more` is $3.
  types_.insert(types_.end(), more.types_.begin(), more.types_.end());
  values_.insert(values_.end(), more.values_.begin(), more.values_.end());
  nulls_.insert(nulls_.end(), more.nulls_.begin(), more.nulls_.end());
  return *this;
}

Params& Params::Null() {
  // Type 0 leaves the server to infer the type from the statement. The empty bytes only hold the
  // place; QueryOnce sends a null pointer for it.
  Add(0, {}, true);
  return *this;
}

// ---- Result

Result::Result(pg_result* r) : r_(r) {}
Result::~Result() { PQclear(r_); }
// The moved-from result is left null, so the pg_result is cleared once; PQclear ignores null.
Result::Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    PQclear(r_);
    r_ = std::exchange(other.r_, nullptr);
  }
  return *this;
}

bool Result::ok() const {
  if (!r_) return false;
  const ExecStatusType s = PQresultStatus(r_);
  return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
}

int Result::Rows() const { return r_ ? PQntuples(r_) : 0; }

std::int64_t Result::Changed() const {
  const char* n = r_ ? PQcmdTuples(r_) : "";
  // libpq gives an empty text for a command that counts no rows, and std::stoll would throw on it.
  return *n ? std::stoll(n) : 0;
}

bool Result::IsNull(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }

std::int64_t Result::Int(int row, int column) const {
  if (IsNull(row, column)) return 0;
  const int length = PQgetlength(r_, row, column);
  // Other widths are no integer this can read and give 0. The width alone is checked, so the
  // caller must know that the column is an integer or boolean.
  if (length != 1 && length != 2 && length != 4 && length != 8) return 0;
  return BigEndian(PQgetvalue(r_, row, column), length);
}

std::string Result::Bytes(int row, int column) const {
  // Built from the length, so zero bytes inside a bytea survive. NULL comes back as an empty
  // string; IsNull tells the two apart.
  return std::string(PQgetvalue(r_, row, column),
                     static_cast<std::size_t>(PQgetlength(r_, row, column)));
}

std::string Result::State() const {
  // Without a result, as after a lost connection, there is no SQLSTATE; LostConnection tells that
  // case.
  const char* s = r_ ? PQresultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

// ---- URIs

bool IsPostgresUri(std::string_view text) {
  return StartsWith(text, "postgresql://") || StartsWith(text, "postgres://");
}

UriCheck CheckUri(const std::string& uri) {
  UriCheck out;
  if (!IsPostgresUri(uri)) {
    out.error = "--store takes a PostgreSQL connection URI: postgresql://HOST[:PORT]/DATABASE";
    return out;
  }
  char* parse_error = nullptr;
  std::unique_ptr<PQconninfoOption, ConninfoFree> options(
      PQconninfoParse(uri.c_str(), &parse_error));
  if (!options) {
    out.error = "--store: not a PostgreSQL connection URI (" + Trimmed(parse_error, true) + ")";
    PQfreemem(parse_error);
    return out;
  }
  std::map<std::string, std::string> given;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    // libpq lists every option it knows, so only those the URI gave a value are taken.
    if (o->val && *o->val) given[o->keyword] = o->val;
  }
  // Catches a password written before the host as well as one given as password= among the URI's
  // parameters.
  if (given.count("password")) {
    out.error = "--store: the URI holds a password, which would show in the process list and the "
                "configuration; put it in a password file (chmod 600) that PGPASSFILE or the URI's "
                "passfile= names, and leave it out of the URI";
    return out;
  }
  out.shown = "postgresql://" + (given.count("user") ? given["user"] + "@" : std::string()) +
              given["host"] + (given.count("port") ? ":" + given["port"] : std::string()) + "/" +
              given["dbname"];
  out.ok = true;
  return out;
}

// ---- Connection

Connection::Connection(std::string uri, std::string shown)
    : uri_(std::move(uri)), shown_(std::move(shown)) {}

Connection::~Connection() { Drop(); }

std::unique_ptr<Connection> Connection::Open(const std::string& uri, Clock::time_point deadline,
                                             std::string& error) {
  const UriCheck check = CheckUri(uri);
  if (!check.ok) {
    error = check.error;
    return nullptr;
  }
  std::unique_ptr<Connection> c(new Connection(uri, check.shown));
  // This deadline also stays in force after Open, for the statements that follow, until the caller
  // sets another.
  c->WaitUntil(deadline);
  if (!c->Connect()) {
    error = c->LastError();
    return nullptr;
  }
  return c;
}

std::optional<std::chrono::milliseconds> Connection::Remaining() const {
  Clock::time_point end = deadline_;
  if (patience_) end = std::min(end, began_ + *patience_);
  if (end == Clock::time_point::max()) return std::nullopt;
  // Rounded up and at least 1 ms, because 0 would switch the server's timeouts off. A limit
  // already passed therefore also gives 1, and TimeLeft is there to tell that case.
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()));
}

bool Connection::TimeLeft() const {
  Clock::time_point end = deadline_;
  if (patience_) end = std::min(end, began_ + *patience_);
  return Clock::now() < end;
}

void Connection::Fail(const std::string& what, bool lost) {
  error_ = shown_ + ": " + what;
  lost_ = lost;
}

void Connection::Drop() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  // Prepared statements and timeouts belong to the server's session and end with it. The depth is
  // kept on purpose: it makes EnsureConnected refuse a new connection until the lost transaction
  // is rolled back.
  prepared_.clear();
  timeout_sent_.reset();
}

// Reads only libpq's own state and asks the server nothing, so a connection that died while idle
// still looks whole here.
bool Connection::Broken() const { return !conn_ || PQstatus(conn_) != CONNECTION_OK; }

bool Connection::Connect() {
  Drop();
  // Connecting gets the full patience of its own, whatever the statement that led here had used
  // up.
  began_ = Clock::now();
  // Ours first: what the URI says wins (libpq takes the later of a keyword).
  const char* const keywords[] = {"application_name", "client_encoding", "dbname", nullptr};
  const char* const values[] = {"sorvane-gateway", "UTF8", uri_.c_str(), nullptr};
  conn_ = PQconnectStartParams(keywords, values, 1);
  if (!conn_) {
    Fail("out of memory", true);
    return false;
  }
  // The server's notices ("already exists, skipping") are no news.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // libpq asks that a new connection be treated as if it last wanted to write. The socket is
  // fetched anew on each round because it can change while connecting, for instance on moving to
  // another address.
  for (PostgresPollingStatusType poll_status = PGRES_POLLING_WRITING;;) {
    if (PQstatus(conn_) == CONNECTION_BAD || poll_status == PGRES_POLLING_FAILED) {
      Fail("cannot connect: " + Trimmed(PQerrorMessage(conn_)), true);
      Drop();
      return false;
    }
    if (poll_status == PGRES_POLLING_OK) break;
    pollfd p{PQsocket(conn_),
             static_cast<short>(poll_status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const auto left = Remaining();
    if (poll(&p, 1, left ? static_cast<int>(left->count()) : -1) == 0) {
      Fail("cannot connect: no answer in time", true);
      Drop();
      return false;
    }
    poll_status = PQconnectPoll(conn_);
  }
  // From here on sending may leave bytes in libpq's buffer; Await flushes them.
  PQsetnonblocking(conn_, 1);
  lost_ = false;
  ++generation_;
  return session_.empty() || Exec(session_);
}

bool Connection::EnsureConnected() {
  if (!Broken()) return true;
  if (depth_ > 0) {
    // The server ended the transaction with the connection: nothing of it
    // may go on on a new one.
    Fail("the connection was lost inside a transaction", true);
    return false;
  }
  return Connect();
}

pg_result* Connection::Await() {
  // The limit counts from the statement's start, so preparing and running it share one patience.
  const auto left = Remaining();
  const Clock::time_point limit = left ? Clock::now() + *left + kGrace : Clock::time_point::max();
  pg_result* kept = nullptr;  // the first failure, else the last result
  auto give_up = [&](const std::string& what) {
    PQclear(kept);
    Fail(what, true);
    Drop();
    return nullptr;
  };
  for (;;) {
    const int unsent = PQflush(conn_);
    if (unsent < 0) return give_up(Trimmed(PQerrorMessage(conn_)));
    // Reads until PQgetResult gives null, without which libpq accepts no further command. A text
    // of several statements, such as the two SETs of ApplyTimeout, yields several results, of
    // which one is kept.
    while (unsent == 0 && !PQisBusy(conn_)) {
      pg_result* r = PQgetResult(conn_);
      if (!r) {
        if (PQstatus(conn_) == CONNECTION_BAD) return give_up(Trimmed(PQerrorMessage(conn_)));
        return kept;
      }
      const bool failed_before = kept && PQresultStatus(kept) != PGRES_TUPLES_OK &&
                                 PQresultStatus(kept) != PGRES_COMMAND_OK;
      if (failed_before) {
        PQclear(r);
      } else {
        PQclear(kept);
        kept = r;
      }
    }
    // Input is watched even while bytes are unsent: a server blocked on its own output might
    // otherwise stop reading, and both sides would wait.
    pollfd p{PQsocket(conn_), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
    int wait_ms = -1;
    if (limit != Clock::time_point::max()) {
      wait_ms = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count()));
    }
    const int ready = poll(&p, 1, wait_ms);
    // The connection is dropped with the wait, since a late answer could otherwise be taken for
    // the next statement's.
    if (ready == 0) return give_up("the database did not answer in time");
    if (ready > 0 && (p.revents & POLLIN) && !PQconsumeInput(conn_))
      return give_up(Trimmed(PQerrorMessage(conn_)));
  }
}

bool Connection::ApplyTimeout() {
  // Inside a transaction a SET would be undone with it: sent before BEGIN.
  if (depth_ > 0) return true;
  const auto left = Remaining();
  const long long want = left ? left->count() : 0;  // 0: none
  if (timeout_sent_) {
    const long long sent = *timeout_sent_;
    if (sent == want) return true;
    // With 2000 ms in force, 1600 is close enough (400 is within 500) and costs no round trip,
    // while 1400 is sent. A change to or from no limit is always sent.
    if (sent != 0 && want != 0 && std::abs(sent - want) <= kTimeoutSlack * sent) return true;
  }
  const std::string n = std::to_string(want);
  if (!Exec("SET statement_timeout = " + n + "; SET lock_timeout = " + n)) return false;
  timeout_sent_ = want;
  return true;
}

pg_result* Connection::Query(std::string_view sql, const Params* params) {
  const bool seemed_up = !Broken();
  pg_result* r = QueryOnce(sql, params);
  // A connection idle since the server went away is found broken only by
  // the statement; outside a transaction that statement is sent again once
  // on a new connection (it cannot have changed anything alone: every
  // write of the engine runs inside a transaction).
  if (seemed_up && lost_ && depth_ == 0 && TimeLeft()) {
    // TimeLeft keeps a statement that ran out of time from being tried again. A connection already
    // known to be broken is not retried either, as QueryOnce has just tried a new one.
    PQclear(r);
    Drop();
    r = QueryOnce(sql, params);
  }
  return r;
}

pg_result* Connection::QueryOnce(std::string_view sql, const Params* params) {
  lost_ = false;
  if (!EnsureConnected()) return nullptr;
  int sent = 0;
  if (!params) {
    sent = PQsendQuery(conn_, std::string(sql).c_str());
  } else {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
      // The map only grows until Drop empties it, so the count gives an unused name. The parameter
      // types of the first run hold for this text, so later runs must bring the same ones.
      const std::string name = "s" + std::to_string(prepared_.size() + 1);
      if (!PQsendPrepare(conn_, name.c_str(), std::string(sql).c_str(), params->size(),
                         params->types_.data())) {
        Fail(Trimmed(PQerrorMessage(conn_)), Broken());
        return nullptr;
      }
      pg_result* prepared = Await();
      if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK) {
        // The failure's result, with its SQLSTATE, is the statement's.
        if (prepared) Fail(Trimmed(PQresultErrorMessage(prepared)), Broken());
        return prepared;
      }
      PQclear(prepared);
      found = prepared_.emplace(std::string(sql), name).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats(static_cast<std::size_t>(params->size()), kBinary);
    for (int i = 0; i < params->size(); ++i) {
      const auto at = static_cast<std::size_t>(i);
      // A null pointer means NULL, while an empty value still has a pointer and length 0.
      values.push_back(params->nulls_[at] ? nullptr : params->values_[at].data());
      lengths.push_back(static_cast<int>(params->values_[at].size()));
    }
    sent = PQsendQueryPrepared(conn_, found->second.c_str(), params->size(), values.data(),
                               lengths.data(), formats.data(), kBinary);
  }
  if (!sent) {
    Fail(Trimmed(PQerrorMessage(conn_)), Broken());
    return nullptr;
  }
  pg_result* r = Await();
  if (r && PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
    Fail(Trimmed(PQresultErrorMessage(r)), Broken());
  }
  return r;
}

bool Connection::FlushDeferred() {
  if (!deferred_) return true;
  // Taken first: the write runs statements of its own.
  const std::function<bool()> write = std::move(deferred_);
  deferred_ = nullptr;
  // The write is already forgotten here: if it fails, it is not tried again by a later statement.
  return write();
}

bool Connection::Exec(std::string_view sql) {
  if (!FlushDeferred()) return false;
  // Set after the held-back write, whose time is not charged to this statement.
  began_ = Clock::now();
  // ApplyTimeout sends its SET through Exec; the prefix check keeps the two from calling each
  // other without end.
  if (depth_ == 0 && !StartsWith(sql, "SET statement_timeout") && !ApplyTimeout()) return false;
  Result r(Query(sql, nullptr));
  return r.ok();
}

Result Connection::Run(std::string_view sql, const Params& params) {
  if (!FlushDeferred()) return Result();
  began_ = Clock::now();
  if (!ApplyTimeout()) return Result();
  return Result(Query(sql, &params));
}

bool Connection::KeepSession(std::string sql) {
  // Replaces the text kept before. It is stored first, so a reconnect caused by the Exec already
  // sends it.
  session_ = std::move(sql);
  return Exec(session_);
}

bool Connection::Begin() {
  if (depth_ > 0) {
    // Nested savepoints share one name; PostgreSQL takes the innermost, which matches the depth.
    // The Exec also sends a write held back so far, so it belongs to the outer level.
    if (!Exec("SAVEPOINT nested")) return false;
    ++depth_;
    return true;
  }
  if (!Exec("BEGIN")) return false;
  depth_ = 1;
  return true;
}

bool Connection::BeginRead() {
  // Must be called with no transaction open, as the depth is set to 1, not raised. A held-back
  // write goes out before the BEGIN and so is not refused as a write in a read-only transaction.
  if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return false;
  depth_ = 1;
  return true;
}

bool Connection::Commit() {
  if (depth_ > 1) {
    if (!Exec("RELEASE SAVEPOINT nested")) return false;
    --depth_;
    return true;
  }
  // On failure the depth stays, and the caller still has to call Rollback.
  if (!FlushDeferred()) return false;
  // Sent while the depth is still 1, so Query never sends a COMMIT a second time on a new
  // connection.
  Result r(Query("COMMIT", nullptr));
  // COMMIT of a transaction a failure ended answers ROLLBACK, as a success.
  const bool committed = r.ok() && std::strcmp(PQcmdStatus(r.r_), "COMMIT") == 0;
  if (r.ok() && !committed) Fail("the transaction failed and was rolled back", false);
  depth_ = 0;  // the server ended it either way
  return committed;
}

void Connection::Rollback() {
  // Cleared before the Exec below, which would otherwise send it. It belongs to the innermost
  // level, since opening or releasing a savepoint sends what was held back.
  deferred_ = nullptr;  // undone before it was sent
  if (depth_ == 0) return;
  // The Exec below resets the lost mark and may record an error of its own; the caller wants the
  // failure that led to the rollback.
  const std::string error = error_;
  const bool lost = lost_;
  if (!Broken()) {
    if (depth_ > 1) {
      // ROLLBACK TO leaves the savepoint standing, so it is released as well.
      Exec("ROLLBACK TO SAVEPOINT nested; RELEASE SAVEPOINT nested");
    } else {
      Exec("ROLLBACK");
    }
  }
  // One level per call, even on a broken connection: at depth 2 it takes two calls before
  // statements may reconnect.
  --depth_;
  error_ = error;
  lost_ = lost;
}

}  // namespace gw::pg
