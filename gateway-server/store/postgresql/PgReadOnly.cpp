/*
 * Reads messages, their relay rows and the last send attempt over one PostgreSQL session. Open
 * sets the session up in order: connect, check the schema, make transactions read-only by default,
 * then swap the opening deadline for a limit on lock waits. Visit runs one query per page, so its
 * pages agree with each other only inside a transaction begun with BeginRead. The two copy methods
 * do no work and answer with the advice on PostgreSQL's own tools.
 */
#include "store/postgresql/PgReadOnly.h"

#include "store/postgresql/PgStore.h"
#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

using table::kMessages;
using table::kRelay;

constexpr auto kOpenWait = std::chrono::seconds(10);
// Another connection's lock is short (a commit): wait this long for it.
constexpr auto kLockPatience = std::chrono::seconds(2);
// Rows read per round trip by Visit.
constexpr std::int64_t kPage = 1000;

}  // namespace

std::string BackupAdvice(const std::string& shown) {
  return shown +
         ": a PostgreSQL store is copied by PostgreSQL itself: pg_dump --format=custom "
         "--file=FILE 'URI' while the gateways run (pg_restore brings it back into an empty "
         "database), or its streaming replication and base backups";
}

std::unique_ptr<PgReadOnly> PgReadOnly::Open(const std::string& uri, std::string& error) {
  auto db = Connection::Open(uri, Clock::now() + kOpenWait, error);
  if (!db) return nullptr;
  SchemaInfo info;
  if (!ReadSchema(*db, info, error)) return nullptr;
  if (!db->KeepSession("SET default_transaction_read_only = on")) {
    error = db->LastError();
    return nullptr;
  }
  db->WaitUntil(Clock::time_point::max());
  db->WaitAtMost(kLockPatience);
  return std::unique_ptr<PgReadOnly>(new PgReadOnly(std::move(db)));
}

// A failed query also gives false, the same answer as an empty relay table.
bool PgReadOnly::Relayed() {
  Result r = db_->Run("SELECT EXISTS (SELECT 1 FROM relay)");
  return r.ok() && r.Int(0, 0) != 0;
}

// True both at the end of the rows and when the visitor stops early; false means a page's query
// failed, perhaps after earlier rows were already visited.
bool PgReadOnly::Visit(const StoredFilter& filter, Order order,
                       const std::function<bool(const Message&, const RelayRow*)>& visit) {
  const bool newest_first = order == Order::kNewestFirst;
  // Page by page along the key, so a large store is never held at once.
  const std::string sql = "SELECT " + kMessages.List("m") + ", " + kRelay.List("r") +
                          " FROM messages m LEFT JOIN relay r ON r.reference = m.reference"
                          " WHERE ($1::text IS NULL OR m.number = $1)"
                          " AND ($2::bytea IS NULL OR m.account = $2)"
                          " AND ($3::bigint IS NULL OR m.submitted_ms >= $3) AND m.reference " +
                          (newest_first ? "< $4" : "> $4") + " ORDER BY m.reference" +
                          (newest_first ? " DESC" : "") + " LIMIT $5";
  // The relay's columns follow the message's in each result row, so they start at this index.
  constexpr int kRelayFirst = kMessages.size();
  // The bound is exclusive and moves to the last reference read.
  std::int64_t after = newest_first ? INT64_MAX : 0;
  for (;;) {
    Params p;
    // An unset filter goes as NULL, which makes its condition true for every row.
    filter.number ? p.Text(*filter.number) : p.Null();
    filter.account ? p.Bytes(*filter.account) : p.Null();
    filter.since_ms ? p.Int(*filter.since_ms) : p.Null();
    Result r = db_->Run(sql, p.Int(after).Int(kPage));
    if (!r.ok()) return false;
    for (int i = 0; i < r.Rows(); ++i) {
      const Message m = ReadMessage(r, i);
      after = m.reference;
      const bool relayed = !r.IsNull(i, kRelayFirst);
      RelayRow row;
      if (relayed) row = ReadRelayRow(r, i, kRelayFirst);
      // The relay row lives for this call alone: a visitor that needs it later must copy it.
      if (!visit(m, relayed ? &row : nullptr)) return true;
    }
    // A short page is the last: 2500 matches take pages of 1000, 1000 and 500, while exactly 2000
    // take a third, empty one.
    if (r.Rows() < kPage) return true;
  }
}

// True with an empty result means no attempt is recorded.
bool PgReadOnly::ReadLastAttempt(std::optional<LastAttempt>& out) {
  out.reset();
  // The relay counts an attempt when it marks it: a message being sent again
  // has counted one more than the one that answered.
  Result r = db_->Run("SELECT a.reference, a.at_ms, a.answer, r.attempts - (r.state = $1)::int "
                      "FROM attempts a LEFT JOIN relay r ON r.reference = a.reference "
                      "ORDER BY a.at_ms DESC LIMIT 1",
                      Params().Int(RelayState::kSending));
  if (!r.ok()) return false;
  if (r.Rows() == 1) {
    LastAttempt& a = out.emplace();
    a.reference = r.Int(0, 0);
    a.at_ms = r.Int(0, 1);
    a.answer = r.Bytes(0, 2);
    // With 3 attempts counted and the row in the sending state, the answer belongs to number 2.
    // Without a relay row the number stays unset.
    if (!r.IsNull(0, 3)) a.number = static_cast<int>(r.Int(0, 3));
  }
  return true;
}

std::optional<std::int64_t> PgReadOnly::HighestReference() { return ReadHighestReference(*db_); }

bool PgReadOnly::CopyTo(const std::filesystem::path&, std::string& error) {
  error = BackupAdvice(db_->Shown());
  return false;
}

bool PgReadOnly::SealCopy(const std::filesystem::path&, std::int64_t, std::string&,
                          std::string& error) {
  error = BackupAdvice(db_->Shown());
  return false;
}

}  // namespace gw::pg
