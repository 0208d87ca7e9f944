// The replies (store/Replies.h) in the PostgreSQL store: the writer's on its
// connection (borrowed, in its transactions), a reader's on a connection of
// its own. A store no gateway of this version has opened yet has no replies
// table: a reader then finds none.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "store/Replies.h"
#include "store/postgresql/Pg.h"

namespace gw::pg {

// A reply's text as a text column can hold it: that cannot hold U+0000,
// which an 8-bit or UCS-2 reply may carry, so each is kept as U+FFFD and
// the reply is stored rather than refused.
std::string StorableText(const std::string& text);

class PgReplies : public ReplyStore {
 public:
  // A reader; `read_only`: its transactions change nothing. Each statement
  // waits at most `busy_ms` (a default when 0).
  static std::unique_ptr<PgReplies> Open(const std::string& uri, bool read_only, int busy_ms,
                                         std::string& error);
  // On the writer's connection, whose store made the table. Nothing, with
  // `error`, for a database whose encoding cannot hold every text.
  static std::unique_ptr<PgReplies> Borrow(Connection& db, std::string& error);

  bool Add(Reply& r, const std::vector<std::string>& numbers, std::int64_t since_ms) override;
  bool Find(const ReplyFilter& filter, std::vector<Reply>& out, bool& more) override;
  bool Answering(std::int64_t reference, std::vector<Reply>& out) override;
  bool From(const std::vector<std::string>& numbers, int limit, std::vector<Reply>& out) override;
  std::optional<std::int64_t> CountSince(std::int64_t since_ms) override;
  std::string LastError() const override { return db_->LastError(); }

 private:
  explicit PgReplies(std::unique_ptr<Connection> db) : owned_(std::move(db)), db_(owned_.get()) {}
  explicit PgReplies(Connection& db) : db_(&db), has_table_(true) {}
  // Whether the table is there; false (with no rows to read) on a store
  // made before it, or on an error (then `failed`). Once seen, it stays.
  bool HasTable(bool& failed);
  bool Read(const std::string& sql, const Params& params, std::vector<Reply>& out);

  std::unique_ptr<Connection> owned_;  // null when borrowed
  Connection* db_;
  bool has_table_ = false;
};

}  // namespace gw::pg
