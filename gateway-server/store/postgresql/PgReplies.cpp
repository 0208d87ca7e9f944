/*
 * Stores the replies phones send back and reads them from PostgreSQL, linking a new reply to the
 * message it most likely answers. A reader opens its own connection and looks for the table before
 * it reads, while the writer borrows a connection whose table is taken as present. The lookups
 * build a condition and its parameters together, pass both through Select, and turn the rows into
 * replies in Read. An absent table counts as no replies, apart from a failed statement.
 */
#include "store/postgresql/PgReplies.h"

#include <algorithm>

#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

using table::kReplies;

constexpr int kMaxPage = 200;
constexpr auto kOpenWait = std::chrono::seconds(10);
// A reader's statement when its caller names no bound of its own.
constexpr std::chrono::milliseconds kDefaultPatience{5000};

// Columns are found by their place in kReplies, so the row must come from a SELECT of
// kReplies.List(), as Select builds.
Reply ReadReply(const Result& r, int row) {
  constexpr const Table& t = kReplies;
  Reply out;
  out.id = r.Int(row, t["id"]);
  out.sender = r.Bytes(row, t["sender"]);
  out.receiver = r.Bytes(row, t["receiver"]);
  out.received_ms = r.Int(row, t["received_ms"]);
  out.sent_ms = r.Int(row, t["sent_ms"]);
  out.text = r.Bytes(row, t["text"]);
  out.coding = static_cast<ReplyCoding>(r.Int(row, t["coding"]));
  out.reference = r.Int(row, t["reference"]);
  return out;
}

// "$first, $first+1, ..." for `n` parameters.
std::string Slots(int first, std::size_t n) {
  // Slots(8, 2) gives "$8, $9"; for n = 0 the result is empty, and IN () is a syntax error, so
  // callers rule that out first.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += (i == 0 ? "$" : ", $") + std::to_string(first + static_cast<int>(i));
  }
  return out;
}

// The rows of `where`, in `order`, at most `limit` of them: the limit is
// added to `p` as the last parameter.
std::string Select(const std::string& where, const std::string& order, int limit, Params& p) {
  // The condition's own parameters must all be in `p` by now, since the limit's number is the size
  // of `p` after this. `where` and `order` go into the SQL as they are, so values belong in `p`.
  p.Int(limit);
  return "SELECT " + kReplies.List() + " FROM replies WHERE " + where + " ORDER BY " + order +
         " LIMIT $" + std::to_string(p.size());
}

}  // namespace

std::string StorableText(const std::string& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  for (char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

std::unique_ptr<PgReplies> PgReplies::Open(const std::string& uri, bool read_only, int busy_ms,
                                           std::string& error) {
  auto db = Connection::Open(uri, Clock::now() + kOpenWait, error);
  if (!db) return nullptr;
  SchemaInfo info;
  if (!ReadSchema(*db, info, error)) return nullptr;
  if (read_only && !db->KeepSession("SET default_transaction_read_only = on")) {
    error = db->LastError();
    return nullptr;
  }
  // The deadline that bounded opening and the schema check is lifted here; from now on each
  // statement has its own bound.
  db->WaitUntil(Clock::time_point::max());
  db->WaitAtMost(busy_ms > 0 ? std::chrono::milliseconds(busy_ms) : kDefaultPatience);
  return std::unique_ptr<PgReplies>(new PgReplies(std::move(db)));
}

std::unique_ptr<PgReplies> PgReplies::Borrow(Connection& db, std::string& error) {
  // A database in another encoding (LATIN1, say) would refuse every Chinese
  // reply: better to say so at the start than to lose them one by one.
  // SQL_ASCII keeps the bytes as given.
  Result r = db.Run("SELECT current_setting('server_encoding')");
  if (!r.ok() || r.Rows() != 1) {
    error = db.LastError();
    return nullptr;
  }
  const std::string encoding = r.Bytes(0, 0);
  if (encoding != "UTF8" && encoding != "SQL_ASCII") {
    error = db.Shown() + " is in the encoding " + encoding +
            ", which cannot hold every reply's text: make the database with ENCODING 'UTF8'";
    return nullptr;
  }
  // This constructor sets has_table_, so HasTable answers without a query.
  return std::unique_ptr<PgReplies>(new PgReplies(db));
}

bool PgReplies::HasTable(bool& failed) {
  failed = false;
  if (has_table_) return true;
  // to_regclass gives NULL for an absent table, where selecting from it would be an error. An
  // absent table is asked for again at the next call, so one made later is found.
  Result r = db_->Run("SELECT to_regclass('replies') IS NOT NULL");
  failed = !r.ok();
  has_table_ = !failed && r.Int(0, 0) != 0;
  return has_table_;
}

// Rows are appended, so callers clear `out` first.
bool PgReplies::Read(const std::string& sql, const Params& params, std::vector<Reply>& out) {
  Result r = db_->Run(sql, params);
  if (!r.ok()) return false;
  for (int i = 0; i < r.Rows(); ++i) out.push_back(ReadReply(r, i));
  return true;
}

bool PgReplies::Add(Reply& r, const std::vector<std::string>& numbers, std::int64_t since_ms) {
  // The link is found and the reply stored in one statement: the message
  // answered is the newest sent to one of the numbers since `since_ms`.
  constexpr const Table& t = kReplies;
  // The SQL below relies on this order: six parameters fill sender to coding, and the seventh
  // value is the reference. A moved column stops the build instead of shifting values.
  static_assert(t["sender"] == 1 && t["reference"] == 7);
  std::string sql = "INSERT INTO replies (" + t.List({}, 1) + ") VALUES ($1, $2, $3, $4, $5, $6, ";
  Params p;
  p.Text(r.sender)
      .Text(r.receiver)
      .Int(r.received_ms)
      .Int(r.sent_ms)
      .Text(StorableText(r.text))
      .Int(r.coding);
  if (numbers.empty()) {
    sql += "0";
  } else {
    // With two numbers the slots are $8 and $9, after since_ms in $7, so since_ms must be bound
    // first. No match gives 0, which stands for no link.
    sql += "COALESCE((SELECT reference FROM messages WHERE number IN (" + Slots(8, numbers.size()) +
           ") AND submitted_ms >= $7 ORDER BY submitted_ms DESC, reference DESC LIMIT 1), 0)";
    p.Int(since_ms);
    for (const auto& n : numbers) p.Text(n);
  }
  sql += ") RETURNING id, reference";
  Result row = db_->Run(sql, p);
  if (!row.ok() || row.Rows() != 1) return false;
  r.id = row.Int(0, 0);
  r.reference = row.Int(0, 1);
  return true;
}

bool PgReplies::Find(const ReplyFilter& f, std::vector<Reply>& out, bool& more) {
  out.clear();
  more = false;
  bool failed = false;
  if (!HasTable(failed)) return !failed;
  // One row more than the page is asked for: a limit of 50 reads up to 51, and a 51st only sets
  // `more` and is dropped.
  const int limit = std::clamp(f.limit, 1, kMaxPage);
  // ILIKE: a search ignores case, as the SQLite store's LIKE does.
  std::string where = "TRUE";
  Params p;
  // Names the parameter added last, so it must be called before another is added.
  auto next = [&p] { return "$" + std::to_string(p.size()); };
  if (!f.number.empty()) {
    p.Text(LikeContaining(f.number));
    where += " AND (sender ILIKE " + next() + " OR receiver ILIKE " + next() + ")";
  }
  if (!f.text.empty()) {
    p.Text(LikeContaining(f.text));
    where += " AND text ILIKE " + next();
  }
  if (f.from_ms != 0) {
    p.Int(f.from_ms);
    where += " AND received_ms >= " + next();
  }
  if (f.until_ms != 0) {
    p.Int(f.until_ms);
    where += " AND received_ms < " + next();
  }
  if (f.after_id != 0) {
    // Continues after the last row of the previous page, in the same order as the sort. After
    // (1000, 7) come rows at 1000 with an id below 7, then earlier ones; the id keeps replies of
    // the same millisecond from being skipped or repeated.
    p.Int(f.after_ms);
    const std::string ms = next();
    p.Int(f.after_id);
    where += " AND (received_ms, id) < (" + ms + ", " + next() + ")";
  }
  const std::string sql = Select(where, "received_ms DESC, id DESC", limit + 1, p);
  if (!Read(sql, p, out)) return false;
  if (static_cast<int>(out.size()) > limit) {
    out.resize(static_cast<std::size_t>(limit));
    more = true;
  }
  return true;
}

bool PgReplies::Answering(std::int64_t reference, std::vector<Reply>& out) {
  out.clear();
  bool failed = false;
  if (!HasTable(failed)) return !failed;
  Params p;
  p.Int(reference);
  // Reference 0 marks unlinked replies, so asking for 0 finds nothing rather than all of those.
  const std::string sql =
      Select("reference = $1 AND reference <> 0", "received_ms, id", kMaxPage, p);
  return Read(sql, p, out);
}

bool PgReplies::From(const std::vector<std::string>& numbers, int limit, std::vector<Reply>& out) {
  out.clear();
  bool failed = false;
  // With no numbers `failed` is still false, so the answer is success with no rows.
  if (numbers.empty() || !HasTable(failed)) return !failed;
  Params p;
  for (const auto& n : numbers) p.Text(n);
  const std::string sql = Select("sender IN (" + Slots(1, numbers.size()) + ")",
                                 "received_ms DESC, id DESC", std::clamp(limit, 1, kMaxPage), p);
  if (!Read(sql, p, out)) return false;
  // Read newest first so that the limit keeps the latest, then turned to oldest first: of times
  // 10, 20, 30 with limit 2, the result is 20, 30.
  std::reverse(out.begin(), out.end());
  return true;
}

std::optional<std::int64_t> PgReplies::CountSince(std::int64_t since_ms) {
  bool failed = false;
  if (!HasTable(failed)) return failed ? std::nullopt : std::optional<std::int64_t>(0);
  Result r =
      db_->Run("SELECT count(*) FROM replies WHERE received_ms >= $1", Params().Int(since_ms));
  if (!r.ok() || r.Rows() != 1) return std::nullopt;
  return r.Int(0, 0);
}

}  // namespace gw::pg
