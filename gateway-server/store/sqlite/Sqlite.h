// How the store's SQLite engine uses SQLite, in one place: a connection that
// waits for another connection's lock only until a deadline, prepared
// statements that finalize themselves and take enums as parameters, and
// errors kept as they happened. Every connection of the engine (the message
// store's, the relay table's, the console's, the administrator's) goes
// through these; none calls sqlite3_* itself, and nothing outside store/
// includes this.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace gw::sqlite {

using Clock = std::chrono::steady_clock;

// One connection to a store file. Several threads of the gateway write to the
// same file, each on a connection of its own; a connection that finds the
// file locked waits in short steps (another thread's commit takes a few
// milliseconds), then in longer ones (another process may hold it for
// seconds), and gives up at its deadline: the statement then fails as busy.
class Connection {
 public:
  // kReadOnly: an existing store that no statement of this connection may
  // change (an administrator's look while the gateway runs). It is still
  // opened for writing: a reader of a WAL store needs its -shm index.
  enum class Mode { kCreate, kExisting, kReadOnly };
  // Nothing, with `error` naming the file, when it cannot be opened.
  static std::unique_ptr<Connection> Open(const std::filesystem::path& file, Mode mode,
                                          std::string& error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits for a lock end at `deadline`.
  void WaitUntil(Clock::time_point deadline) { deadline_ = deadline; }
  // Each wait for a lock ends `patience` after it began (and at the deadline).
  void WaitAtMost(Clock::duration patience) { patience_ = patience; }

  // One statement without parameters or rows (a pragma, a schema).
  bool Exec(const char* sql);
  // BEGIN IMMEDIATE: the write lock now, not at the first write. Inside a
  // transaction already open on this connection (the one writer's, which
  // groups several kinds of work) a savepoint instead: Commit releases it
  // and Rollback undoes only what came after it.
  bool Begin();
  // A read transaction (BEGIN DEFERRED): the statements until Commit() all
  // see the store as at one commit; in WAL mode no writer waits for it.
  bool BeginRead();
  bool Commit();
  // Ends the transaction if one is still open (SQLite ends it by itself after
  // some failures, a full disk among them) and keeps the error that caused
  // it. After a full disk it also moves the write-ahead log into the store
  // file and empties it, so that the next transaction finds room again.
  void Rollback();
  // Writes zeros into the write-ahead log from its end up to `bytes`, and
  // syncs it, inside a write transaction of this connection (no other
  // connection appends meanwhile). Zeros are no valid frame, so SQLite reads
  // past none of them; a commit that then overwrites them syncs only its
  // data, where one that grows the file also syncs the file's size (about
  // twice as long here). On failure the log is cut back to where it ended.
  bool FillLog(std::int64_t bytes);
  // Inside a transaction begun here (Begin or BeginRead, not yet ended).
  bool InTransaction() const { return depth_ > 0; }
  // Rows changed by the last statement.
  int Changes() const;
  // Whether the store holds a table `name` (an older store may lack a table
  // added since). False on a failure too; LastError() then tells.
  bool HasTable(std::string_view name);
  // SQLite's online backup of this store into `copy`'s (replacing what it
  // holds), all pages in one step: one read transaction, so the copy is this
  // store as at one commit while writers go on. A failure is noted on `copy`.
  bool CopyTo(Connection& copy);

  // The last failure: SQLite's message, with the want of room behind it when
  // that was the cause ("disk I/O error (the disk is full)").
  const std::string& LastError() const { return error_; }

 private:
  friend class Statement;
  // Records the connection's current error, after a failed call.
  void NoteFailure();

  Connection(sqlite3* db, std::filesystem::path file);
  static int OnBusy(void* self, int count);

  sqlite3* db_;
  std::filesystem::path file_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::optional<Clock::duration> patience_;
  Clock::time_point wait_began_{};
  std::string error_;
  bool full_ = false;  // the last failure was for want of room
  int depth_ = 0;      // the transaction and the savepoints open in it
};

enum class Step { kRow, kDone, kFailed };

// One prepared statement, finalized with the object. Binding again after a
// step starts the statement over.
class Statement {
 public:
  Statement(Connection& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return s_ != nullptr; }

  Statement& Bind(int i, std::int64_t v);
  Statement& Bind(int i, std::string_view text);
  Statement& BindBlob(int i, std::string_view bytes);
  // An enum goes in as its number, so that no state or kind is written as a
  // number inside SQL text.
  template <typename E>
  requires std::is_enum_v<E> Statement& Bind(int i, E v) {
    return Bind(i, static_cast<std::int64_t>(v));
  }

  // One step; a failure is noted on the connection.
  Step Next();
  // Runs a statement that returns no rows and starts it over; true when done.
  bool Run();
  // Ends the statement's read (and its hold on the log), keeping the bindings.
  void Reset();

  std::int64_t Int(int column) const;
  std::string Bytes(int column) const;  // blob or text as stored
  bool IsNull(int column) const;

 private:
  void Restart();

  Connection& db_;
  sqlite3_stmt* s_ = nullptr;
  bool stepped_ = false;
};

}  // namespace gw::sqlite
