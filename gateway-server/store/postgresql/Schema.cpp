#include "store/postgresql/Schema.h"

#include "common/Clock.h"
#include "store/History.h"

namespace gw::pg {
namespace {

using namespace table;

// The advisory lock the schema is made under: one number for the whole
// database, so that two gateways starting at once make it one after the
// other ("sorvane" in ASCII).
constexpr std::int64_t kSchemaLock = 0x736f7276616e65;
// The schema's version that brought the replies table.
constexpr std::int64_t kRepliesVersion = 2;

// The relay's due rows by state and time, its counts by state, the rows
// awaiting their final report (kOverdueSql names its condition word for
// word, so that the planner may use it), the claims by their holder. The
// history's rows by message, by verdict or kind and time, the endings by
// time; the messages' indexes serve the console's search and the count of
// messages still in transit. An index that ends in the reference (as an
// SQLite index ends in its rowid) gives a search's page newest first, and a
// state's oldest row, as one walk of it, without sorting what matched.
constexpr const char* kIndexes = R"(
CREATE INDEX IF NOT EXISTS relay_due ON relay (state, next_ms);
CREATE INDEX IF NOT EXISTS relay_state ON relay (state, reference);
CREATE INDEX IF NOT EXISTS relay_awaiting ON relay (reference)
  WHERE state = 2 AND report NOT IN (1, 2, 16);
CREATE INDEX IF NOT EXISTS relay_claimed ON relay (claimed_by) WHERE claimed_by IS NOT NULL;
CREATE INDEX IF NOT EXISTS attempts_reference ON attempts (reference);
CREATE INDEX IF NOT EXISTS attempts_verdict_at ON attempts (verdict, at_ms);
CREATE INDEX IF NOT EXISTS reports_reference ON reports (reference);
CREATE INDEX IF NOT EXISTS reports_kind_at ON reports (kind, at_ms);
CREATE INDEX IF NOT EXISTS endings_at ON endings (at_ms);
CREATE INDEX IF NOT EXISTS messages_number ON messages (number, reference);
CREATE INDEX IF NOT EXISTS messages_account ON messages (account, reference);
CREATE INDEX IF NOT EXISTS messages_submitted ON messages (submitted_ms, reference);
CREATE INDEX IF NOT EXISTS messages_due ON messages (due_ms);)";
// The replies newest first (the page and today's count), by sender (a
// conversation), by the message they answer.
constexpr const char* kReplyIndexes = R"(
CREATE INDEX IF NOT EXISTS replies_received ON replies (received_ms, id);
CREATE INDEX IF NOT EXISTS replies_sender ON replies (sender);
CREATE INDEX IF NOT EXISTS replies_reference ON replies (reference) WHERE reference <> 0;)";
static_assert(static_cast<int>(RelayState::kAccepted) == 2);
static_assert(kannel::report::kDelivered == 1 && kannel::report::kUndeliverable == 2 &&
              kannel::report::kSmscRejected == 16);

bool Create(Connection& db, const Table& t) { return db.Exec(t.Create()); }

bool CreateReplies(Connection& db) { return Create(db, kReplies) && db.Exec(kReplyIndexes); }

// Every table, index and the sequence, and the counters a new store starts
// from (a new store's minutes are counted from its first message on).
bool MakeSchema(Connection& db) {
  namespace counter = history::counter;
  for (const Table* t : {&kMessages, &kRelay, &kAttempts, &kReports, &kEndings, &kCounters,
                         &kMinutes, &kAudit, &kAccounts, &kOperators}) {
    if (!Create(db, *t)) return false;
  }
  if (!db.Exec(kIndexes) || !CreateReplies(db) ||
      !db.Exec(std::string("CREATE SEQUENCE IF NOT EXISTS ") + kReferenceSequence +
               " AS BIGINT MINVALUE 1 NO CYCLE")) {
    return false;
  }
  for (const char* name : {counter::kAccepted, counter::kFlagged}) {
    if (!db.Run(kCounters.InsertNumbered() + " ON CONFLICT (name) DO NOTHING",
                Params().Text(name).Int(0))
             .ok()) {
      return false;
    }
  }
  return db
      .Run(kCounters.InsertNumbered() + " ON CONFLICT (name) DO NOTHING",
           Params().Text(counter::kRelayMinutesFilled).Int(1))
      .ok();
}

bool Newer(const SchemaInfo& info, const std::string& shown, std::string& error) {
  if (info.version <= kSchemaVersion) return false;
  error = shown + ": the store's schema is version " + std::to_string(info.version) +
          ", newer than this gateway knows (" + std::to_string(kSchemaVersion) +
          "): a later gateway made it; run that version, or a store of this one's";
  return true;
}

// Brings an older schema up to this gateway's, step by step, in the
// transaction that holds the schema's lock.
bool Upgrade(Connection& db, SchemaInfo& info) {
  if (info.version == kSchemaVersion) return true;
  if (info.version < kRepliesVersion && !CreateReplies(db)) return false;
  if (!db.Run("UPDATE schema_version SET version = $1", Params().Int(kSchemaVersion)).ok())
    return false;
  info.version = kSchemaVersion;
  return true;
}

// The schema row; false when the table is empty or the read failed (then
// `failed`).
bool ReadRow(Connection& db, SchemaInfo& info, bool& failed) {
  Result r = db.Run("SELECT " + kSchemaVersionTable.List() + " FROM schema_version");
  failed = !r.ok();
  if (failed || r.Rows() == 0) return false;
  constexpr const Table& t = kSchemaVersionTable;
  info.version = r.Int(0, t["version"]);
  info.store_id = r.Bytes(0, t["store_id"]);
  return true;
}

}  // namespace

const char* const kOverdueSql =
    "m.reference IN (SELECT reference FROM relay "
    "WHERE state = 2 AND report NOT IN (1, 2, 16)) AND m.submitted_ms <= $1";

Message ReadMessage(const Result& r, int row, int first) {
  constexpr const Table& t = kMessages;
  Message m;
  m.reference = r.Int(row, first + t["reference"]);
  m.account = r.Bytes(row, first + t["account"]);
  m.number = r.Bytes(row, first + t["number"]);
  m.text = r.Bytes(row, first + t["text"]);
  m.option = static_cast<std::uint8_t>(r.Int(row, first + t["option"]));
  m.extra = r.Bytes(row, first + t["extra"]);
  m.submitted_ms = r.Int(row, first + t["submitted_ms"]);
  m.due_ms = r.Int(row, first + t["due_ms"]);
  m.undeliverable = r.Int(row, first + t["undeliverable"]) != 0;
  return m;
}

RelayRow ReadRelayRow(const Result& r, int row, int first) {
  constexpr const Table& t = kRelay;
  RelayRow out;
  out.reference = r.Int(row, first + t["reference"]);
  out.token_hex = r.Bytes(row, first + t["token"]);
  out.state = static_cast<RelayState>(r.Int(row, first + t["state"]));
  out.attempts = static_cast<int>(r.Int(row, first + t["attempts"]));
  out.next_ms = r.Int(row, first + t["next_ms"]);
  out.answer = r.Bytes(row, first + t["answer"]);
  out.report = static_cast<int>(r.Int(row, first + t["report"]));
  out.report_ms = r.Int(row, first + t["report_ms"]);
  return out;
}

// In the table's order: $1 is its first column.
Params MessageParams(const Message& m) {
  static_assert(kMessages["reference"] == 0 && kMessages["undeliverable"] == 8);
  return Params()
      .Int(m.reference)
      .Bytes(m.account)
      .Text(m.number)
      .Bytes(m.text)
      .Int(m.option)
      .Bytes(m.extra)
      .Int(m.submitted_ms)
      .Int(m.due_ms)
      .Int(m.undeliverable ? 1 : 0);
}

Params RelayRowParams(const RelayRow& r) {
  static_assert(kRelay["reference"] == 0 && kRelay["report_ms"] == 7);
  return Params()
      .Int(r.reference)
      .Text(r.token_hex)
      .Int(r.state)
      .Int(r.attempts)
      .Int(r.next_ms)
      .Bytes(r.answer)
      .Int(r.report)
      .Int(r.report_ms);
}

bool ReadSchema(Connection& db, SchemaInfo& info, std::string& error) {
  Result there = db.Run("SELECT to_regclass('schema_version') IS NOT NULL");
  if (!there.ok()) {
    error = db.LastError();
    return false;
  }
  bool failed = false;
  if (there.Int(0, 0) == 0 || !ReadRow(db, info, failed)) {
    error = failed ? db.LastError() : db.Shown() + ": holds no message store";
    return false;
  }
  return !Newer(info, db.Shown(), error);
}

bool PrepareSchema(Connection& db, SchemaInfo& info, std::string& error) {
  auto fail = [&] {
    if (error.empty()) error = db.LastError();
    db.Rollback();
    return false;
  };
  if (!db.Begin() || !db.Run("SELECT pg_advisory_xact_lock($1)", Params().Int(kSchemaLock)).ok())
    return fail();
  bool failed = false;
  if (!Create(db, kSchemaVersionTable)) return fail();
  if (ReadRow(db, info, failed)) {
    if (Newer(info, db.Shown(), error)) return fail();
    if (!Upgrade(db, info)) return fail();
    info.made = false;
  } else {
    if (failed || !MakeSchema(db)) return fail();
    // The store's name is a random uuid of the database's.
    Result row = db.Run("INSERT INTO schema_version (" + kSchemaVersionTable.List() +
                            ") VALUES ($1, gen_random_uuid()::text, $2) RETURNING store_id",
                        Params().Int(kSchemaVersion).Int(NowMs()));
    if (!row.ok() || row.Rows() != 1) return fail();
    info.version = kSchemaVersion;
    info.store_id = row.Bytes(0, 0);
    info.made = true;
  }
  if (!db.Commit()) return fail();
  return true;
}

}  // namespace gw::pg
