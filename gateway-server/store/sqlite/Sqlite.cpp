#include "store/sqlite/Sqlite.h"

#include <algorithm>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <thread>

namespace gw::sqlite {
namespace {

using namespace std::chrono_literals;

// The gateway's own threads hold the write lock for one commit: poll often
// at first. A lock still held after kShortWaits is another process's (an
// open sqlite3 shell, a backup): poll less.
constexpr auto kShortStep = 250us;
constexpr auto kLongStep = 2ms;
constexpr auto kShortWaits = 20ms;

constexpr const char* kDiskFull = "the disk is full";
// Free space below this on the store's file system counts as a full disk.
constexpr unsigned long long kNearlyFullBytes = 1 << 20;

std::uintmax_t SizeOr0(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

// Why a write to the store or its log failed, when it is for want of room:
// SQLite reports a write cut short as a full disk, but a write refused
// outright (ENOSPC at a page boundary, EFBIG past the file-size limit) only as
// an I/O error, and the system's errno is gone by the time it returns.
std::string WantOfRoom(const std::filesystem::path& file) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    std::filesystem::path wal = file;
    wal += "-wal";
    // A page and its frame header beyond either file would pass the limit.
    constexpr std::uintmax_t kFrame = 65536 + 24;
    if (std::max(SizeOr0(file), SizeOr0(wal)) + kFrame > limit.rlim_cur) {
      return "the file-size limit of " + std::to_string(limit.rlim_cur) + " bytes is reached";
    }
  }
  struct statvfs fs {};
  if (statvfs(file.parent_path().empty() ? "." : file.parent_path().c_str(), &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kNearlyFullBytes) {
    return kDiskFull;
  }
  return "";
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const std::filesystem::path& file, Mode mode,
                                             std::string& error) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (mode == Mode::kCreate ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  std::unique_ptr<Connection> c(new Connection(db, file));  // closes `db` also on failure
  if (rc != SQLITE_OK) {
    error = file.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return nullptr;
  }
  // Extended codes tell a full disk (SQLITE_FULL) from a failed write.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, OnBusy, c.get());
  if (mode == Mode::kReadOnly && !c->Exec("PRAGMA query_only=1")) {
    error = file.string() + ": " + c->LastError();
    return nullptr;
  }
  return c;
}

Connection::Connection(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}

Connection::~Connection() { sqlite3_close(db_); }

int Connection::OnBusy(void* self, int count) {
  auto* c = static_cast<Connection*>(self);
  auto now = Clock::now();
  if (count == 0) c->wait_began_ = now;
  auto waited = now - c->wait_began_;
  if (now >= c->deadline_ || (c->patience_ && waited >= *c->patience_)) return 0;
  if (waited < kShortWaits) {
    std::this_thread::sleep_for(kShortStep);
  } else {
    std::this_thread::sleep_for(kLongStep);
  }
  return 1;
}

void Connection::NoteFailure() {
  int code = sqlite3_extended_errcode(db_);
  error_ = sqlite3_errmsg(db_);
  full_ = (code & 0xFF) == SQLITE_FULL;
  if ((code & 0xFF) == SQLITE_FULL || code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_FSYNC ||
      code == SQLITE_IOERR_TRUNCATE) {
    std::string why = WantOfRoom(file_);
    full_ = full_ || !why.empty();
    // SQLite's own message already says "database or disk is full".
    if (!why.empty() && !(why == kDiskFull && (code & 0xFF) == SQLITE_FULL)) {
      error_ += " (" + why + ")";
    }
  }
}

bool Connection::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NoteFailure();
  return false;
}

bool Connection::Begin() {
  if (depth_ > 0 && !sqlite3_get_autocommit(db_)) {
    if (!Exec("SAVEPOINT nested")) return false;
    ++depth_;
    return true;
  }
  if (!Exec("BEGIN IMMEDIATE")) return false;
  depth_ = 1;
  return true;
}

bool Connection::BeginRead() {
  if (!Exec("BEGIN DEFERRED")) return false;
  depth_ = 1;
  return true;
}

bool Connection::Commit() {
  if (depth_ > 1) {
    if (!Exec("RELEASE nested")) return false;
    --depth_;
    return true;
  }
  if (!Exec("COMMIT")) return false;
  depth_ = 0;
  return true;
}

void Connection::Rollback() {
  // Not through Exec: a failing ROLLBACK must not replace the cause.
  if (depth_ > 1 && !sqlite3_get_autocommit(db_)) {
    sqlite3_exec(db_, "ROLLBACK TO nested", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE nested", nullptr, nullptr, nullptr);
    --depth_;
    return;
  }
  depth_ = 0;
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (full_) sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

bool Connection::FillLog(std::int64_t bytes) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods) {
    return false;
  }
  const sqlite3_io_methods& io = *log->pMethods;
  sqlite3_int64 end = 0;
  if (io.xFileSize(log, &end) != SQLITE_OK) return false;
  static constexpr char kZeros[64 * 1024] = {};
  for (sqlite3_int64 at = end; at < bytes; at += sizeof kZeros) {
    const auto n = static_cast<int>(std::min<sqlite3_int64>(sizeof kZeros, bytes - at));
    if (io.xWrite(log, kZeros, n, at) != SQLITE_OK) {
      io.xTruncate(log, end);
      return false;
    }
  }
  return end >= bytes || io.xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

int Connection::Changes() const { return sqlite3_changes(db_); }

bool Connection::HasTable(std::string_view name) {
  Statement s(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  return s.Bind(1, name).Next() == Step::kRow;
}

bool Connection::CopyTo(Connection& copy) {
  sqlite3_backup* b = sqlite3_backup_init(copy.db_, "main", db_, "main");
  if (!b) {
    copy.NoteFailure();
    return false;
  }
  const int stepped = sqlite3_backup_step(b, -1);  // -1: every page in this one step
  // finish() leaves the step's error, if any, on the copy's connection.
  const bool ok = sqlite3_backup_finish(b) == SQLITE_OK && stepped == SQLITE_DONE;
  if (!ok) copy.NoteFailure();
  return ok;
}

Statement::Statement(Connection& db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db.db_, sql.data(), static_cast<int>(sql.size()), &s_, nullptr) !=
      SQLITE_OK) {
    db.NoteFailure();
    s_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(s_); }

void Statement::Restart() {
  if (stepped_) Reset();
}

Statement& Statement::Bind(int i, std::int64_t v) {
  Restart();
  sqlite3_bind_int64(s_, i, v);
  return *this;
}

Statement& Statement::Bind(int i, std::string_view text) {
  Restart();
  sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int i, std::string_view bytes) {
  Restart();
  sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

Step Statement::Next() {
  if (!s_) return Step::kFailed;
  stepped_ = true;
  switch (sqlite3_step(s_)) {
    case SQLITE_ROW: return Step::kRow;
    case SQLITE_DONE: return Step::kDone;
    default: db_.NoteFailure(); return Step::kFailed;
  }
}

bool Statement::Run() {
  Restart();
  bool done = Next() == Step::kDone;
  Reset();
  return done;
}

void Statement::Reset() {
  sqlite3_reset(s_);
  stepped_ = false;
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(s_, column); }

std::string Statement::Bytes(int column) const {
  auto p = static_cast<const char*>(sqlite3_column_blob(s_, column));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, column)))
           : std::string();
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(s_, column) == SQLITE_NULL; }

}  // namespace gw::sqlite
