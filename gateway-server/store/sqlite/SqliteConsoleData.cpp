/*
 * Answers the console's questions from the store file and carries out its actions on relayed
 * messages, on a connection it opened or was lent. The public reads of messages and figures, and
 * the actions, start with Relayed(), which sets `relay_`; the SQL built afterwards joins or
 * excludes the relay table by that pointer, so the order matters. Reads made of several queries
 * run inside one ReadTransaction, and the dashboard's totals come from the counters and minutes
 * tables, with small index ranges read on top. Actions go through Act(), which commits a change
 * together with its audit row or undoes both. A failure leaves its text in `error_`, where
 * LastError() finds it.
 */
#include "store/sqlite/SqliteConsoleData.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include "common/Cp950.h"
#include "store/ConsoleRules.h"
#include "store/History.h"
#include "store/Messages.h"
#include "store/sqlite/Counters.h"
#include "store/sqlite/Schema.h"

namespace gw::sqlite {
namespace {

using console::kMaxPageSize;
using table::kMessages;
using table::kRelay;

constexpr std::int64_t kMinuteMs = history::kMinuteMs;

// A message's rows select the messages' columns, then the relay's.
constexpr int kRelayFirst = kMessages.size();

// One read transaction: every figure of a dashboard or a scrape comes from
// the same moment.
class ReadTransaction {
 public:
  // BeginRead() makes no savepoint, so this fails, and ok() is false, when the connection is
  // already in a transaction. Declare it before the statements that read under it: they are then
  // finalized first, and the commit really lets go of the snapshot.
  explicit ReadTransaction(Connection& db) : db_(db), open_(db.BeginRead()) {}
  ~ReadTransaction() {
    if (open_) db_.Commit();
  }
  bool ok() const { return open_; }

 private:
  Connection& db_;
  // Kept so that a transaction this object failed to open is not ended by its destructor, which
  // could otherwise commit one begun elsewhere on the connection.
  bool open_;
};

// `relay` must say whether the query joined the relay table, since without the join there is no
// column at kRelayFirst. With it, the messages' nine columns are 0 to 8 and the relay's reference
// is column 9. That is a primary key, so a NULL there can only come from the LEFT JOIN finding no
// relay row: the message was then not relayed.
MessageView ReadView(const Statement& s, bool relay, std::int64_t now_ms) {
  const Message m = ReadMessage(s);
  if (!relay || s.IsNull(kRelayFirst)) return console::ViewOf(m, nullptr, now_ms);
  const RelayRow row = ReadRelayRow(s, kRelayFirst);
  return console::ViewOf(m, &row, now_ms);
}

// A search's SQL parameter that is stored as a blob (the account).
struct Blob {
  // A type of its own, so that the variant in Search() tells it from text. SQLite never finds a
  // TEXT value equal to a BLOB one, so an account bound as text would match no row.
  std::string bytes;
};

}  // namespace

// Opens an existing store and never creates one. Returns nothing, with `error` naming the file,
// when it cannot be opened, cannot be put in WAL mode or lacks a table the totals are read from.
std::unique_ptr<SqliteConsoleData> SqliteConsoleData::Open(const std::filesystem::path& store,
                                                           int busy_ms,
                                                           std::int64_t report_timeout_ms,
                                                           std::string& error) {
  auto db = Connection::Open(store, Connection::Mode::kExisting, error);
  if (!db) return nullptr;
  // The limit holds for each wait on a lock, not for a whole call. A negative value counts as 0,
  // which gives up at the first busy answer.
  db->WaitAtMost(std::chrono::milliseconds(std::max(busy_ms, 0)));
  std::unique_ptr<SqliteConsoleData> data(new SqliteConsoleData(std::move(db)));
  // Search() takes this off the current time to get the latest submit whose missing report counts
  // as overdue.
  data->report_timeout_ms_ = report_timeout_ms;
  // The gateway made the store WAL and its history before the console opens it.
  if (!data->db_->Exec("PRAGMA journal_mode=WAL")) {
    error = store.string() + ": " + data->db_->LastError();
    return nullptr;
  }
  // The dashboard and the metrics read these tables without checking for them again. The relay
  // table is not asked for here: a store without it is valid, and Relayed() deals with that.
  for (const Table* t : {&table::kCounters, &table::kMinutes}) {
    if (!data->db_->HasTable(t->name())) {
      error = store.string() + ": the store has no " + std::string(t->name()) +
              " table (it is not the gateway's, or the gateway has not opened it yet)";
      return nullptr;
    }
  }
  return data;
}

// Works on the caller's connection, which must outlive the result. None of Open()'s checks or
// settings are made: lock waits and journal mode are as the caller left them.
std::unique_ptr<SqliteConsoleData> SqliteConsoleData::Borrow(Connection& db) {
  return std::unique_ptr<SqliteConsoleData>(new SqliteConsoleData(db));
}

// Meaningful right after a call that failed; a later success does not clear it.
std::string SqliteConsoleData::LastError() const { return error_; }

// Returns false so that callers can write `return Failed(...)` or `done || Failed(...)`. It copies
// the connection's last error, so call it before anything else on that connection can fail and
// replace the cause.
bool SqliteConsoleData::Failed(const std::string& what) {
  error_ = what + ": " + db_->LastError();
  return false;
}

// The return value tells whether the question could be answered, `relay` what the answer is. Once
// made, `relay_` is kept and later calls ask the store nothing; while there is none, each call
// looks again, so a relay table created later is noticed.
bool SqliteConsoleData::Relayed(bool& relay) {
  relay = relay_ != nullptr;
  if (relay || !db_->HasTable(kRelay.name())) return true;
  std::string error;
  relay_ = SqliteRelayStore::Borrow(*db_, error);
  if (!relay_) {
    error_ = error;
    return false;
  }
  relay = true;
  return true;
}

// `where` is SQL text using the aliases m and r, with its values left as parameters. The column
// order is what ReadView() counts on, and whether the relay's columns are there follows `relay_`,
// so Relayed() must have run first. The join is a LEFT one to keep messages that have no relay
// row.
std::string SqliteConsoleData::MessageSql(const std::string& where) const {
  const bool relay = relay_ != nullptr;
  std::string sql = "SELECT " + kMessages.List("m") + (relay ? ", " + kRelay.List("r") : "") +
                    " FROM messages m";
  if (relay) sql += " LEFT JOIN relay r ON r.reference = m.reference";
  return sql + " WHERE " + where;
}

// Gives one page, newest first, and in `next_before` the reference to pass as `before_reference`
// for the next. A filter that can match nothing gives an empty page and true; false means the
// store could not be read. The values are gathered in the order of their question marks, so a
// condition and its value must be added together.
bool SqliteConsoleData::Search(const SearchFilter& f, std::int64_t now_ms, Page& out) {
  out = Page{};
  const int limit = std::clamp(f.limit, 1, kMaxPageSize);
  bool relay = false;
  if (!Relayed(relay)) return false;
  // Only the filters asked for go into the SQL, so that SQLite picks the
  // index of the number, the account or the time; every value is a parameter.
  std::string where = "1";
  std::vector<std::variant<std::int64_t, std::string, Blob>> values;
  if (!f.number.empty()) {
    where += " AND m.number = ?";
    values.emplace_back(f.number);
  }
  if (!f.account.empty()) {
    auto account = cp950::FromUtf8(f.account);
    if (!account) return true;  // no CP950 form: no account of that name
    where += " AND m.account = ?";
    values.emplace_back(Blob{*account});
  }
  if (f.reference) {
    where += " AND m.reference = ?";
    values.emplace_back(*f.reference);
  }
  // The range includes its start and excludes its end; 0 or less leaves that side open.
  if (f.since_ms > 0) {
    where += " AND m.submitted_ms >= ?";
    values.emplace_back(f.since_ms);
  }
  if (f.until_ms > 0) {
    where += " AND m.submitted_ms < ?";
    values.emplace_back(f.until_ms);
  }
  // A search by time alone walks the time index newest first, so that a wide
  // range reads one page of it instead of sorting all of the range; its
  // pages go on below the (time, reference) of the last message shown.
  const bool by_time = f.number.empty() && f.account.empty() && !f.reference &&
                       (f.since_ms > 0 || f.until_ms > 0);
  if (f.overdue) {
    if (!relay) return true;  // nothing was relayed: nothing is overdue
    where += std::string(" AND ") + kOverdueSql;
    // With now at 1,000,000 and a timeout of 600,000, messages submitted at or before 400,000
    // count.
    values.emplace_back(now_ms - report_timeout_ms_);
  }
  // Several messages can share a millisecond, so the time alone would skip or repeat some. After
  // (5000, 41) the next page may hold (5000, 40) and (4999, 77), but not (5000, 42). The reference
  // is bound twice, once to look up its time and once to compare. If that message is no longer
  // stored, its time is NULL and the page comes out empty.
  if (f.before_reference && by_time) {
    where += " AND (m.submitted_ms, m.reference) < "
             "((SELECT submitted_ms FROM messages WHERE reference = ?), ?)";
    values.emplace_back(*f.before_reference);
    values.emplace_back(*f.before_reference);
  } else if (f.before_reference) {
    where += " AND m.reference < ?";
    values.emplace_back(*f.before_reference);
  }
  where += by_time ? " ORDER BY m.submitted_ms DESC, m.reference DESC"
                   : " ORDER BY m.reference DESC";
  // Without a state filter one more row than the page tells whether another follows.
  if (!f.state) {
    where += " LIMIT ?";
    values.emplace_back(std::int64_t{limit + 1});
  }
  Statement s(*db_, MessageSql(where));
  if (!s.ok()) return Failed("message store");
  // SQLite numbers parameters from 1. Exactly one of the three tests holds for a value, so each is
  // bound once, in the type its column is compared as.
  for (std::size_t i = 0; i < values.size(); ++i) {
    int at = static_cast<int>(i + 1);
    if (auto* n = std::get_if<std::int64_t>(&values[i])) s.Bind(at, *n);
    if (auto* t = std::get_if<std::string>(&values[i])) s.Bind(at, std::string_view(*t));
    if (auto* b = std::get_if<Blob>(&values[i])) s.BindBlob(at, b->bytes);
  }
  int examined = 0;
  Step step;
  while ((step = s.Next()) == Step::kRow) {
    MessageView v = ReadView(s, relay, now_ms);
    // Taken now because `v` may be moved into the page before the reference is needed below.
    const std::int64_t reference = v.reference;
    ++examined;
    bool wanted = !f.state || v.state == *f.state;
    // The page is full and this row proves that another follows. With a limit of 50, the 51st
    // wanted row is not returned, and `next_before` is the 50th's reference, so the next page
    // starts with the 51st.
    if (wanted && static_cast<int>(out.messages.size()) == limit) {
      out.next_before = out.messages.back().reference;  // one more follows
      return true;
    }
    if (wanted) out.messages.push_back(std::move(v));
    // A rare state could otherwise make one call read the whole store. The page may therefore be
    // short, or even empty, with `next_before` set: a caller must go by that, not by the number of
    // messages, to know whether the search is over.
    if (f.state && examined >= console::kMaxSearchExamined) {
      out.next_before = reference;  // the next page goes on below what was read
      return true;
    }
  }
  return step == Step::kDone || Failed("message store");
}

// Reads the message, its attempts and its reports under one snapshot, so that they agree while the
// gateway goes on writing. On an error `out` may be partly filled.
ActionResult SqliteConsoleData::Find(std::int64_t reference, std::int64_t now_ms, Story& out) {
  out = Story{};
  bool relay = false;
  if (!Relayed(relay)) return ActionResult::kError;
  ReadTransaction t(*db_);
  // The comma drops Failed()'s false and returns the action result; the call is there for the
  // error text it notes.
  if (!t.ok()) return Failed("message store"), ActionResult::kError;
  Statement m(*db_, MessageSql("m.reference = ?"));
  // The rowid settles the order of rows with the same millisecond, here and for the reports.
  Statement attempts(*db_, "SELECT at_ms, verdict, answer FROM attempts WHERE reference = ? "
                           "ORDER BY at_ms, rowid");
  Statement reports(*db_, "SELECT at_ms, kind, time_ms FROM reports WHERE reference = ? "
                          "ORDER BY at_ms, rowid");
  if (!m.ok() || !attempts.ok() || !reports.ok()) {
    return Failed("message store"), ActionResult::kError;
  }
  switch (m.Bind(1, reference).Next()) {
    case Step::kDone: return ActionResult::kNotFound;
    case Step::kFailed: return Failed("message store"), ActionResult::kError;
    case Step::kRow: break;
  }
  out.message = ReadView(m, relay, now_ms);
  Step step;
  attempts.Bind(1, reference);
  while ((step = attempts.Next()) == Step::kRow) {
    out.attempts.push_back({attempts.Int(0), static_cast<int>(attempts.Int(1)), attempts.Bytes(2)});
  }
  // The loop also ends on a read error; without this test a history cut short would pass for a
  // complete one.
  if (step != Step::kDone) return Failed("message store"), ActionResult::kError;
  reports.Bind(1, reference);
  while ((step = reports.Next()) == Step::kRow) {
    out.reports.push_back({reports.Int(0), static_cast<int>(reports.Int(1)), reports.Int(2)});
  }
  if (step != Step::kDone) return Failed("message store"), ActionResult::kError;
  return ActionResult::kDone;
}

namespace {

// The earliest submit a message still in transit at `now_ms` can have: no
// message is due longer after its submit than the store's counter says. The
// start of time without the counter (every message is then read).
std::int64_t EarliestInTransit(const std::map<std::string, std::int64_t>& c, std::int64_t now_ms) {
  constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  auto it = c.find(std::string(kLongestDueCounter));
  if (it == c.end()) return kFirst;
  // Due after now: submitted after now - longest, at or after that + 1.
  std::int64_t after = 0;
  // The subtraction overflows at the top only when the longest time is negative, and at the bottom
  // otherwise. The bound then goes to that end of the range instead of wrapping round.
  if (__builtin_sub_overflow(now_ms, it->second, &after)) return it->second < 0 ? kLast : kFirst;
  // With now at 100,000 and a longest time of 30,000 this gives 70,001: a message submitted at
  // 70,000 is due by 100,000 and so no longer in transit. The test keeps the + 1 from overflowing.
  return after == kLast ? after : after + 1;
}

}  // namespace

// Messages by the state a query shows, from running totals and one small
// index range: the messages accepted outside the relay mode still before
// their due time, read from the submit time's index from the earliest such
// a one can have (console::CountsOf does the rest).
bool SqliteConsoleData::CountStates(const console::StateTotals& t, std::int64_t since_ms,
                                    std::int64_t now_ms, const Counters& c,
                                    StateCounts& out) {
  // `t` must hold the totals of the messages accepted from `since_ms` on, as the range read here
  // is cut to the same start. Relayed messages are left out of that range because their state
  // comes from the relay row, not from the due time.
  out = StateCounts{};
  const std::int64_t earliest_ms = EarliestInTransit(c, now_ms);
  std::string sql = "SELECT count(*), ifnull(sum(undeliverable), 0) FROM messages m "
                    "WHERE m.submitted_ms >= ? AND m.due_ms > ?";
  if (relay_) sql += " AND NOT EXISTS (SELECT 1 FROM relay r WHERE r.reference = m.reference)";
  Statement s(*db_, sql);
  // An aggregate without GROUP BY gives one row even over no messages, so anything but a row is a
  // failure. The second figure is the undeliverable mark summed over messages still before their
  // due time, which show as in transit until then.
  if (!s.ok() || s.Bind(1, std::max(since_ms, earliest_ms)).Bind(2, now_ms).Next() != Step::kRow) {
    return Failed("message store");
  }
  out = console::CountsOf(t, s.Int(0), s.Int(1));
  return true;
}

// The totals cover the whole store, so the start is the lowest time there is and the longest-due
// counter alone narrows the range.
bool SqliteConsoleData::CountAll(std::int64_t now_ms, const Counters& c, StateCounts& out) {
  return CountStates(console::StateTotalsOf(c), std::numeric_limits<std::int64_t>::min(), now_ms,
                     c, out);
}

// Messages accepted since `since_ms` by the state a query shows: the minutes
// from the first whole one on sum their running totals (at most a day's rows
// for a day, however many messages), and a part of a minute before them is
// counted from its messages (one minute's at most).
bool SqliteConsoleData::CountSince(std::int64_t since_ms, std::int64_t now_ms, const Counters& c,
                                   StateCounts& out) {
  // Rounds up to a minute's start, as a minute's row cannot be split. With minutes of 60,000 ms, a
  // start of 90,000 gives 120,000, and the messages from 90,000 up to 120,000 are counted one by
  // one below. A start on a whole minute has no such part.
  const std::int64_t whole = history::MinuteOf(since_ms) == since_ms
                                 ? since_ms
                                 : history::MinuteOf(since_ms) + history::kMinuteMs;
  Statement sum(*db_, "SELECT ifnull(sum(accepted), 0), ifnull(sum(flagged), 0), "
                      "ifnull(sum(relayed), 0), ifnull(sum(relayed_flagged), 0), "
                      "ifnull(sum(relay_delivered), 0), ifnull(sum(relay_undeliverable), 0) "
                      "FROM minutes WHERE minute_ms >= ?");
  if (!sum.ok() || sum.Bind(1, whole).Next() != Step::kRow) return Failed("message store");
  // Filled by position: the SELECT's order and that of the StateTotals fields must stay the same.
  console::StateTotals t{sum.Int(0), sum.Int(1), sum.Int(2), sum.Int(3), sum.Int(4), sum.Int(5)};
  // Starts at the whole minute, not at `since_ms`; the part before it is added from CountScanned()
  // and would otherwise be counted twice.
  if (!CountStates(t, whole, now_ms, c, out)) return false;
  if (whole == since_ms) return true;
  StateCounts head;
  if (!CountScanned(since_ms, whole, now_ms, head)) return false;
  out.in_transit += head.in_transit;
  out.delivered += head.delivered;
  out.undeliverable += head.undeliverable;
  return true;
}

// Messages accepted in [since_ms, until_ms) by the state a query shows, from
// each of them, grouped in SQL by what decides the state.
bool SqliteConsoleData::CountScanned(std::int64_t since_ms, std::int64_t until_ms,
                                     std::int64_t now_ms, StateCounts& out) {
  out = StateCounts{};
  // The parameters are numbered because the current time comes first in the text but is bound
  // third. Messages with a relay row are excluded here and counted by the second query, so that
  // none is counted twice.
  std::string plain_sql = "SELECT m.due_ms > ?3, m.undeliverable, count(*) FROM messages m "
                          "WHERE m.submitted_ms >= ?1 AND m.submitted_ms < ?2";
  if (relay_)
    plain_sql += " AND NOT EXISTS (SELECT 1 FROM relay r WHERE r.reference = m.reference)";
  Statement plain(*db_, plain_sql + " GROUP BY 1, 2");
  if (!plain.ok()) return Failed("message store");
  plain.Bind(1, since_ms).Bind(2, until_ms).Bind(3, now_ms);
  Step step;
  while ((step = plain.Next()) == Step::kRow) {
    // The due time is tested first: a message already marked undeliverable still shows as in
    // transit before it is due.
    State s = plain.Int(0)   ? State::kInTransit
              : plain.Int(1) ? State::kUndeliverable
                             : State::kDelivered;
    console::AddTo(out, s, plain.Int(2));
  }
  if (step != Step::kDone) return Failed("message store");
  if (!relay_) return true;
  Statement relayed(*db_, "SELECT r.state, r.report, count(*) FROM messages m JOIN relay r "
                          "ON r.reference = m.reference WHERE m.submitted_ms >= ? "
                          "AND m.submitted_ms < ? GROUP BY r.state, r.report");
  if (!relayed.ok()) return Failed("message store");
  relayed.Bind(1, since_ms).Bind(2, until_ms);
  while ((step = relayed.Next()) == Step::kRow) {
    // The grouping yields just these two fields, so RelayQueryState() must be able to decide from
    // them alone; if it came to need another, that would have to join the GROUP BY.
    RelayRow row;
    row.state = static_cast<RelayState>(relayed.Int(0));
    row.report = static_cast<int>(relayed.Int(1));
    console::AddTo(out, RelayQueryState(row), relayed.Int(2));
  }
  return step == Step::kDone || Failed("message store");
}

// An age of 0 also stands for an empty queue. Needs `relay_` as Relayed() left it.
bool SqliteConsoleData::OldestQueuedAge(std::int64_t now_ms, std::int64_t& age_ms) {
  age_ms = 0;
  if (!relay_) return true;
  // The lowest reference still queued or sending is the oldest (references
  // grow with time); each state's minimum is one step in its index.
  Statement s(*db_, "SELECT m.submitted_ms FROM messages m WHERE m.reference = (SELECT min(x) FROM "
                    "(SELECT min(reference) AS x FROM relay WHERE state = ? UNION ALL "
                    "SELECT min(reference) FROM relay WHERE state = ?))");
  if (!s.ok()) return Failed("message store");
  // A state with no rows has a NULL minimum, which the outer min() ignores. When both are NULL, no
  // message matches, the statement ends without a row and the age stays 0.
  switch (s.Bind(1, RelayState::kQueued).Bind(2, RelayState::kSending).Next()) {
    // Held at 0 for a submit time later than now, as after the clock was set back.
    case Step::kRow: age_ms = std::max<std::int64_t>(now_ms - s.Int(0), 0); return true;
    case Step::kDone: return true;
    case Step::kFailed: break;
  }
  return Failed("message store");
}

bool SqliteConsoleData::ReadLink(Dashboard& out) {
  // The latest attempt of each verdict, each one step in its index.
  Statement latest(*db_, "SELECT at_ms, answer FROM attempts WHERE verdict = ? "
                         "ORDER BY at_ms DESC LIMIT 1");
  if (!latest.ok()) return Failed("message store");
  // False means a read error; a verdict with no attempt yet leaves `last` as it was, without the
  // true that marks one found. The answer is copied out before Reset(), which ends the row.
  auto read = [&](kannel::Verdict v, console::LastAttempt& last) {
    Step step = latest.Bind(1, v).Next();
    if (step == Step::kRow) last = {latest.Int(0), latest.Bytes(1), true};
    latest.Reset();
    return step != Step::kFailed;
  };
  console::LastAttempt accepted, refused, retried;
  if (!read(kannel::Verdict::kAccepted, accepted) || !read(kannel::Verdict::kRefused, refused) ||
      !read(kannel::Verdict::kRetry, retried)) {
    return Failed("message store");
  }
  std::int64_t answered_after = 0;
  // False means there is no run of retries to date, and the dashboard is done. Otherwise
  // `answered_after` is the time after which the first retry is looked up.
  if (!console::ReadLinkFrom(accepted, refused, retried, out, answered_after)) return true;
  Statement since(*db_, "SELECT min(at_ms) FROM attempts WHERE verdict = ? AND at_ms > ?");
  if (!since.ok() ||
      since.Bind(1, kannel::Verdict::kRetry).Bind(2, answered_after).Next() !=
          Step::kRow) {
    return Failed("message store");
  }
  // The earliest retry strictly after `answered_after`. Should there be none, min() gives a row
  // holding NULL, which reads as 0.
  out.retrying_since_ms = since.Int(0);
  return true;
}

// The chart: at most an hour's rows of the minutes table.
bool SqliteConsoleData::ReadMinutes(std::int64_t now_ms, std::vector<MinuteCounts>& out) {
  constexpr int kMinutes = console::kChartMinuteCount;
  // The current minute is the last one shown. With 60 minutes and now at 12:34:20, `first` is
  // 11:35 and `end`, itself excluded, 12:35.
  const std::int64_t first = history::MinuteOf(now_ms) - (kMinutes - 1) * kMinuteMs;
  const std::int64_t end = first + kMinutes * kMinuteMs;
  // Minutes in which nothing happened may have no row, so the list is laid out in full with zeros
  // and the rows found are filled in.
  out.assign(kMinutes, MinuteCounts{});
  for (int i = 0; i < kMinutes; ++i) out[i].minute_ms = first + i * kMinuteMs;
  Statement s(*db_, "SELECT minute_ms, accepted, handed, delivered, failed FROM minutes "
                    "WHERE minute_ms >= ? AND minute_ms < ?");
  if (!s.ok()) return Failed("message store");
  s.Bind(1, first).Bind(2, end);
  Step step;
  while ((step = s.Next()) == Step::kRow) {
    // The place follows from the time, not from the order of the rows: a row three minutes after
    // `first` goes to index 3. The WHERE bounds keep the index inside the list.
    MinuteCounts& m = out[static_cast<std::size_t>((s.Int(0) - first) / kMinuteMs)];
    m.accepted = s.Int(1);
    m.handed = s.Int(2);
    m.delivered = s.Int(3);
    m.failed = s.Int(4);
  }
  return step == Step::kDone || Failed("message store");
}

// Samples two delays from recent history: from submit to Kannel's acceptance, and from submit to
// the final report. The time window and the sample limit together bound the reading, however busy
// the gateway is. Without a relay table `out` stays as it was.
bool SqliteConsoleData::ReadDelays(std::int64_t now_ms, Dashboard& out) {
  if (!relay_) return true;
  const std::int64_t since = now_ms - console::kDelaySampleWindowMs;
  // CROSS JOIN keeps the history table outside: its index walks the newest first.
  Statement handed(*db_, "SELECT a.at_ms - m.submitted_ms FROM attempts a CROSS JOIN messages m "
                         "ON m.reference = a.reference WHERE a.verdict = ? AND a.at_ms >= ? "
                         "ORDER BY a.at_ms DESC LIMIT ?");
  if (!handed.ok()) return Failed("message store");
  constexpr std::int64_t kSamples = console::kMaxDelaySampleCount;
  handed.Bind(1, kannel::Verdict::kAccepted).Bind(2, since).Bind(3, kSamples);
  std::vector<std::int64_t> to_kannel;
  Step step;
  while ((step = handed.Next()) == Step::kRow) to_kannel.push_back(handed.Int(0));
  if (step != Step::kDone) return Failed("message store");
  out.to_kannel = console::PercentilesOf(std::move(to_kannel));

  Statement reported(*db_, "SELECT r.at_ms, r.time_ms - m.submitted_ms FROM reports r CROSS JOIN "
                           "messages m ON m.reference = r.reference WHERE r.kind = ? "
                           "AND r.at_ms >= ? ORDER BY r.at_ms DESC LIMIT ?");
  if (!reported.ok()) return Failed("message store");
  std::vector<std::pair<std::int64_t, std::int64_t>> finals;  // (came, took)
  // Each kind is read on its own with its own limit, so `finals` can hold three times kSamples.
  // The arrival time goes along so that the newest can be told across the kinds.
  for (int kind : {kannel::report::kDelivered, kannel::report::kUndeliverable,
                   kannel::report::kSmscRejected}) {
    reported.Bind(1, std::int64_t{kind}).Bind(2, since).Bind(3, kSamples);
    while ((step = reported.Next()) == Step::kRow) {
      // The delay runs to the time in the report, not to its arrival: submitted at 1,000, with a
      // report time of 4,000 that came at 4,500, it took 3,000. A report time before the submit
      // counts as 0.
      finals.emplace_back(reported.Int(0), std::max<std::int64_t>(reported.Int(1), 0));
    }
    if (step != Step::kDone) return Failed("message store");
  }
  out.to_report = console::NewestPercentiles(std::move(finals));
  return true;
}

bool SqliteConsoleData::ReadDashboard(std::int64_t now_ms, std::int64_t today_start_ms,
                                      Dashboard& out) {
  out = Dashboard{};
  if (!Relayed(out.relay)) return false;
  // The counters, the minutes and the ranges read on top of them must come from one snapshot: a
  // message accepted between two reads would be in one figure and not in the other.
  ReadTransaction t(*db_);
  Counters c;
  if (!t.ok() || !history::ReadCounters(*db_, c)) return Failed("message store");
  // These have already noted their error, so it is passed on without another Failed().
  if (!CountAll(now_ms, c, out.all) || !CountSince(today_start_ms, now_ms, c, out.today) ||
      !ReadMinutes(now_ms, out.minutes)) {
    return false;
  }
  // The queue, the link and the delays exist only with a relay table; without one they keep the
  // defaults set above.
  if (!out.relay) return true;
  console::QueueFromTotals(c, out);
  return OldestQueuedAge(now_ms, out.oldest_queued_age_ms) && ReadLink(out) &&
         ReadDelays(now_ms, out);
}

bool SqliteConsoleData::ReadMetrics(std::int64_t now_ms, Metrics& out) {
  out = Metrics{};
  bool relay = false;
  if (!Relayed(relay)) return false;
  // One snapshot, as for the dashboard, since the state counts combine the counters with messages
  // read separately.
  ReadTransaction t(*db_);
  Counters c;
  if (!t.ok() || !history::ReadCounters(*db_, c)) return Failed("message store");
  if (!CountAll(now_ms, c, out.by_state) || !OldestQueuedAge(now_ms, out.oldest_queued_age_ms)) {
    return false;
  }
  console::MetricsFromTotals(c, out);
  return true;
}

// `found` is false after a read error too, so look at the return value first.
bool SqliteConsoleData::Exists(std::int64_t reference, bool& found) {
  Statement s(*db_, "SELECT 1 FROM messages WHERE reference = ?");
  if (!s.ok()) return Failed("message store");
  Step step = s.Bind(1, reference).Next();
  found = step == Step::kRow;
  return step != Step::kFailed || Failed("message store");
}

// Runs `change` on one relayed message and writes the audit row in the same transaction, so
// neither is kept without the other. Begin() takes the write lock before the first check, so no
// other connection can alter the message between check and change. `change` is called only when
// the message exists and `relay_` is set; it fills `row` and, when it refuses for the message's
// state, `why`.
template <typename Change>
ActionResult SqliteConsoleData::Act(std::int64_t reference, const std::string& operator_name,
                                    const char* action, const std::string& detail,
                                    std::int64_t now_ms, std::string& why, Change change) {
  why.clear();
  bool relay = false;
  if (!Relayed(relay)) return ActionResult::kError;
  if (!db_->Begin()) return Failed("message store"), ActionResult::kError;
  ActionResult result = ActionResult::kError;
  bool found = false;
  RelayRow row;
  if (!Exists(reference, found)) {
    result = ActionResult::kError;
  } else if (!found) {
    result = ActionResult::kNotFound;
  } else if (!relay) {
    why = console::kNotRelayMode;
    result = ActionResult::kNotAllowed;
  } else {
    switch (change(row)) {
      case ChangeOutcome::kDone: result = ActionResult::kDone; break;
      // The message itself was found above, so what is missing is its relay row: it was accepted
      // but not relayed.
      case ChangeOutcome::kNotFound:
        why = console::kNotRelayed;
        result = ActionResult::kNotAllowed;
        break;
      case ChangeOutcome::kNotQueued: result = ActionResult::kNotAllowed; break;
      // `result` is still kError here. The cause is noted before the rollback below.
      case ChangeOutcome::kError: Failed("message store"); break;
    }
  }
  if (result == ActionResult::kDone) {
    // The fields go by the struct's order, where detail comes before reference; the audit table
    // has them the other way round.
    AuditEntry entry{0, now_ms, operator_name, action, detail, reference};
    // An action that cannot be recorded is not done: a failed insert or commit takes the change
    // back as well.
    if (!InsertAudit(entry) || !db_->Commit()) {
      Failed("message store");
      db_->Rollback();
      return ActionResult::kError;
    }
    return result;
  }
  db_->Rollback();  // nothing was changed
  return result;
}

bool SqliteConsoleData::InsertAudit(const AuditEntry& e) {
  Statement audit(*db_, table::kAudit.Insert(1));  // the id is the table's
  // The parameters follow the table's columns after the id: at_ms, operator, action, reference,
  // detail. A column added to the table needs its Bind here.
  return audit.ok() && audit.Bind(1, e.at_ms)
                           .Bind(2, e.operator_name)
                           .Bind(3, e.action)
                           .Bind(4, e.reference)
                           .Bind(5, e.detail)
                           .Run();
}

// For an entry with no change of Act()'s to go with. It begins no transaction, so outside one the
// row is committed by itself. The entry's own id is ignored.
bool SqliteConsoleData::Record(const AuditEntry& entry) {
  return InsertAudit(entry) || Failed("message store");
}

ActionResult SqliteConsoleData::Retry(std::int64_t reference, const std::string& operator_name,
                                      std::int64_t now_ms, std::string& why) {
  // `relay_` can be used unchecked in the function passed, as Act() calls it only with a relay
  // table. DueNow() hands back the row that WhyNot() explains the refusal from.
  return Act(reference, operator_name, "retry", "", now_ms, why, [&](RelayRow& row) {
    ChangeOutcome outcome = relay_->DueNow(reference, now_ms, row);
    if (outcome == ChangeOutcome::kNotQueued) why = console::WhyNot(row, false);
    return outcome;
  });
}

ActionResult SqliteConsoleData::Cancel(std::int64_t reference, const std::string& operator_name,
                                       const std::string& reason, std::int64_t now_ms,
                                       std::string& why) {
  return CancelIn(reference, operator_name, reason, now_ms, why, false);
}

ActionResult SqliteConsoleData::CancelClaimed(std::int64_t reference,
                                              const std::string& operator_name,
                                              const std::string& reason, std::int64_t now_ms,
                                              std::string& why) {
  return CancelIn(reference, operator_name, reason, now_ms, why, true);
}

ActionResult SqliteConsoleData::CancelIn(std::int64_t reference, const std::string& operator_name,
                                         const std::string& reason, std::int64_t now_ms,
                                         std::string& why, bool claimed) {
  // Made once, so that the relay store and the audit row are given the same text.
  const std::string kept = console::KeptReason(reason, operator_name);
  return Act(reference, operator_name, "cancel", kept, now_ms, why, [&](RelayRow& row) {
    ChangeOutcome outcome = relay_->Cancel(reference, kept, now_ms, row, claimed);
    if (outcome == ChangeOutcome::kNotQueued) why = console::WhyNot(row, true);
    return outcome;
  });
}

// The newest entries first. The limit is brought into 1 to kMaxPageSize, so 0 still asks for one
// entry.
bool SqliteConsoleData::Audit(int limit, std::vector<AuditEntry>& out) {
  out.clear();
  Statement s(*db_, "SELECT " + table::kAudit.List() + " FROM audit ORDER BY id DESC LIMIT ?");
  if (!s.ok()) return Failed("message store");
  s.Bind(1, std::int64_t{std::clamp(limit, 1, kMaxPageSize)});
  Step step;
  while ((step = s.Next()) == Step::kRow) {
    // Looking positions up by name is right only because the SELECT takes its columns from List(),
    // in the table's own order.
    constexpr const Table& t = table::kAudit;
    AuditEntry e;
    e.id = s.Int(t["id"]);
    e.at_ms = s.Int(t["at_ms"]);
    e.operator_name = s.Bytes(t["operator"]);
    e.action = s.Bytes(t["action"]);
    e.reference = s.Int(t["reference"]);
    e.detail = s.Bytes(t["detail"]);
    out.push_back(std::move(e));
  }
  return step == Step::kDone || Failed("message store");
}

}  // namespace gw::sqlite
