#include "store/postgresql/PgImport.h"

#include "store/postgresql/Counters.h"
#include "store/postgresql/PgAccounts.h"
#include "store/postgresql/PgReplies.h"
#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

using namespace table;

constexpr auto kOpenWait = std::chrono::seconds(10);
// Each statement of the copy (a lock, a few hundred rows) ends within this:
// a table another session holds locked is a failure, not a hang.
constexpr auto kStatementPatience = std::chrono::seconds(60);
// Rows sent in one statement: one round trip per so many, their values far
// below PostgreSQL's 65535 parameters of a statement.
constexpr int kRowsPerStatement = 500;

// The tables a copy fills, each refused when it holds a row already.
const schema::Table* const kFilled[] = {&kMessages, &kRelay, &kAttempts, &kReports,  &kEndings,
                                        &kMinutes,  &kAudit, &kReplies,  &kAccounts,
                                        &kOperators};

// The tables whose ids the database hands out: a copy keeps the ids (a
// page of replies goes on after an id), the database's go on above them.
constexpr const char* kNumbered[] = {"audit", "replies"};

const schema::Table* Find(std::string_view name) {
  for (const schema::Table* t : kFilled) {
    if (t->name() == name) return t;
  }
  return name == kCounters.name() ? &kCounters : nullptr;
}

// The columns a copied row fills: the relay's claim is no other engine's.
int CopiedColumns(const schema::Table& t) {
  return t.name() == kRelay.name() ? kRelayRowColumns : t.size();
}

// kFilled's names, separated by commas.
std::string FilledTables() {
  std::string tables;
  for (const schema::Table* t : kFilled) {
    tables += (tables.empty() ? "" : ", ") + std::string(t->name());
  }
  return tables;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The row's value for column `i` of `t`, in that column's type.
void AddValue(Params& p, const schema::Table& t, int i, const CopiedRow& row) {
  const std::string_view declared = t.declared(i);
  if (row.IsNull(i)) {
    p.Null();
  } else if (StartsWith(declared, "BYTEA")) {
    p.Bytes(row.Bytes(i));
  } else if (&t == &kReplies && i == kReplies["text"]) {
    p.Text(StorableText(row.Bytes(i)));
  } else if (StartsWith(declared, "TEXT")) {
    p.Text(row.Bytes(i));
  } else {
    p.Int(row.Int(i));
  }
}

// `rows` rows of the first `columns` columns of `t`.
std::string InsertSql(const schema::Table& t, int columns, int rows) {
  std::string names;
  for (int i = 0; i < columns; ++i) names += (i > 0 ? ", " : "") + std::string(t.column(i));
  std::string sql = "INSERT INTO " + std::string(t.name()) + " (" + names + ") VALUES ";
  for (int row = 0, n = 1; row < rows; ++row) {
    sql += row > 0 ? ", (" : "(";
    for (int i = 0; i < columns; ++i, ++n) sql += (i > 0 ? ", $" : "$") + std::to_string(n);
    sql += ")";
  }
  // A new store's own counters give way to the copied ones.
  if (t.name() == kCounters.name()) {
    sql += " ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value";
  }
  return sql;
}

}  // namespace

std::unique_ptr<PgImport> PgImport::Open(const std::string& uri, std::string& error) {
  auto db = Connection::Open(uri, Clock::now() + kOpenWait, error);
  if (!db) return nullptr;
  SchemaInfo info;
  if (!PrepareSchema(*db, info, error)) return nullptr;
  db->WaitUntil(Clock::time_point::max());
  db->WaitAtMost(kStatementPatience);
  return std::unique_ptr<PgImport>(new PgImport(std::move(db)));
}

bool PgImport::BeginEmpty(std::string& error) {
  // No gateway writes while the copy runs, nor between the look and the copy.
  if (!db_->Begin() || !db_->Exec("LOCK TABLE " + FilledTables() + " IN EXCLUSIVE MODE")) {
    error = db_->LastError();
    db_->Rollback();
    return false;
  }
  std::string held;
  for (const schema::Table* t : kFilled) {
    Result r = db_->Run("SELECT EXISTS (SELECT 1 FROM " + std::string(t->name()) + ")");
    if (!r.ok()) {
      error = db_->LastError();
      db_->Rollback();
      return false;
    }
    if (r.Int(0, 0) != 0) held += (held.empty() ? "" : ", ") + std::string(t->name());
  }
  Result called = db_->Run(std::string("SELECT is_called FROM ") + kReferenceSequence);
  if (!called.ok()) {
    error = db_->LastError();
    db_->Rollback();
    return false;
  }
  if (called.Int(0, 0) != 0) held += std::string(held.empty() ? "" : ", ") + "message references";
  if (held.empty()) return true;
  error = db_->Shown() + ": not empty (it holds " + held +
          "); copy-store fills only a new, empty store: name an empty database";
  db_->Rollback();
  return false;
}

bool PgImport::Add(std::string_view table, const CopiedRow& row) {
  const schema::Table* t = Find(table);
  if (!t) return false;
  const int columns = std::min(CopiedColumns(*t), row.Columns());
  if ((pending_.table != t || pending_.columns != columns) && !Flush()) return false;
  pending_.table = t;
  pending_.columns = columns;
  for (int i = 0; i < columns; ++i) AddValue(pending_.values, *t, i, row);
  return ++pending_.rows < kRowsPerStatement || Flush();
}

bool PgImport::Flush() {
  if (pending_.rows == 0) return true;
  const bool ok =
      db_->Run(InsertSql(*pending_.table, pending_.columns, pending_.rows), pending_.values).ok();
  pending_ = Pending{};
  return ok;
}

bool PgImport::AddLogins(LoginList list, const std::vector<Account>& accounts) {
  if (!Flush()) return false;
  const schema::Table& t = LoginTable(list);
  const std::string sql = t.InsertNumbered();
  for (const auto& a : accounts) {
    if (!db_->Run(sql, Params().Bytes(a.name).Text(a.hash).Text(a.role)).ok()) return false;
  }
  return Counters(*db_).Add(ChangeCounter(list), 1);
}

bool PgImport::Finish(std::int64_t highest) {
  if (!Flush()) {
    db_->Rollback();
    return false;
  }
  for (const char* numbered : kNumbered) {
    const std::string name(numbered);
    if (!db_->Exec("SELECT setval(pg_get_serial_sequence('" + name + "', 'id'), " +
                   "COALESCE(max(id), 0) + 1, false) FROM " + name)) {
      db_->Rollback();
      return false;
    }
  }
  if (highest > 0 && !db_->Run(std::string("SELECT setval('") + kReferenceSequence + "', $1)",
                               Params().Int(highest))
                          .ok()) {
    db_->Rollback();
    return false;
  }
  // The planner's statistics of the copied tables, as autovacuum would make
  // them later: without them a gateway's first reads of a bulk-loaded store
  // read whole tables.
  if (!db_->Exec("ANALYZE " + FilledTables() + ", " + std::string(kCounters.name()))) {
    db_->Rollback();
    return false;
  }
  if (db_->Commit()) return true;
  db_->Rollback();
  return false;
}

}  // namespace gw::pg
