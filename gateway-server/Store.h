// The message store: SQLite in WAL mode. References come from an
// AUTOINCREMENT key, so a reference once handed out is never handed out
// again, not even after a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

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

enum class Sync { kFull, kOff };

class Store {
 public:
  enum class Mode { kCreate, kExisting };
  // Opens (or creates) the store; nothing, with `error` set, on failure.
  static std::unique_ptr<Store> Open(const std::filesystem::path& file, Sync sync, Mode mode,
                                     std::string& error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // One transaction holds a batch of inserts; a reference counts only once
  // Commit returned true.
  bool Begin();
  std::optional<std::int64_t> Insert(const Message& m);
  bool Commit();
  void Rollback();

  enum class Found { kYes, kNo, kError };
  Found Find(std::int64_t reference, const std::string& account, const std::string& number,
             Message& out);
  // Every message, oldest first; false on a read error.
  bool ForEach(const std::function<void(const Message&)>& visit);

  std::string LastError() const;

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  bool Exec(const char* sql);
  bool Prepare();

  sqlite3* db_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
};

}  // namespace gw
