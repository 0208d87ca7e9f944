/*
 * Stores the replies that come in and reads them back by filter, by message or by sender. Add
 * links a reply to the latest fitting message before it inserts it. The reading methods build
 * their queries with Select and turn rows into replies with Read. They check for the table first
 * and take a missing one as an empty list, so a store without replies is no error.
 */
#include "store/sqlite/SqliteReplies.h"

#include <algorithm>
#include <chrono>

#include "common/DataDir.h"
#include "store/sqlite/Schema.h"

namespace gw::sqlite {
namespace {

using table::kReplies;

// The most rows one call returns, whatever limit it was given.
constexpr int kMaxPage = 200;

// Positions come from the table's own column list, so this fits only queries that select
// kReplies.List() first, as Select does.
Reply ReadReply(const Statement& s) {
  constexpr const Table& t = kReplies;
  Reply r;
  r.id = s.Int(t["id"]);
  r.sender = s.Bytes(t["sender"]);
  r.receiver = s.Bytes(t["receiver"]);
  r.received_ms = s.Int(t["received_ms"]);
  r.sent_ms = s.Int(t["sent_ms"]);
  r.text = s.Bytes(t["text"]);
  r.coding = static_cast<ReplyCoding>(s.Int(t["coding"]));
  r.reference = s.Int(t["reference"]);
  return r;
}

// "?, ?, ..." for `n` parameters.
std::string Slots(std::size_t n) {
  // Zero parameters give an empty list, so the callers handle an empty vector before building
  // their IN clause.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// The condition and the order go into the SQL as they stand; values from outside must be
// placeholders in them, bound afterwards.
std::string Select(const std::string& where, const std::string& order, int limit) {
  return "SELECT " + kReplies.List() + " FROM " + std::string(kReplies.name()) + " WHERE " + where +
         " ORDER BY " + order + " LIMIT " + std::to_string(limit);
}

}  // namespace

std::unique_ptr<SqliteReplies> SqliteReplies::Open(const std::filesystem::path& file,
                                                   bool read_only, int busy_ms,
                                                   std::string& error) {
  // A read-only opening checks the file and its companions before SQLite touches them. The suffix
  // is added to the name itself, as in "x.db-wal", not as a path below it.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (read_only && !CheckDataFile(companion, error)) return nullptr;
  }
  auto db = Connection::Open(
      file, read_only ? Connection::Mode::kReadOnly : Connection::Mode::kExisting, error);
  if (!db) return nullptr;
  // A negative wait counts as none.
  db->WaitAtMost(std::chrono::milliseconds(std::max(busy_ms, 0)));
  return std::unique_ptr<SqliteReplies>(new SqliteReplies(std::move(db)));
}

std::unique_ptr<SqliteReplies> SqliteReplies::Borrow(Connection& db) {
  return std::unique_ptr<SqliteReplies>(new SqliteReplies(db));
}

// False has two meanings, told apart by `failed`: the table is missing, or the check itself went
// wrong and left an error text.
bool SqliteReplies::HasTable(bool& failed) {
  bool has = db_->HasTable(kReplies.name());
  failed = !has && !db_->LastError().empty();
  return has;
}

// Appends to `out`, so callers clear it first. After a failure it may hold the rows read until
// then.
bool SqliteReplies::Read(Statement& s, std::vector<Reply>& out) {
  Step step;
  while ((step = s.Next()) == Step::kRow) out.push_back(ReadReply(s));
  return step == Step::kDone;
}

// Fills in r.reference and r.id. The link goes to the message submitted last to one of `numbers`,
// not before since_ms, with the higher reference winning a tie; 0 means no link.
bool SqliteReplies::Add(Reply& r, const std::vector<std::string>& numbers, std::int64_t since_ms) {
  r.reference = 0;
  if (!numbers.empty()) {
    Statement link(*db_, "SELECT reference FROM messages WHERE number IN (" +
                             Slots(numbers.size()) +
                             ") AND submitted_ms >= ? ORDER BY submitted_ms DESC, reference DESC "
                             "LIMIT 1");
    int i = 1;
    for (const auto& n : numbers) link.Bind(i++, n);
    // The time follows the numbers: with two of them it is parameter 3.
    link.Bind(i, since_ms);
    Step step = link.Next();
    if (step == Step::kFailed) return false;
    if (step == Step::kRow) r.reference = link.Int(0);
  }
  constexpr const Table& t = kReplies;
  // The id is left out for SQLite to assign, so a column's position in the table serves as its
  // parameter number.
  Statement insert(*db_, kReplies.Insert(1));
  insert.Bind(t["sender"], r.sender)
      .Bind(t["receiver"], r.receiver)
      .Bind(t["received_ms"], r.received_ms)
      .Bind(t["sent_ms"], r.sent_ms)
      .Bind(t["text"], r.text)
      .Bind(t["coding"], r.coding)
      .Bind(t["reference"], r.reference);
  if (!insert.Run()) return false;
  // SQLite keeps this value per connection, so it must be read before another insert on the same
  // one.
  Statement id(*db_, "SELECT last_insert_rowid()");
  if (id.Next() != Step::kRow) return false;
  r.id = id.Int(0);
  return true;
}

bool SqliteReplies::Find(const ReplyFilter& f, std::vector<Reply>& out, bool& more) {
  out.clear();
  more = false;
  bool failed = false;
  if (!HasTable(failed)) return !failed;
  // A limit of 0 becomes 1 and one of 500 becomes 200.
  const int limit = std::clamp(f.limit, 1, kMaxPage);
  // Always true, so each condition can be added with AND. The binds below repeat the same tests in
  // the same order; a new condition needs its place in both.
  std::string where = "1";
  if (!f.number.empty()) where += " AND (sender LIKE ? ESCAPE '\\' OR receiver LIKE ? ESCAPE '\\')";
  if (!f.text.empty()) where += " AND text LIKE ? ESCAPE '\\'";
  if (f.from_ms != 0) where += " AND received_ms >= ?";
  if (f.until_ms != 0) where += " AND received_ms < ?";
  // Continues after the last reply of the previous page. After one at 1000 ms with id 7 come those
  // before 1000 ms and those at 1000 ms with a lower id, so equal times are neither skipped nor
  // repeated.
  if (f.after_id != 0) where += " AND (received_ms < ? OR (received_ms = ? AND id < ?))";
  // One row more than asked for shows whether another page follows: for 50, a 51st row sets `more`
  // and is dropped.
  Statement s(*db_, Select(where, "received_ms DESC, id DESC", limit + 1));
  int i = 1;
  if (!f.number.empty()) {
    s.Bind(i++, LikeContaining(f.number));
    s.Bind(i++, LikeContaining(f.number));
  }
  if (!f.text.empty()) s.Bind(i++, LikeContaining(f.text));
  if (f.from_ms != 0) s.Bind(i++, f.from_ms);
  if (f.until_ms != 0) s.Bind(i++, f.until_ms);
  if (f.after_id != 0) {
    s.Bind(i++, f.after_ms);
    s.Bind(i++, f.after_ms);
    s.Bind(i++, f.after_id);
  }
  if (!Read(s, out)) return false;
  if (static_cast<int>(out.size()) > limit) {
    out.resize(static_cast<std::size_t>(limit));
    more = true;
  }
  return true;
}

bool SqliteReplies::Answering(std::int64_t reference, std::vector<Reply>& out) {
  out.clear();
  bool failed = false;
  if (!HasTable(failed)) return !failed;
  // Replies without a link carry reference 0, so asking for 0 must find none of them.
  Statement s(*db_, Select("reference = ? AND reference != 0", "received_ms, id", kMaxPage));
  s.Bind(1, reference);
  return Read(s, out);
}

bool SqliteReplies::From(const std::vector<std::string>& numbers, int limit,
                         std::vector<Reply>& out) {
  out.clear();
  bool failed = false;
  if (numbers.empty() || !HasTable(failed)) return !failed;
  Statement s(*db_, Select("sender IN (" + Slots(numbers.size()) + ")", "received_ms DESC, id DESC",
                           std::clamp(limit, 1, kMaxPage)));
  int i = 1;
  for (const auto& n : numbers) s.Bind(i++, n);
  if (!Read(s, out)) return false;
  // The query takes the newest replies, then they are turned to run oldest first: of times 1 to 5
  // with a limit of 3 it reads 5, 4, 3 and returns 3, 4, 5.
  std::reverse(out.begin(), out.end());
  return true;
}

std::optional<std::int64_t> SqliteReplies::CountSince(std::int64_t since_ms) {
  bool failed = false;
  // No table counts as 0 replies, while a failed check gives nothing, so a caller can tell them
  // apart.
  if (!HasTable(failed)) return failed ? std::nullopt : std::optional<std::int64_t>(0);
  Statement s(*db_, "SELECT count(*) FROM replies WHERE received_ms >= ?");
  s.Bind(1, since_ms);
  if (s.Next() != Step::kRow) return std::nullopt;
  return s.Int(0);
}

}  // namespace gw::sqlite
