#include "store/Store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

#include "common/DataDir.h"

namespace gw {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBusyTimeoutMs = 5000;  // `list` and the gateway may meet
// How long opening and checking the store may wait for another process's lock.
constexpr auto kOpenWait = std::chrono::seconds(5);
constexpr auto kBusyStep = std::chrono::milliseconds(2);
const char* const kCompanions[] = {"", "-wal", "-shm"};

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

constexpr const char* kColumns =
    "reference, account, number, text, option, extra, submitted_ms, due_ms, undeliverable";

Message RowToMessage(sqlite3_stmt* s) {
  Message m;
  m.reference = sqlite3_column_int64(s, 0);
  m.account = ColumnBytes(s, 1);
  m.number = ColumnBytes(s, 2);
  m.text = ColumnBytes(s, 3);
  m.option = static_cast<std::uint8_t>(sqlite3_column_int(s, 4));
  m.extra = ColumnBytes(s, 5);
  m.submitted_ms = sqlite3_column_int64(s, 6);
  m.due_ms = sqlite3_column_int64(s, 7);
  m.undeliverable = sqlite3_column_int(s, 8) != 0;
  return m;
}

void BindBlob(sqlite3_stmt* s, int i, const std::string& bytes) {
  sqlite3_bind_blob(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::filesystem::path WalFile(const std::filesystem::path& file) {
  std::filesystem::path wal = file;
  wal += "-wal";
  return wal;
}

}  // namespace

std::string ColumnBytes(sqlite3_stmt* s, int i) {
  auto p = static_cast<const char*>(sqlite3_column_blob(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, Sync sync, Mode mode,
                                   std::string& error) {
  // Checked before any connection of ours has the store open: tightening a
  // file opens it, and closing that descriptor while SQLite has the file open
  // would drop SQLite's locks. The reader opens after the writer checked.
  for (const char* suffix : kCompanions) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (mode != Mode::kRead && !CheckDataFile(companion, error)) return nullptr;
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (mode == Mode::kCreate ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  std::unique_ptr<Store> store(new Store(db));
  if (rc != SQLITE_OK) {
    error = file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return nullptr;
  }
  store->file_ = file;
  if (mode == Mode::kExisting) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
  } else {
    store->deadline_ = Clock::now() + kOpenWait;
    sqlite3_busy_handler(db, OnBusy, store.get());
  }
  bool ok = mode == Mode::kRead || (store->Exec("PRAGMA journal_mode=WAL") && store->Exec(kSchema));
  ok = ok &&
       store->Exec(sync == Sync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF") &&
       store->Prepare();
  if (!ok) {
    error = file.string() + ": " + store->LastError();
    return nullptr;
  }
  // The log exists while the store is open in WAL mode.
  for (const auto& watched : {file, WalFile(file)}) {
    struct stat st{};
    if (stat(watched.c_str(), &st) == 0) store->opened_.push_back({watched, st.st_dev, st.st_ino});
  }
  return store;
}

Store::~Store() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(find_);
  sqlite3_close(db_);
}

// Another process holds a lock: wait in small steps until the deadline.
int Store::OnBusy(void* self, int) {
  auto* store = static_cast<Store*>(self);
  if (Clock::now() >= store->deadline_) return 0;
  std::this_thread::sleep_for(kBusyStep);
  return 1;
}

bool Store::QuickCheck(std::string& problem) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &s, nullptr) != SQLITE_OK) {
    problem = LastError();
    return false;
  }
  problem.clear();
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    auto line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    std::string text = line ? line : "";
    if (text != "ok") problem += (problem.empty() ? "" : "; ") + text;
  }
  if (rc != SQLITE_DONE) problem += (problem.empty() ? "" : "; ") + LastError();
  sqlite3_finalize(s);
  return problem.empty();
}

std::optional<std::int64_t> Store::HighestReference() {
  constexpr const char* kSql =
      "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0), "
      "ifnull((SELECT max(reference) FROM messages), 0))";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, kSql, -1, &s, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::int64_t> highest;
  if (sqlite3_step(s) == SQLITE_ROW) highest = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return highest;
}

bool Store::Replaced(std::string& what) const {
  for (const auto& o : opened_) {
    struct stat now{};
    if (stat(o.file.c_str(), &now) != 0) {
      what = o.file.string() + " was deleted while the gateway ran";
      return true;
    }
    if (now.st_dev != o.device || now.st_ino != o.inode) {
      what = o.file.string() + " was replaced by another file while the gateway ran";
      return true;
    }
  }
  return false;
}

bool Store::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Store::Prepare() {
  std::string insert = std::string("INSERT INTO messages (") + kColumns +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  std::string find = std::string("SELECT ") + kColumns +
                     " FROM messages WHERE reference = ? AND account = ? AND number = ?";
  return sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_, find.c_str(), -1, &find_, nullptr) == SQLITE_OK;
}

std::string Store::LastError() const { return sqlite3_errmsg(db_); }

bool Store::Begin() { return Exec("BEGIN IMMEDIATE"); }
bool Store::Commit() { return Exec("COMMIT"); }
void Store::Rollback() { Exec("ROLLBACK"); }

bool Store::Insert(const Message& m) {
  sqlite3_reset(insert_);
  sqlite3_bind_int64(insert_, 1, m.reference);
  BindBlob(insert_, 2, m.account);
  sqlite3_bind_text(insert_, 3, m.number.data(), static_cast<int>(m.number.size()), SQLITE_TRANSIENT);
  BindBlob(insert_, 4, m.text);
  sqlite3_bind_int(insert_, 5, m.option);
  BindBlob(insert_, 6, m.extra);
  sqlite3_bind_int64(insert_, 7, m.submitted_ms);
  sqlite3_bind_int64(insert_, 8, m.due_ms);
  sqlite3_bind_int(insert_, 9, m.undeliverable ? 1 : 0);
  return sqlite3_step(insert_) == SQLITE_DONE;
}

Store::Found Store::Find(std::int64_t reference, const std::string& account,
                         const std::string& number, Message& out) {
  sqlite3_reset(find_);
  sqlite3_bind_int64(find_, 1, reference);
  BindBlob(find_, 2, account);
  sqlite3_bind_text(find_, 3, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(find_);
  if (rc == SQLITE_ROW) {
    out = RowToMessage(find_);
    sqlite3_reset(find_);
    return Found::kYes;
  }
  if (rc == SQLITE_DONE) return Found::kNo;
  sqlite3_reset(find_);  // ends the read transaction of the failed step
  return Found::kError;
}

bool Store::ForEach(const std::function<void(const Message&)>& visit) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM messages ORDER BY reference";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) visit(RowToMessage(s));
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

}  // namespace gw
