/*
 * Keeps messages in one SQLite table through a connection that holds two prepared statements, one
 * for inserting and one for finding. Open readies the connection, the table and the statements
 * before handing out a Store. Inserts belong between Begin and Commit, or Rollback when the batch
 * is given up. ForEach prepares a statement of its own, so it leaves the two shared ones alone.
 */
#include "Store.h"

#include <sqlite3.h>

namespace gw {
namespace {

constexpr int kBusyTimeoutMs = 5000;  // `list` and the gateway may meet

// An existing table is left as it is, so a column added here does not reach a store file created
// earlier.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS messages (
  reference    INTEGER PRIMARY KEY AUTOINCREMENT,
  account      BLOB NOT NULL,
  number       TEXT NOT NULL,
  text         BLOB NOT NULL,
  option       INTEGER NOT NULL,
  extra        BLOB NOT NULL,
  submitted_ms INTEGER NOT NULL,
  due_ms       INTEGER NOT NULL,
  undeliverable INTEGER NOT NULL
);)";

// The order is shared by the INSERT's placeholders and by RowToMessage, which reads columns 0 to
// 8; change them together.
constexpr const char* kColumns =
    "reference, account, number, text, option, extra, submitted_ms, due_ms, undeliverable";

std::string Column(sqlite3_stmt* s, int i) {
  // SQLite returns a null pointer for a zero-length blob, which becomes an empty string. The bytes
  // are copied because the pointer does not outlive the next step.
  auto p = static_cast<const char*>(sqlite3_column_blob(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

Message RowToMessage(sqlite3_stmt* s) {
  Message m;
  m.reference = sqlite3_column_int64(s, 0);
  m.account = Column(s, 1);
  m.number = Column(s, 2);
  m.text = Column(s, 3);
  m.option = static_cast<std::uint8_t>(sqlite3_column_int(s, 4));
  m.extra = Column(s, 5);
  m.submitted_ms = sqlite3_column_int64(s, 6);
  m.due_ms = sqlite3_column_int64(s, 7);
  m.undeliverable = sqlite3_column_int(s, 8) != 0;
  return m;
}

void BindBlob(sqlite3_stmt* s, int i, const std::string& bytes) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes. An empty string still has a non-null data
  // pointer, so it is bound as an empty blob and not as NULL, which the columns refuse.
  sqlite3_bind_blob(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, Sync sync, Mode mode,
                                   std::string& error) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (mode == Mode::kCreate ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Takes the handle before the result is checked, since a failed open usually leaves one that
  // must be closed too.
  std::unique_ptr<Store> store(new Store(db));
  if (rc != SQLITE_OK) {
    error = file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Stops at the first failure, so LastError describes that step. The table must exist before
  // Prepare can compile statements against it.
  bool ok = store->Exec("PRAGMA journal_mode=WAL") &&
            store->Exec(sync == Sync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF") &&
            store->Exec(kSchema) && store->Prepare();
  if (!ok) {
    error = file.string() + ": " + store->LastError();
    return nullptr;
  }
  return store;
}

Store::~Store() {
  // Statements go first, because sqlite3_close refuses a connection that still has some;
  // finalizing a null one does nothing.
  sqlite3_finalize(insert_);
  sqlite3_finalize(find_);
  sqlite3_close(db_);
}

bool Store::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Store::Prepare() {
  // NULL stands for the reference and makes SQLite assign the next key; the eight placeholders
  // fill the other columns.
  std::string insert = std::string("INSERT INTO messages (") + kColumns +
                       ") VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?)";
  std::string find = std::string("SELECT ") + kColumns +
                     " FROM messages WHERE reference = ? AND account = ? AND number = ?";
  return sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_, find.c_str(), -1, &find_, nullptr) == SQLITE_OK;
}

std::string Store::LastError() const { return sqlite3_errmsg(db_); }

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not in
// the middle of a batch.
bool Store::Begin() { return Exec("BEGIN IMMEDIATE"); }
bool Store::Commit() { return Exec("COMMIT"); }
void Store::Rollback() { Exec("ROLLBACK"); }

std::optional<std::int64_t> Store::Insert(const Message& m) {
  // A statement that has been stepped must be reset before it takes new values.
  sqlite3_reset(insert_);
  BindBlob(insert_, 1, m.account);
  sqlite3_bind_text(insert_, 2, m.number.data(), static_cast<int>(m.number.size()), SQLITE_TRANSIENT);
  BindBlob(insert_, 3, m.text);
  sqlite3_bind_int(insert_, 4, m.option);
  BindBlob(insert_, 5, m.extra);
  sqlite3_bind_int64(insert_, 6, m.submitted_ms);
  sqlite3_bind_int64(insert_, 7, m.due_ms);
  sqlite3_bind_int(insert_, 8, m.undeliverable ? 1 : 0);
  if (sqlite3_step(insert_) != SQLITE_DONE) return std::nullopt;
  // The reference column is the rowid itself, and this value is kept per connection, so inserts
  // made by other connections do not disturb it.
  return sqlite3_last_insert_rowid(db_);
}

Store::Found Store::Find(std::int64_t reference, const std::string& account,
                         const std::string& number, Message& out) {
  sqlite3_reset(find_);
  sqlite3_bind_int64(find_, 1, reference);
  // Bound as a blob, as in Insert, because SQLite never treats a blob and a text as equal.
  BindBlob(find_, 2, account);
  sqlite3_bind_text(find_, 3, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(find_);
  if (rc == SQLITE_ROW) {
    out = RowToMessage(find_);
    // Ends the read once the row is copied; left open, it would hold back WAL checkpoints.
    sqlite3_reset(find_);
    return Found::kYes;
  }
  return rc == SQLITE_DONE ? Found::kNo : Found::kError;
}

bool Store::ForEach(const std::function<void(const Message&)>& visit) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM messages ORDER BY reference";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) visit(RowToMessage(s));
  // Runs after a read error as well; `rc` still holds the loop's last code, which tells a complete
  // pass from a broken one.
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

}  // namespace gw
