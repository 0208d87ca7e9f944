#include "store/postgresql/PgConsoleData.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/Cp950.h"
#include "common/Utf8.h"
#include "store/ConsoleRules.h"
#include "store/History.h"
#include "store/postgresql/Counters.h"
#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

using console::ActionResult;
using console::kMaxPageSize;
using table::kMessages;
using table::kRelay;

constexpr std::int64_t kMinuteMs = history::kMinuteMs;
// A message's rows select the messages' columns, then the relay's.
constexpr int kRelayFirst = kMessages.size();

// How long opening the console's connection waits for the server.
constexpr auto kOpenWait = std::chrono::seconds(10);

const std::string& MessageSql() {
  static const std::string sql = "SELECT " + kMessages.List("m") + ", " + kRelay.List("r") +
                                 " FROM messages m LEFT JOIN relay r ON r.reference = m.reference"
                                 " WHERE ";
  return sql;
}

console::MessageView ViewAt(const Result& r, int row, std::int64_t now_ms) {
  const Message m = ReadMessage(r, row);
  if (r.IsNull(row, kRelayFirst)) return console::ViewOf(m, nullptr, now_ms);
  const RelayRow relay = ReadRelayRow(r, row, kRelayFirst);
  return console::ViewOf(m, &relay, now_ms);
}

// One read transaction: every figure of a dashboard or a scrape comes from
// the same moment. Inside the writer's transaction, that one's.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& db)
      : db_(db), own_(!db.InTransaction()), open_(!own_ || db.BeginRead()) {}
  ~ReadTransaction() {
    if (own_ && open_) db_.Commit();
  }
  bool ok() const { return open_; }

 private:
  Connection& db_;
  bool own_;
  bool open_;
};

// A search's statement: the conditions asked for, each value a parameter.
class Query {
 public:
  // "$N" of a new parameter.
  std::string Int(std::int64_t v) {
    params_.Int(v);
    return Next();
  }
  std::string Text(const std::string& v) {
    params_.Text(v);
    return Next();
  }
  std::string Bytes(const std::string& v) {
    params_.Bytes(v);
    return Next();
  }
  const Params& params() const { return params_; }

 private:
  std::string Next() { return "$" + std::to_string(params_.size()); }
  Params params_;
};

}  // namespace

std::unique_ptr<PgConsoleData> PgConsoleData::Open(const std::string& uri, int busy_ms,
                                                   std::int64_t report_timeout_ms,
                                                   std::string& error) {
  auto db = Connection::Open(uri, Clock::now() + kOpenWait, error);
  if (!db) return nullptr;
  SchemaInfo info;
  if (!ReadSchema(*db, info, error)) return nullptr;
  db->WaitUntil(Clock::time_point::max());  // the open's deadline was for the open only
  // Each statement planned for its values: the console's ranges (a day, the
  // messages still before their due time) are narrow or wide by the values,
  // and a plan made once for any value may scan a whole table.
  if (!db->KeepSession("SET plan_cache_mode = force_custom_plan")) {
    error = db->LastError();
    return nullptr;
  }
  // Bounds a statement and its lock waits alike: the console's reads take
  // no lock a writer holds, its actions wait for the relay's row at most so.
  db->WaitAtMost(std::chrono::milliseconds(std::max(busy_ms, 1)));
  std::unique_ptr<PgConsoleData> data(new PgConsoleData(std::move(db)));
  data->report_timeout_ms_ = report_timeout_ms;
  return data;
}

std::unique_ptr<PgConsoleData> PgConsoleData::Borrow(Connection& db) {
  return std::unique_ptr<PgConsoleData>(new PgConsoleData(db));
}

bool PgConsoleData::Failed() {
  error_ = "message store: " + db_->LastError();
  return false;
}

bool PgConsoleData::Relayed(bool& relay) {
  if (!relay_) {
    Result r = db_->Run("SELECT EXISTS (SELECT 1 FROM relay)");
    if (!r.ok() || r.Rows() != 1) return Failed();
    relay_ = r.Int(0, 0) != 0;
  }
  relay = relay_;
  return true;
}

bool PgConsoleData::Search(const console::SearchFilter& f, std::int64_t now_ms,
                           console::Page& out) {
  out = console::Page{};
  const int limit = std::clamp(f.limit, 1, kMaxPageSize);
  bool relay = false;
  if (!Relayed(relay)) return false;
  // Only the filters asked for go into the SQL, so that the planner picks
  // the index of the number, the account or the time.
  Query q;
  std::string where = "TRUE";
  if (!f.number.empty()) {
    if (!IsUtf8(f.number)) return true;  // the numbers stored are text: none is that
    where += " AND m.number = " + q.Text(f.number);
  }
  if (!f.account.empty()) {
    auto account = cp950::FromUtf8(f.account);
    if (!account) return true;  // no CP950 form: no account of that name
    where += " AND m.account = " + q.Bytes(*account);
  }
  if (f.reference) where += " AND m.reference = " + q.Int(*f.reference);
  if (f.since_ms > 0) where += " AND m.submitted_ms >= " + q.Int(f.since_ms);
  if (f.until_ms > 0) where += " AND m.submitted_ms < " + q.Int(f.until_ms);
  // A search by time alone walks the time index newest first; its pages go
  // on below the (time, reference) of the last message shown.
  const bool by_time = f.number.empty() && f.account.empty() && !f.reference &&
                       (f.since_ms > 0 || f.until_ms > 0);
  if (f.overdue) {
    if (!relay) return true;  // nothing was relayed: nothing is overdue
    std::string overdue = kOverdueSql;
    overdue.replace(overdue.find("$1"), 2, q.Int(now_ms - report_timeout_ms_));
    where += " AND " + overdue;
  }
  if (f.before_reference && by_time) {
    const std::string before = q.Int(*f.before_reference);
    where += " AND (m.submitted_ms, m.reference) < "
             "((SELECT submitted_ms FROM messages WHERE reference = " +
             before + "), " + before + ")";
  } else if (f.before_reference) {
    where += " AND m.reference < " + q.Int(*f.before_reference);
  }
  where += by_time ? " ORDER BY m.submitted_ms DESC, m.reference DESC"
                   : " ORDER BY m.reference DESC";
  // Without a state filter one more row than the page tells whether another
  // follows; with one, at most what a page may examine.
  where += " LIMIT " + q.Int(f.state ? console::kMaxSearchExamined : limit + 1);
  Result r = db_->Run(MessageSql() + where, q.params());
  if (!r.ok()) return Failed();
  for (int i = 0; i < r.Rows(); ++i) {
    console::MessageView v = ViewAt(r, i, now_ms);
    const std::int64_t reference = v.reference;
    const bool wanted = !f.state || v.state == *f.state;
    if (wanted && static_cast<int>(out.messages.size()) == limit) {
      out.next_before = out.messages.back().reference;  // one more follows
      return true;
    }
    if (wanted) out.messages.push_back(std::move(v));
    if (f.state && i + 1 >= console::kMaxSearchExamined) {
      out.next_before = reference;  // the next page goes on below what was read
      return true;
    }
  }
  return true;
}

ActionResult PgConsoleData::Find(std::int64_t reference, std::int64_t now_ms,
                                 console::Story& out) {
  out = console::Story{};
  ReadTransaction t(*db_);
  if (!t.ok()) return Failed(), ActionResult::kError;
  Result m = db_->Run(MessageSql() + "m.reference = $1", Params().Int(reference));
  if (!m.ok()) return Failed(), ActionResult::kError;
  if (m.Rows() == 0) return ActionResult::kNotFound;
  out.message = ViewAt(m, 0, now_ms);
  // The history has no row number: rows of one time in the order stored.
  Result attempts = db_->Run("SELECT at_ms, verdict, answer FROM attempts WHERE reference = $1 "
                             "ORDER BY at_ms, ctid",
                             Params().Int(reference));
  Result reports = db_->Run("SELECT at_ms, kind, time_ms FROM reports WHERE reference = $1 "
                            "ORDER BY at_ms, ctid",
                            Params().Int(reference));
  if (!attempts.ok() || !reports.ok()) return Failed(), ActionResult::kError;
  for (int i = 0; i < attempts.Rows(); ++i) {
    out.attempts.push_back(
        {attempts.Int(i, 0), static_cast<int>(attempts.Int(i, 1)), attempts.Bytes(i, 2)});
  }
  for (int i = 0; i < reports.Rows(); ++i) {
    out.reports.push_back({reports.Int(i, 0), static_cast<int>(reports.Int(i, 1)), reports.Int(i, 2)});
  }
  return ActionResult::kDone;
}

// Messages by the state a query shows, from running totals and one small
// index range: those accepted outside the relay mode still before their due
// time (the due time's index from now on).
bool PgConsoleData::CountStates(const console::StateTotals& t, std::int64_t since_ms,
                                std::int64_t now_ms, console::StateCounts& out) {
  Result r = db_->Run("SELECT count(*), COALESCE(sum(undeliverable), 0)::bigint FROM messages m "
                      "WHERE m.due_ms > $1 AND m.submitted_ms >= $2 "
                      "AND NOT EXISTS (SELECT 1 FROM relay r WHERE r.reference = m.reference)",
                      Params().Int(now_ms).Int(since_ms));
  if (!r.ok() || r.Rows() != 1) return Failed();
  out = console::CountsOf(t, r.Int(0, 0), r.Int(0, 1));
  return true;
}

// Messages accepted since `since_ms` by the state a query shows: the minutes
// from the first whole one on sum their running totals (at most a day's rows
// for a day), and a part of a minute before them is counted from its
// messages (one minute's at most).
bool PgConsoleData::CountSince(std::int64_t since_ms, std::int64_t now_ms,
                               console::StateCounts& out) {
  const std::int64_t whole = history::MinuteOf(since_ms) == since_ms
                                 ? since_ms
                                 : history::MinuteOf(since_ms) + kMinuteMs;
  Result sum = db_->Run("SELECT COALESCE(sum(accepted), 0)::bigint, "
                        "COALESCE(sum(flagged), 0)::bigint, COALESCE(sum(relayed), 0)::bigint, "
                        "COALESCE(sum(relayed_flagged), 0)::bigint, "
                        "COALESCE(sum(relay_delivered), 0)::bigint, "
                        "COALESCE(sum(relay_undeliverable), 0)::bigint "
                        "FROM minutes WHERE minute_ms >= $1",
                        Params().Int(whole));
  if (!sum.ok() || sum.Rows() != 1) return Failed();
  const console::StateTotals t{sum.Int(0, 0), sum.Int(0, 1), sum.Int(0, 2),
                               sum.Int(0, 3), sum.Int(0, 4), sum.Int(0, 5)};
  if (!CountStates(t, whole, now_ms, out)) return false;
  if (whole == since_ms) return true;
  console::StateCounts head;
  if (!CountScanned(since_ms, whole, now_ms, head)) return false;
  out.in_transit += head.in_transit;
  out.delivered += head.delivered;
  out.undeliverable += head.undeliverable;
  return true;
}

// Messages accepted in [since_ms, until_ms) by the state a query shows, from
// each of them, grouped in SQL by what decides the state.
bool PgConsoleData::CountScanned(std::int64_t since_ms, std::int64_t until_ms,
                                 std::int64_t now_ms, console::StateCounts& out) {
  out = console::StateCounts{};
  Result plain = db_->Run(
      "SELECT m.due_ms > $3, m.undeliverable, count(*) FROM messages m "
      "WHERE m.submitted_ms >= $1 AND m.submitted_ms < $2 "
      "AND NOT EXISTS (SELECT 1 FROM relay r WHERE r.reference = m.reference) GROUP BY 1, 2",
      Params().Int(since_ms).Int(until_ms).Int(now_ms));
  if (!plain.ok()) return Failed();
  for (int i = 0; i < plain.Rows(); ++i) {
    const State s = plain.Int(i, 0)   ? State::kInTransit
                    : plain.Int(i, 1) ? State::kUndeliverable
                                      : State::kDelivered;
    console::AddTo(out, s, plain.Int(i, 2));
  }
  Result relayed = db_->Run("SELECT r.state, r.report, count(*) FROM messages m JOIN relay r "
                            "ON r.reference = m.reference WHERE m.submitted_ms >= $1 "
                            "AND m.submitted_ms < $2 GROUP BY r.state, r.report",
                            Params().Int(since_ms).Int(until_ms));
  if (!relayed.ok()) return Failed();
  for (int i = 0; i < relayed.Rows(); ++i) {
    RelayRow row;
    row.state = static_cast<RelayState>(relayed.Int(i, 0));
    row.report = static_cast<int>(relayed.Int(i, 1));
    console::AddTo(out, RelayQueryState(row), relayed.Int(i, 2));
  }
  return true;
}

bool PgConsoleData::OldestQueuedAge(std::int64_t now_ms, std::int64_t& age_ms) {
  age_ms = 0;
  // The lowest reference still queued or sending is the oldest (references
  // grow with time); each state's minimum is one step in its index.
  Result r = db_->Run("SELECT m.submitted_ms FROM messages m WHERE m.reference = "
                      "LEAST((SELECT min(reference) FROM relay WHERE state = $1), "
                      "(SELECT min(reference) FROM relay WHERE state = $2))",
                      Params().Int(RelayState::kQueued).Int(RelayState::kSending));
  if (!r.ok()) return Failed();
  if (r.Rows() > 0) age_ms = std::max<std::int64_t>(now_ms - r.Int(0, 0), 0);
  return true;
}

bool PgConsoleData::ReadLink(console::Dashboard& out) {
  // The latest attempt of each verdict, each one step in its index.
  auto read = [&](kannel::Verdict v, console::LastAttempt& last) {
    Result r = db_->Run("SELECT at_ms, answer FROM attempts WHERE verdict = $1 "
                        "ORDER BY at_ms DESC LIMIT 1",
                        Params().Int(v));
    if (r.ok() && r.Rows() > 0) last = {r.Int(0, 0), r.Bytes(0, 1), true};
    return r.ok();
  };
  console::LastAttempt accepted, refused, retried;
  if (!read(kannel::Verdict::kAccepted, accepted) || !read(kannel::Verdict::kRefused, refused) ||
      !read(kannel::Verdict::kRetry, retried)) {
    return Failed();
  }
  std::int64_t answered_after = 0;
  if (!console::ReadLinkFrom(accepted, refused, retried, out, answered_after)) return true;
  Result since = db_->Run("SELECT min(at_ms) FROM attempts WHERE verdict = $1 AND at_ms > $2",
                          Params().Int(kannel::Verdict::kRetry).Int(answered_after));
  if (!since.ok() || since.Rows() != 1) return Failed();
  out.retrying_since_ms = since.Int(0, 0);
  return true;
}

// The chart: at most an hour's rows of the minutes table.
bool PgConsoleData::ReadMinutes(std::int64_t now_ms, std::vector<console::MinuteCounts>& out) {
  constexpr int kMinutes = console::kChartMinuteCount;
  const std::int64_t first = history::MinuteOf(now_ms) - (kMinutes - 1) * kMinuteMs;
  out.assign(kMinutes, console::MinuteCounts{});
  for (int i = 0; i < kMinutes; ++i) out[i].minute_ms = first + i * kMinuteMs;
  Result r = db_->Run("SELECT minute_ms, accepted, handed, delivered, failed FROM minutes "
                      "WHERE minute_ms >= $1 AND minute_ms < $2",
                      Params().Int(first).Int(first + kMinutes * kMinuteMs));
  if (!r.ok()) return Failed();
  for (int i = 0; i < r.Rows(); ++i) {
    console::MinuteCounts& m = out[static_cast<std::size_t>((r.Int(i, 0) - first) / kMinuteMs)];
    m.accepted = r.Int(i, 1);
    m.handed = r.Int(i, 2);
    m.delivered = r.Int(i, 3);
    m.failed = r.Int(i, 4);
  }
  return true;
}

bool PgConsoleData::ReadDelays(std::int64_t now_ms, console::Dashboard& out) {
  const std::int64_t since = now_ms - console::kDelaySampleWindowMs;
  const std::int64_t most = console::kMaxDelaySampleCount;
  // The history's index of verdict (kind) and time walks the newest first.
  Result handed = db_->Run("SELECT a.at_ms - m.submitted_ms FROM attempts a JOIN messages m "
                           "ON m.reference = a.reference WHERE a.verdict = $1 AND a.at_ms >= $2 "
                           "ORDER BY a.at_ms DESC LIMIT $3",
                           Params().Int(kannel::Verdict::kAccepted).Int(since).Int(most));
  if (!handed.ok()) return Failed();
  std::vector<std::int64_t> to_kannel;
  for (int i = 0; i < handed.Rows(); ++i) to_kannel.push_back(handed.Int(i, 0));
  out.to_kannel = console::PercentilesOf(std::move(to_kannel));

  std::vector<std::pair<std::int64_t, std::int64_t>> finals;  // (came, took)
  for (int kind : {kannel::report::kDelivered, kannel::report::kUndeliverable,
                   kannel::report::kSmscRejected}) {
    Result r = db_->Run("SELECT r.at_ms, r.time_ms - m.submitted_ms FROM reports r JOIN "
                        "messages m ON m.reference = r.reference WHERE r.kind = $1 "
                        "AND r.at_ms >= $2 ORDER BY r.at_ms DESC LIMIT $3",
                        Params().Int(kind).Int(since).Int(most));
    if (!r.ok()) return Failed();
    for (int i = 0; i < r.Rows(); ++i) {
      finals.emplace_back(r.Int(i, 0), std::max<std::int64_t>(r.Int(i, 1), 0));
    }
  }
  out.to_report = console::NewestPercentiles(std::move(finals));
  return true;
}

bool PgConsoleData::ReadDashboard(std::int64_t now_ms, std::int64_t today_start_ms,
                                  console::Dashboard& out) {
  out = console::Dashboard{};
  if (!Relayed(out.relay)) return false;
  ReadTransaction t(*db_);
  console::Totals c;
  if (!t.ok() || !ReadCounters(*db_, c)) return Failed();
  if (!CountStates(console::StateTotalsOf(c), std::numeric_limits<std::int64_t>::min(), now_ms,
                   out.all) ||
      !CountSince(today_start_ms, now_ms, out.today) || !ReadMinutes(now_ms, out.minutes)) {
    return false;
  }
  if (!out.relay) return true;
  console::QueueFromTotals(c, out);
  return OldestQueuedAge(now_ms, out.oldest_queued_age_ms) && ReadLink(out) &&
         ReadDelays(now_ms, out);
}

bool PgConsoleData::ReadMetrics(std::int64_t now_ms, console::Metrics& out) {
  out = console::Metrics{};
  ReadTransaction t(*db_);
  console::Totals c;
  if (!t.ok() || !ReadCounters(*db_, c)) return Failed();
  if (!CountStates(console::StateTotalsOf(c), std::numeric_limits<std::int64_t>::min(), now_ms,
                   out.by_state) ||
      !OldestQueuedAge(now_ms, out.oldest_queued_age_ms)) {
    return false;
  }
  console::MetricsFromTotals(c, out);
  return true;
}

template <typename Make>
ActionResult PgConsoleData::Act(std::int64_t reference, const std::string& operator_name,
                                const char* action, const std::string& detail,
                                std::int64_t now_ms, std::string& why, Make change) {
  why.clear();
  bool relay = false;
  if (!Relayed(relay)) return ActionResult::kError;
  if (!db_->Begin()) return Failed(), ActionResult::kError;
  ActionResult result = ActionResult::kError;
  Result found = db_->Run("SELECT 1 FROM messages WHERE reference = $1", Params().Int(reference));
  if (!found.ok()) {
    Failed();
  } else if (found.Rows() == 0) {
    result = ActionResult::kNotFound;
  } else if (!relay) {
    why = console::kNotRelayMode;
    result = ActionResult::kNotAllowed;
  } else {
    switch (change()) {
      case Change::kDone: result = ActionResult::kDone; break;
      case Change::kNotRelayed:
        why = console::kNotRelayed;
        result = ActionResult::kNotAllowed;
        break;
      case Change::kNotAllowed: result = ActionResult::kNotAllowed; break;
      case Change::kError: Failed(); break;
    }
  }
  if (result == ActionResult::kDone) {
    if (!InsertAudit({0, now_ms, operator_name, action, detail, reference}) || !db_->Commit()) {
      Failed();
      db_->Rollback();
      return ActionResult::kError;
    }
    return result;
  }
  db_->Rollback();  // nothing was changed
  return result;
}

PgConsoleData::Change PgConsoleData::Changed(ChangeOutcome outcome, const RelayRow& row,
                                             bool cancel, std::string& why) {
  switch (outcome) {
    case ChangeOutcome::kDone: return Change::kDone;
    case ChangeOutcome::kNotFound: return Change::kNotRelayed;
    case ChangeOutcome::kNotQueued: why = console::WhyNot(row, cancel); return Change::kNotAllowed;
    case ChangeOutcome::kError: break;
  }
  return Change::kError;
}

PgRelayStore& PgConsoleData::Relay() {
  if (!relay_table_) relay_table_ = PgRelayStore::Borrow(*db_);
  return *relay_table_;
}

bool PgConsoleData::InsertAudit(const console::AuditEntry& e) {
  static const std::string sql = table::kAudit.InsertNumbered(1);  // the id is the table's
  // The audit's texts are the database's UTF-8: a name a client sent that is
  // none (a failed sign-in) is kept as the console shows it, not refused.
  return db_
      ->Run(sql, Params()
                     .Int(e.at_ms)
                     .Text(ValidUtf8(e.operator_name))
                     .Text(ValidUtf8(e.action))
                     .Int(e.reference)
                     .Text(ValidUtf8(e.detail)))
      .ok();
}

bool PgConsoleData::Record(const console::AuditEntry& entry) {
  return InsertAudit(entry) || Failed();
}

ActionResult PgConsoleData::Retry(std::int64_t reference, const std::string& operator_name,
                                  std::int64_t now_ms, std::string& why) {
  return Act(reference, operator_name, "retry", "", now_ms, why, [&] {
    RelayRow row;
    return Changed(Relay().DueNow(reference, now_ms, row), row, false, why);
  });
}

ActionResult PgConsoleData::Cancel(std::int64_t reference, const std::string& operator_name,
                                   const std::string& reason, std::int64_t now_ms,
                                   std::string& why) {
  return CancelIn(reference, operator_name, reason, now_ms, why, false);
}

ActionResult PgConsoleData::CancelClaimed(std::int64_t reference, const std::string& operator_name,
                                          const std::string& reason, std::int64_t now_ms,
                                          std::string& why) {
  return CancelIn(reference, operator_name, reason, now_ms, why, true);
}

ActionResult PgConsoleData::CancelIn(std::int64_t reference, const std::string& operator_name,
                                     const std::string& reason, std::int64_t now_ms,
                                     std::string& why, bool claimed) {
  const std::string kept = console::KeptReason(reason, operator_name);
  return Act(reference, operator_name, "cancel", kept, now_ms, why, [&] {
    RelayRow row;
    return Changed(Relay().Cancel(reference, kept, now_ms, row, claimed), row, true, why);
  });
}

bool PgConsoleData::Audit(int limit, std::vector<console::AuditEntry>& out) {
  out.clear();
  Result r = db_->Run("SELECT " + table::kAudit.List() + " FROM audit ORDER BY id DESC LIMIT $1",
                      Params().Int(std::clamp(limit, 1, kMaxPageSize)));
  if (!r.ok()) return Failed();
  constexpr const Table& t = table::kAudit;
  for (int i = 0; i < r.Rows(); ++i) {
    console::AuditEntry e;
    e.id = r.Int(i, t["id"]);
    e.at_ms = r.Int(i, t["at_ms"]);
    e.operator_name = r.Bytes(i, t["operator"]);
    e.action = r.Bytes(i, t["action"]);
    e.reference = r.Int(i, t["reference"]);
    e.detail = r.Bytes(i, t["detail"]);
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace gw::pg
