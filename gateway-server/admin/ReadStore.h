// A connection to the message store that only reads: no file is created
// (a missing store is an error of the caller's to tell), no schema is
// written, and busy waits are short and bounded, so a running gateway is
// never held up by it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace gw::admin {

class ReadStore {
 public:
  static std::unique_ptr<ReadStore> Open(const std::filesystem::path& file, std::string& error);
  ~ReadStore();
  ReadStore(const ReadStore&) = delete;
  ReadStore& operator=(const ReadStore&) = delete;

  sqlite3* db() const { return db_; }
  bool HasTable(const char* name);
  // The first column of the first row of `sql`, or nothing (on an error too;
  // see Error()).
  std::optional<std::int64_t> Number(const std::string& sql);
  std::string Error() const;

 private:
  explicit ReadStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// A prepared statement, finalized on scope exit.
class Query {
 public:
  Query(sqlite3* db, const std::string& sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool ok() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();

 private:
  sqlite3_stmt* s_ = nullptr;
};

}  // namespace gw::admin
