// The store's test seams (store/StoreTestSeams.h) on the PostgreSQL engine.
#include <chrono>
#include <iterator>

#include "store/StoreTestSeams.h"
#include "store/postgresql/Counters.h"
#include "store/postgresql/Pg.h"
#include "store/postgresql/Schema.h"

namespace store_test {
namespace {

using gw::pg::Connection;
using gw::pg::Result;
namespace table = gw::pg::table;

// A test waits this long for the server (and for the gateway's locks).
constexpr auto kPatience = std::chrono::seconds(10);

// The replies table has no entry here, and the fall through to the audit table would be wrong for
// it: ask NameOf, which answers for it first.
const gw::pg::Table& TableOf(Table t) {
  switch (t) {
    case Table::kMessages: return table::kMessages;
    case Table::kRelay: return table::kRelay;
    case Table::kAttempts: return table::kAttempts;
    case Table::kReports: return table::kReports;
    case Table::kEndings: return table::kEndings;
    case Table::kCounters: return table::kCounters;
    case Table::kMinutes: return table::kMinutes;
    case Table::kAudit:
    case Table::kReplies: break;  // NameOf's
  }
  return table::kAudit;
}

// A PostgreSQL store has no replies table: Has(kReplies) reads false.
std::string NameOf(Table t) {
  return t == Table::kReplies ? "replies" : std::string(TableOf(t).name());
}

}  // namespace

// Holds the connection, or the reason there is none: db stays null when opening failed, and error
// then keeps the message.
class PgStoreDatabase::Impl {
 public:
  std::unique_ptr<Connection> db;
  std::string error;

  // Without a connection the caller gets a default Result, so the methods built on this need no
  // null check of their own.
  Result Run(const std::string& sql, const gw::pg::Params& params = {}) {
    return db ? db->Run(sql, params) : Result();
  }
  // The history table's rows: reference, time, and the number it keeps.
  std::vector<HistoryRow> Rows(const std::string& sql) {
    std::vector<HistoryRow> out;
    Result r = Run(sql);
    for (int i = 0; i < r.Rows(); ++i) {
      // Columns are read by position, so a query must select the reference, the time and the
      // number in this order. The number is the verdict, the kind or the state, depending on the
      // table.
      out.push_back({r.Int(i, 0), r.Int(i, 1), static_cast<int>(r.Int(i, 2))});
    }
    return out;
  }
};

PgStoreDatabase::PgStoreDatabase(const std::string& uri) : impl_(std::make_unique<Impl>()) {
  impl_->db = Connection::Open(uri, gw::pg::Clock::now() + kPatience, impl_->error);
  if (impl_->db) {
    // The ten seconds from now were for opening only. The deadline moves to the clock's last time
    // point, so a long test does not run into it, and kPatience is set as a span instead.
    impl_->db->WaitUntil(gw::pg::Clock::time_point::max());
    impl_->db->WaitAtMost(kPatience);
  }
}

// Defaulted here and not in the class, because destroying impl_ needs the complete Impl.
PgStoreDatabase::~PgStoreDatabase() = default;

bool PgStoreDatabase::ok() const { return impl_->db != nullptr; }

std::string PgStoreDatabase::LastError() const {
  return impl_->db ? impl_->db->LastError() : impl_->error;
}

// to_regclass gives NULL for an unknown name where a plain query would fail, so a missing table is
// an ordinary row that reads false. A failed query reads false too.
bool PgStoreDatabase::Has(Table t) {
  Result r = impl_->Run("SELECT to_regclass($1) IS NOT NULL", gw::pg::Params().Text(NameOf(t)));
  return r.ok() && r.Rows() == 1 && r.Int(0, 0) != 0;
}

// Returns -1 on failure, which keeps it apart from the 0 of an empty table. A table's name cannot
// be a parameter, so it is put into the text.
std::int64_t PgStoreDatabase::Rows(Table t) {
  Result r = impl_->Run("SELECT count(*) FROM " + NameOf(t));
  return r.ok() && r.Rows() == 1 ? r.Int(0, 0) : -1;
}

std::map<std::string, std::int64_t> PgStoreDatabase::Counters() {
  std::map<std::string, std::int64_t> out;
  if (impl_->db) gw::pg::ReadCounters(*impl_->db, out);
  return out;
}

// Rows written in the same millisecond are ordered by ctid, their physical place. That follows the
// order of insertion as long as the table does not reuse the space of deleted rows.
History PgStoreDatabase::ReadHistory() {
  History h;
  h.attempts = impl_->Rows("SELECT reference, at_ms, verdict FROM attempts ORDER BY at_ms, ctid");
  h.reports = impl_->Rows("SELECT reference, at_ms, kind FROM reports ORDER BY at_ms, ctid");
  h.endings = impl_->Rows("SELECT reference, at_ms, state FROM endings ORDER BY at_ms, ctid");
  return h;
}

// The Add methods open no transaction themselves: between Begin and Commit they count as one
// change, otherwise each is committed on its own.
bool PgStoreDatabase::Begin() { return impl_->db && impl_->db->Begin(); }
bool PgStoreDatabase::Commit() { return impl_->db && impl_->db->Commit(); }

bool PgStoreDatabase::AddMessage(const gw::Message& m) {
  static const std::string sql = table::kMessages.InsertNumbered();
  return impl_->Run(sql, gw::pg::MessageParams(m)).ok();
}

bool PgStoreDatabase::AddRelayRow(const gw::RelayRow& row) {
  // The columns a RelayRow holds: the claim's keep their defaults.
  static const std::string sql = [] {
    std::string columns, values;
    // Takes the table's first kRelayRowColumns columns, which must be the ones RelayRowParams
    // fills, in the same order. The first turn gives "reference" and "$1", the second appends the
    // next column and ", $2".
    for (int i = 0; i < table::kRelayRowColumns; ++i) {
      columns += std::string(i ? ", " : "") + std::string(table::kRelay.column(i));
      values += std::string(i ? ", $" : "$") + std::to_string(i + 1);
    }
    return "INSERT INTO relay (" + columns + ") VALUES (" + values + ")";
  }();
  return impl_->Run(sql, gw::pg::RelayRowParams(row)).ok();
}

// The parameters follow the table's column order, since InsertNumbered numbers them that way. Only
// the row is written: the counters and minutes stay as they are until FillTotals.
bool PgStoreDatabase::AddAttempt(std::int64_t reference, std::int64_t at_ms,
                                 gw::kannel::Verdict verdict, std::string_view answer) {
  static const std::string sql = table::kAttempts.InsertNumbered();
  return impl_->Run(sql, gw::pg::Params().Int(reference).Int(at_ms).Int(verdict).Bytes(answer))
      .ok();
}

bool PgStoreDatabase::AddReport(std::int64_t reference, std::int64_t at_ms, int kind,
                                std::int64_t time_ms) {
  static const std::string sql = table::kReports.InsertNumbered();
  return impl_->Run(sql, gw::pg::Params().Int(reference).Int(at_ms).Int(kind).Int(time_ms)).ok();
}

namespace {

// Adds the quotes without escaping, so a name must not contain one. It is used for the counters'
// own names.
std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Every counter from the rows: the messages, the relay rows by the state a
// query shows (refused, expired, cancelled or a report 2 or 16:
// undeliverable; a report 1 otherwise: delivered), the history's rows by
// verdict and kind, and the submitted-to-final-report times.
std::string CountersSql() {
  namespace counter = gw::history::counter;
  using gw::history::AttemptCounter;
  using gw::history::ReportCounter;
  // The finals hold a row per final report, so a message with two of them counts twice; a report
  // timed before its submit counts as 0 ms. Each SELECT is an aggregate without GROUP BY and gives
  // one row even on empty tables, so every counter listed gets a value; COALESCE turns the NULL
  // sum of no rows into 0. A name may occur only once, because PostgreSQL refuses to update the
  // same row twice in one upsert.
  std::string sql =
      "WITH finals AS (SELECT GREATEST(r.time_ms - m.submitted_ms, 0) AS took FROM reports r "
      "JOIN messages m USING (reference) WHERE r.kind IN (1, 2, 16)) "
      "INSERT INTO counters (name, value) "
      "SELECT " + Quoted(counter::kAccepted) + ", count(*) FROM messages "
      "UNION ALL SELECT " + Quoted(counter::kFlagged) + ", COALESCE(sum(undeliverable), 0) FROM messages "
      "UNION ALL SELECT " + Quoted(counter::kRelayed) + ", count(*) FROM relay "
      "UNION ALL SELECT " + Quoted(counter::kRelayedFlagged) +
      ", count(*) FROM relay JOIN messages USING (reference) WHERE undeliverable = 1 "
      "UNION ALL SELECT " + Quoted(counter::kRelayDelivered) +
      ", count(*) FROM relay WHERE state NOT IN (3, 4, 5) AND report = 1 "
      "UNION ALL SELECT " + Quoted(counter::kRelayUndeliverable) +
      ", count(*) FROM relay WHERE state IN (3, 4, 5) OR report IN (2, 16) "
      "UNION ALL SELECT " + Quoted(counter::kRelayQueue) + ", count(*) FROM relay WHERE state IN (0, 1) "
      "UNION ALL SELECT " + Quoted(counter::kRelayUntried) +
      ", count(*) FROM relay WHERE state = 0 AND attempts = 0 "
      "UNION ALL SELECT " + Quoted(counter::kDeliveryCount) + ", count(*) FROM finals "
      "UNION ALL SELECT " + Quoted(counter::kDeliverySumMs) + ", COALESCE(sum(took), 0) FROM finals";
  for (int verdict : {0, 1, 2}) {
    sql += " UNION ALL SELECT " + Quoted(AttemptCounter(verdict)) +
           ", count(*) FROM attempts WHERE verdict = " + std::to_string(verdict);
  }
  // Kinds 4 and 8 get their counters too, though they are not final and add nothing to the
  // delivery times.
  for (int kind : {1, 2, 4, 8, 16}) {
    sql += " UNION ALL SELECT " + Quoted(ReportCounter(kind)) +
           ", count(*) FROM reports WHERE kind = " + std::to_string(kind);
  }
  // The buckets are cumulative, as in the SQLite engine's AddDelivery: a time counts in every
  // bucket whose limit it does not exceed.
  for (std::size_t i = 0; i < std::size(gw::history::kDeliveryBucketsMs); ++i) {
    sql += " UNION ALL SELECT " + Quoted(gw::history::DeliveryBucketCounter(i)) +
           ", count(*) FROM finals WHERE took <= " +
           std::to_string(gw::history::kDeliveryBucketsMs[i]);
  }
  // Replaces the value and does not add to it, so a second run gives the same totals. Counters not
  // named above, such as kRelayMinutesFilled, keep theirs.
  return sql + " ON CONFLICT (name) DO UPDATE SET value = excluded.value";
}

// Every minute's totals from the rows: the messages by their submit's
// minute, the history's rows by the minute they were written.
constexpr const char* kMinutesSql =
    "INSERT INTO minutes (minute_ms, accepted, handed, delivered, failed, flagged, relayed, "
    "relayed_flagged, relay_delivered, relay_undeliverable) "
    "SELECT minute, sum(a), sum(h), sum(d), sum(f), sum(fl), sum(r), sum(rf), sum(rd), sum(ru) "
    "FROM (SELECT m.submitted_ms / 60000 * 60000 AS minute, 1 AS a, 0 AS h, 0 AS d, 0 AS f, "
    "m.undeliverable AS fl, (r.reference IS NOT NULL)::int AS r, "
    "(r.reference IS NOT NULL AND m.undeliverable = 1)::int AS rf, "
    "COALESCE(r.state NOT IN (3, 4, 5) AND r.report = 1, false)::int AS rd, "
    "COALESCE(r.state IN (3, 4, 5) OR r.report IN (2, 16), false)::int AS ru "
    "FROM messages m LEFT JOIN relay r USING (reference) "
    "UNION ALL SELECT at_ms / 60000 * 60000, 0, (verdict = 0)::int, 0, (verdict = 2)::int, "
    "0, 0, 0, 0, 0 FROM attempts "
    "UNION ALL SELECT at_ms / 60000 * 60000, 0, 0, 0, 1, 0, 0, 0, 0, 0 FROM endings "
    "UNION ALL SELECT at_ms / 60000 * 60000, 0, 0, (kind = 1)::int, (kind IN (2, 16))::int, "
    "0, 0, 0, 0, 0 FROM reports) x GROUP BY minute "
    "ON CONFLICT (minute_ms) DO UPDATE SET accepted = excluded.accepted, "
    "handed = excluded.handed, delivered = excluded.delivered, failed = excluded.failed, "
    "flagged = excluded.flagged, relayed = excluded.relayed, "
    "relayed_flagged = excluded.relayed_flagged, relay_delivered = excluded.relay_delivered, "
    "relay_undeliverable = excluded.relay_undeliverable";

}  // namespace

// The minutes come from whole division: a report at 125000 ms belongs to the minute 120000. Relay
// outcomes go to the minute of the message's submit, not of the report. Minutes that no row falls
// in any more are not removed. The two statements commit separately unless the test called Begin,
// so a failure of the second can leave the counters filled alone.
bool PgStoreDatabase::FillTotals() {
  return impl_->db && impl_->db->Exec(CountersSql()) && impl_->db->Exec(kMinutesSql);
}

// Refreshes the planner's statistics, so that queries after a bulk insert are planned on the real
// row counts without waiting for autovacuum.
bool PgStoreDatabase::Analyze() { return impl_->db && impl_->db->Exec("ANALYZE"); }

}  // namespace store_test
