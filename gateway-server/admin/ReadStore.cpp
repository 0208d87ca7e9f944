#include "admin/ReadStore.h"

#include <sqlite3.h>

#include "common/DataDir.h"

namespace gw::admin {
namespace {

constexpr int kBusyMs = 2000;  // another process's write lock is short: a commit

}  // namespace

std::unique_ptr<ReadStore> ReadStore::Open(const std::filesystem::path& file, std::string& error) {
  // Regular files only: a FIFO in the log's place would hang SQLite's read.
  // Checked before SQLite opens anything, so no lock of ours is dropped.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (!CheckDataFile(companion, error)) return nullptr;
  }
  sqlite3* db = nullptr;
  // Read-write without create: a reader of a WAL store needs its -shm index,
  // and query_only keeps every statement from writing.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<ReadStore> store(new ReadStore(db));
  if (rc != SQLITE_OK) {
    error = file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyMs);
  if (sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK ||
      !store->HasTable("messages")) {
    error = file.string() + ": no message store (" + store->Error() + ")";
    return nullptr;
  }
  return store;
}

ReadStore::~ReadStore() { sqlite3_close(db_); }

bool ReadStore::HasTable(const char* name) {
  Query q(db_, std::string("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '") + name +
                   "'");
  return q.ok() && q.Step() == SQLITE_ROW;
}

std::optional<std::int64_t> ReadStore::Number(const std::string& sql) {
  Query q(db_, sql);
  if (!q.ok() || q.Step() != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(q.get(), 0);
}

std::string ReadStore::Error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

Query::Query(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
}

Query::~Query() { sqlite3_finalize(s_); }

int Query::Step() { return sqlite3_step(s_); }

}  // namespace gw::admin
