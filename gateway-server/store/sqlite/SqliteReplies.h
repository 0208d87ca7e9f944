// The replies (store/Replies.h) in the store's SQLite file: the writer's on
// its connection (borrowed, in its transactions), a reader's on a
// connection of its own. A store the gateway has not opened since replies
// came has no replies table yet: a reader then finds none.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/Replies.h"
#include "store/sqlite/Sqlite.h"

namespace gw::sqlite {

class SqliteReplies : public ReplyStore {
 public:
  // A reader; `read_only` opens the store so that nothing of it changes.
  static std::unique_ptr<SqliteReplies> Open(const std::filesystem::path& file, bool read_only,
                                             int busy_ms, std::string& error);
  // On the writer's connection, whose store made the table.
  static std::unique_ptr<SqliteReplies> Borrow(Connection& db);

  bool Add(Reply& r, const std::vector<std::string>& numbers, std::int64_t since_ms) override;
  bool Find(const ReplyFilter& filter, std::vector<Reply>& out, bool& more) override;
  bool Answering(std::int64_t reference, std::vector<Reply>& out) override;
  bool From(const std::vector<std::string>& numbers, int limit, std::vector<Reply>& out) override;
  std::optional<std::int64_t> CountSince(std::int64_t since_ms) override;
  std::string LastError() const override { return db_->LastError(); }

 private:
  explicit SqliteReplies(std::unique_ptr<Connection> db)
      : owned_(std::move(db)), db_(owned_.get()) {}
  explicit SqliteReplies(Connection& db) : db_(&db) {}
  // Whether the table is there; false (with no rows to read) on a store
  // made before it, or on an error (LastError says).
  bool HasTable(bool& failed);
  bool Read(Statement& s, std::vector<Reply>& out);

  std::unique_ptr<Connection> owned_;  // null when borrowed
  Connection* db_;
};

}  // namespace gw::sqlite
