// The message store: SQLite in WAL mode. The gateway keeps two connections:
// one that writes, owned by the store writer thread, and one that reads, owned
// by the query thread (StoreWorker.h); in WAL mode a reader never waits for a
// writer. References are chosen by the writer (References.h) and kept in an
// AUTOINCREMENT key, so the store alone also never reuses one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/History.h"
#include "store/Sqlite.h"

namespace gw {

struct Message {
  std::int64_t reference = 0;
  std::string account;  // CP950
  std::string number;
  std::string text;     // CP950
  std::uint8_t option = 0;
  std::string extra;    // as received
  std::int64_t submitted_ms = 0;  // Unix time in milliseconds
  std::int64_t due_ms = 0;        // when it counts as delivered (or undeliverable)
  bool undeliverable = false;
};

// A message as read from a row whose columns, from `first` on, are the
// messages table's in their order: reference, account, number, text,
// option, extra, submitted_ms, due_ms, undeliverable.
Message ReadMessage(const sqlite::Statement& s, int first = 0);

enum class Sync { kFull, kOff };

class Store {
 public:
  // kCreate: the gateway's writer, creating the store when missing;
  // kExisting: `list`, an existing store only; kRead: the gateway's reader.
  enum class Mode { kCreate, kExisting, kRead };
  // Opens (or creates) the store; nothing, with `error` set, on failure. The
  // file and its -wal and -shm companions must be regular files.
  static std::unique_ptr<Store> Open(const std::filesystem::path& file, Sync sync, Mode mode,
                                     std::string& error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // One transaction holds a batch of inserts; a reference counts only once
  // Commit returned true.
  bool Begin();
  // Stores `m` under `m.reference`, counted in the store's running totals.
  bool Insert(const Message& m);
  bool Commit();
  void Rollback();
  // Waits for another process's lock end at `deadline`, then the statement
  // fails as busy.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { db_->WaitUntil(deadline); }

  // SQLite's quick_check: true when sound, else false with what it found.
  bool QuickCheck(std::string& problem);
  // The highest reference the store holds or ever gave its key.
  std::optional<std::int64_t> HighestReference();
  // True, with `what`, when the file at the store's path, or its write-ahead
  // log, is no longer the one open here (deleted, or replaced by another file).
  bool Replaced(std::string& what) const;

  enum class Found { kYes, kNo, kError };
  Found Find(std::int64_t reference, const std::string& account, const std::string& number,
             Message& out);
  // Every message, oldest first; false on a read error.
  bool ForEach(const std::function<void(const Message&)>& visit);

  std::string LastError() const { return db_->LastError(); }
  // The connection itself, for the relay table in the same file.
  sqlite::Connection& Handle() const { return *db_; }

 private:
  explicit Store(std::unique_ptr<sqlite::Connection> db) : db_(std::move(db)) {}
  bool Prepare();

  std::unique_ptr<sqlite::Connection> db_;
  std::filesystem::path file_;
  // The store file and its write-ahead log as they were when opened (device
  // and inode), to notice them replaced. No descriptor of our own is kept:
  // closing one would drop SQLite's locks on the file.
  struct Identity {
    std::filesystem::path file;
    unsigned long long device = 0, inode = 0;
  };
  std::vector<Identity> opened_;
  std::unique_ptr<sqlite::Statement> insert_, find_;
  std::unique_ptr<history::Counters> counters_;  // made at the first insert
};

}  // namespace gw
