#include "store/postgresql/PgStore.h"

#include "store/ConsoleData.h"
#include "store/RelayStore.h"
#include "store/postgresql/Counters.h"
#include "store/postgresql/PgConsoleData.h"
#include "store/postgresql/PgRelayStore.h"
#include "store/postgresql/PgReplies.h"
#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

using Clock = std::chrono::steady_clock;
using table::kMessages;

// How long opening the store waits for the server (and for another
// gateway making the schema).
constexpr auto kOpenWait = std::chrono::seconds(10);
// Messages inserted by one statement at most (a batch's worth).
constexpr std::size_t kMaxInsertRows = 256;
// Messages read in one round trip by ForEach.
constexpr std::int64_t kForEachPage = 1000;

const std::string& FindSql() {
  static const std::string sql =
      "SELECT " + kMessages.List() +
      " FROM messages WHERE reference = $1 AND account = $2 AND number = $3";
  return sql;
}

}  // namespace

std::unique_ptr<PgStore> PgStore::Open(const std::string& uri, Sync sync, Mode mode,
                                       std::string& error) {
  auto db = Connection::Open(uri, Clock::now() + kOpenWait, error);
  if (!db) return nullptr;
  SchemaInfo info;
  if (!(mode == Mode::kCreate ? PrepareSchema(*db, info, error) : ReadSchema(*db, info, error)))
    return nullptr;
  // Off: a commit returns before the server's log reached its disk (a crash
  // of the database's machine may lose the last moments; the store stays
  // sound), as --sync off does for the SQLite store.
  if (sync == Sync::kOff && !db->KeepSession("SET synchronous_commit = off")) {
    error = db->LastError();
    return nullptr;
  }
  std::unique_ptr<PgStore> store(new PgStore(std::move(db), info.store_id));
  store->checked_ = store->db_->generation();
  return store;
}

PgStore::~PgStore() = default;

bool PgStore::SameStore() {
  if (checked_ == db_->generation()) return true;
  Result r = db_->Run("SELECT store_id FROM schema_version");
  if (!r.ok()) {
    // A connection that failed again, or a statement that timed out, says
    // nothing of the store; a database without the table holds none any more.
    if (r.State() == state::kUndefinedTable) {
      replaced_ = db_->Shown() + " holds no message store any more";
    }
    return false;
  }
  checked_ = db_->generation();
  if (r.Rows() != 1 || r.Bytes(0, 0) != store_id_) {
    replaced_ = db_->Shown() + " holds another message store than the one the gateway opened";
    return false;
  }
  return true;
}

bool PgStore::Replaced(std::string& what) const {
  what = replaced_;
  return !replaced_.empty();
}

bool PgStore::QuickCheck(std::string& problem) {
  SchemaInfo info;
  problem.clear();
  if (ReadSchema(*db_, info, problem)) return true;
  return false;
}

std::optional<std::int64_t> ReadHighestReference(Connection& db) {
  Result r = db.Run(std::string("SELECT GREATEST((SELECT CASE WHEN is_called THEN last_value "
                                "ELSE 0 END FROM ") +
                    table::kReferenceSequence +
                    "), (SELECT COALESCE(max(reference), 0) FROM messages))");
  if (!r.ok() || r.Rows() != 1) return std::nullopt;
  return r.Int(0, 0);
}

std::optional<std::int64_t> PgStore::HighestReference() { return ReadHighestReference(*db_); }

bool PgStore::Begin() {
  if (db_->InTransaction()) return db_->Begin();
  // Checked once the transaction stands: its BEGIN may have been the
  // statement that made the connection again.
  if (!db_->Begin()) return false;
  if (SameStore()) return true;
  db_->Rollback();
  return false;
}

bool PgStore::Commit() { return WriteTotals() && db_->Commit(); }

void PgStore::Rollback() {
  totals_.Clear();
  inserts_.clear();
  db_->Rollback();
}

bool PgStore::Insert(const Message& m) {
  // Held back and sent with the batch's others in one statement, before
  // whatever statement comes next on this connection (a relay row of the
  // message, the totals, the commit).
  if (inserts_.size() >= kMaxInsertRows && !FlushInserts()) return false;
  inserts_.push_back(m);
  db_->Defer([this] { return FlushInserts(); });
  totals_.Count(m);  // written at the commit, once for the batch
  return true;
}

bool PgStore::FlushInserts() {
  if (inserts_.empty()) return true;
  std::string sql = kMessages.InsertNumbered();
  Params values = MessageParams(inserts_.front());
  const int columns = kMessages.size();
  for (std::size_t row = 1; row < inserts_.size(); ++row) {
    sql += ", (";
    for (int c = 1; c <= columns; ++c) {
      sql += (c > 1 ? ", $" : "$") + std::to_string(static_cast<int>(row) * columns + c);
    }
    sql += ")";
    values.Append(MessageParams(inserts_[row]));
  }
  inserts_.clear();
  return db_->Run(sql, values).ok();
}

bool PgStore::WriteTotals() {
  Counters counters(*db_);
  return totals_.WriteTo(counters);
}

Store::Found PgStore::Find(std::int64_t reference, const std::string& account,
                           const std::string& number, Message& out) {
  Result r = db_->Run(FindSql(), Params().Int(reference).Bytes(account).Text(number));
  if (!r.ok()) return Found::kError;
  if (r.Rows() == 0) return Found::kNo;
  out = ReadMessage(r, 0);
  return Found::kYes;
}

bool PgStore::ForEach(const std::function<void(const Message&)>& visit) {
  static const std::string sql = "SELECT " + kMessages.List() +
                                 " FROM messages WHERE reference > $1 ORDER BY reference LIMIT $2";
  // Page by page, so a large store is never held in memory at once.
  for (std::int64_t after = 0;;) {
    Result r = db_->Run(sql, Params().Int(after).Int(kForEachPage));
    if (!r.ok()) return false;
    for (int i = 0; i < r.Rows(); ++i) {
      const Message m = ReadMessage(r, i);
      after = m.reference;
      visit(m);
    }
    if (r.Rows() < kForEachPage) return true;
  }
}

std::unique_ptr<RelayStore> PgStore::RelayTable(std::string&) {
  return PgRelayStore::Borrow(*db_);
}

std::unique_ptr<console::ConsoleData> PgStore::OperatorActions() {
  return PgConsoleData::Borrow(*db_);
}

std::unique_ptr<ReplyStore> PgStore::ReplyTable(std::string& error) {
  return PgReplies::Borrow(*db_, error);
}

}  // namespace gw::pg
