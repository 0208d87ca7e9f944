#include "store/postgresql/PgRelayStore.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "common/Clock.h"
#include "store/History.h"
#include "store/RelayTotals.h"
#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

using kannel::IsFinalReport;
using kannel::NewToken;
using table::kRelay;

// Opening waits this long for the server; each statement of the relay's own
// connection at most kLockWait (another gateway's turn holds a row for a few
// milliseconds).
constexpr auto kOpenWait = std::chrono::seconds(10);
constexpr auto kLockWait = std::chrono::seconds(5);
// On a shared store the relay looks for work other gateways left this often.
constexpr std::int64_t kLookAgainMs = 1000;
// A claim is renewed once this share of its lease has passed; the relay
// turns at least as often while it holds rows (Relay::kRenewShare).
constexpr std::int64_t kRenewDivisor = 3;

constexpr auto kQueued = RelayState::kQueued;
constexpr auto kSending = RelayState::kSending;

// Why an expired or cancelled message ended ($2), then Kannel's last answer.
constexpr const char* kEndedAnswer =
    "$2::bytea || CASE WHEN r.answer = ''::bytea THEN ''::bytea "
    "ELSE '; last answer: '::bytea || r.answer END";
constexpr const char* kReportCame = "accepted (a report came)";

const std::string& LookupSql() {
  static const std::string sql = "SELECT " + kRelay.List() + " FROM relay WHERE reference = $1";
  return sql;
}

}  // namespace

PgRelayStore::PgRelayStore(Connection& db, std::unique_ptr<Connection> owned)
    : owned_(std::move(owned)),
      db_(db),
      counters_(db),
      gateway_(ThisGatewayId()),
      lease_ms_(kDefaultRelayLeaseSeconds * std::int64_t{1000}) {}

PgRelayStore::~PgRelayStore() = default;

bool PgRelayStore::Tally::Add(std::string_view name, std::int64_t delta) {
  if (delta == 0) return true;
  auto it = counters_.find(name);
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
  it->second += delta;
  return true;
}

bool PgRelayStore::Tally::AddDelivery(std::int64_t took_ms) {
  deliveries_.push_back(took_ms);
  return true;
}

bool PgRelayStore::Tally::AddToMinute(std::int64_t at_ms, history::MinuteColumn column,
                                      std::int64_t delta) {
  if (delta != 0) minutes_[{history::MinuteOf(at_ms), column}] += delta;
  return true;
}

bool PgRelayStore::Tally::WriteTo(Connection& db, Counters& counters) {
  // Every counter in one statement (their names are the engine's own, plain
  // identifiers, sent as array values), each minute's columns in one.
  std::string names = "{", deltas = "{";
  for (const auto& [name, delta] : counters_) {
    names += (names.size() > 1 ? "," : "") + name;
    deltas += (deltas.size() > 1 ? "," : "") + std::to_string(delta);
  }
  bool ok = counters_.empty() ||
            db.Run("INSERT INTO counters (name, value) SELECT * FROM unnest($1::text[], "
                   "$2::text::bigint[]) ON CONFLICT (name) DO UPDATE "
                   "SET value = counters.value + excluded.value",
                   Params().Text(names + "}").Text(deltas + "}"))
                .ok();
  for (auto it = minutes_.begin(); ok && it != minutes_.end();) {
    const std::int64_t minute_ms = it->first.first;
    std::string columns, values, sums;
    Params params;
    params.Int(minute_ms);
    for (; it != minutes_.end() && it->first.first == minute_ms; ++it) {
      const std::string name(MinuteColumnName(it->first.second));
      params.Int(it->second);
      columns += ", " + name;
      values += ", $" + std::to_string(params.size());
      sums += (sums.empty() ? "" : ", ") + name + " = minutes." + name + " + excluded." + name;
    }
    ok = db.Run("INSERT INTO minutes (minute_ms" + columns + ") VALUES ($1" + values +
                    ") ON CONFLICT (minute_ms) DO UPDATE SET " + sums,
                params)
             .ok();
  }
  for (std::int64_t took : deliveries_) ok = ok && counters.AddDelivery(took);
  Clear();
  return ok;
}

std::unique_ptr<PgRelayStore> PgRelayStore::Open(const std::string& uri, std::string& error) {
  auto db = Connection::Open(uri, Clock::now() + kOpenWait, error);
  if (!db) return nullptr;
  SchemaInfo info;
  if (!ReadSchema(*db, info, error)) return nullptr;
  db->WaitUntil(Clock::time_point::max());
  db->WaitAtMost(kLockWait);
  Connection& c = *db;
  return std::unique_ptr<PgRelayStore>(new PgRelayStore(c, std::move(db)));
}

std::unique_ptr<PgRelayStore> PgRelayStore::Borrow(Connection& db) {
  return std::unique_ptr<PgRelayStore>(new PgRelayStore(db, nullptr));
}

void PgRelayStore::SetClaims(const std::string& gateway, std::int64_t lease_ms) {
  gateway_ = gateway;
  lease_ms_ = lease_ms;
}

std::optional<std::int64_t> PgRelayStore::LookAgainMs() const { return kLookAgainMs; }

template <typename Write>
bool PgRelayStore::InTransaction(Write write) {
  if (db_.Begin() && write() && db_.Commit()) return true;
  db_.Rollback();
  return false;
}

bool PgRelayStore::SubmittedMs(std::int64_t reference, std::int64_t& submitted_ms) {
  Result r =
      db_.Run("SELECT submitted_ms FROM messages WHERE reference = $1", Params().Int(reference));
  if (!r.ok() || r.Rows() != 1) return false;
  submitted_ms = r.Int(0, 0);
  return true;
}

bool PgRelayStore::Track(const RelayRow& before, const RelayRow& after,
                         std::optional<std::int64_t> submitted_ms) {
  // The same move in the minute of the message's submit: the day's counts.
  return relay_totals::Moved(tally_, before, after, [&](std::int64_t& ms) {
    if (submitted_ms) ms = *submitted_ms;
    return submitted_ms.has_value() || SubmittedMs(after.reference, ms);
  });
}

bool PgRelayStore::RecordEnding(std::int64_t reference, std::int64_t now_ms, RelayState state) {
  static const std::string sql = table::kEndings.InsertNumbered();
  return db_.Run(sql, Params().Int(reference).Int(now_ms).Int(state)).ok() &&
         tally_.AddToMinute(now_ms, history::MinuteColumn::kFailed, 1);
}

bool PgRelayStore::Enqueue(std::int64_t reference, std::int64_t now_ms) {
  tally_.Clear();
  Result message = db_.Run("SELECT undeliverable, submitted_ms FROM messages WHERE reference = $1",
                           Params().Int(reference));
  if (!message.ok()) return false;
  const bool found = message.Rows() == 1;
  const bool undeliverable = found && message.Int(0, 0) != 0;
  // Counted in the minute of its submit (a message is always inserted first).
  const std::int64_t submitted_ms = found ? message.Int(0, 1) : now_ms;
  return db_.Run("INSERT INTO relay (reference, token, state, next_ms) VALUES ($1, $2, $3, $4)",
                 Params().Int(reference).Text(NewToken()).Int(kQueued).Int(now_ms))
             .ok() &&
         relay_totals::Enqueued(tally_, submitted_ms, undeliverable) && tally_.WriteTo(db_, counters_);
}

RelayStore::Found PgRelayStore::Lookup(std::int64_t reference, RelayRow& out) {
  Result r = db_.Run(LookupSql(), Params().Int(reference));
  if (!r.ok()) return Found::kError;
  if (r.Rows() == 0) return Found::kNo;
  out = ReadRelayRow(r, 0);
  return Found::kYes;
}

bool PgRelayStore::Reclaim(std::int64_t now_ms, const std::string& keep, int& count) {
  // Rows another gateway's turn holds are skipped: none waits for another.
  // A report proves that Kannel took the message: that one is not sent again.
  Result r = db_.Run(
      "WITH lapsed AS (SELECT reference FROM relay WHERE state = $1 AND lease_until_ms <= $2 "
      "AND claimed_by IS DISTINCT FROM $3 FOR UPDATE SKIP LOCKED) "
      "UPDATE relay r SET state = CASE WHEN r.report != 0 THEN $4 ELSE $5 END, "
      "answer = CASE WHEN r.report != 0 THEN $6 ELSE r.answer END, "
      "claimed_by = NULL, lease_until_ms = 0 FROM lapsed WHERE r.reference = lapsed.reference "
      "RETURNING r.reference, r.attempts, r.report",
      Params()
          .Int(kSending)
          .Int(now_ms)
          .Text(keep)
          .Int(RelayState::kAccepted)
          .Int(kQueued)
          .Bytes(kReportCame));
  if (!r.ok()) return false;
  count = 0;
  for (int i = 0; i < r.Rows(); ++i) {
    RelayRow before;
    before.state = kSending;
    before.reference = r.Int(i, 0);
    before.attempts = static_cast<int>(r.Int(i, 1));
    before.report = static_cast<int>(r.Int(i, 2));
    if (before.report == 0) {
      ++count;  // back in the queue from sending: no count a query shows changes
      continue;
    }
    RelayRow after = before;
    after.state = RelayState::kAccepted;
    if (!Track(before, after)) return false;
  }
  return true;
}

// Several gateways on one store: only claims whose lease has run out go
// again, since another gateway may be alive and sending the others. This
// gateway's own claims of its last run are among them once their lease ends
// (until then, later turns of any gateway take them).
std::optional<int> PgRelayStore::RequeueUnfinished() {
  int count = 0;
  tally_.Clear();
  if (!InTransaction(
          [&] { return Reclaim(NowMs(), std::string(), count) && tally_.WriteTo(db_, counters_); })) {
    return std::nullopt;
  }
  return count;
}

bool PgRelayStore::RecordResults(const std::vector<AttemptResult>& results, std::int64_t now_ms) {
  // Only while the row is still this gateway's claim: one another gateway
  // took over when the lease ran out is its own now, and this result changes
  // nothing. The row as it was, its change and the attempt's history in one
  // round trip.
  static const std::string sql =
      "WITH old AS (SELECT reference, attempts, report, report_ms FROM relay "
      "WHERE reference = $1 AND state = $2 AND claimed_by = $3 FOR UPDATE), "
      "changed AS (UPDATE relay r SET state = $4, answer = $5, next_ms = $6, claimed_by = NULL, "
      "lease_until_ms = 0 FROM old WHERE r.reference = old.reference RETURNING r.reference), "
      "attempt AS (INSERT INTO attempts (" +
      table::kAttempts.List() +
      ") SELECT reference, $7, $8, $5 FROM changed) "
      "SELECT attempts, report, report_ms FROM old";
  for (const auto& r : results) {
    const RelayState state = r.verdict == kannel::Verdict::kAccepted  ? RelayState::kAccepted
                             : r.verdict == kannel::Verdict::kRefused ? RelayState::kRefused
                                                                      : kQueued;
    Result found = db_.Run(sql, Params()
                                    .Int(r.reference)
                                    .Int(kSending)
                                    .Text(gateway_)
                                    .Int(state)
                                    .Bytes(r.answer)
                                    .Int(r.next_ms)
                                    .Int(now_ms)
                                    .Int(r.verdict));
    if (!found.ok()) return false;
    if (found.Rows() == 0) continue;
    RelayRow before;
    before.reference = r.reference;
    before.state = kSending;
    before.attempts = static_cast<int>(found.Int(0, 0));
    before.report = static_cast<int>(found.Int(0, 1));
    before.report_ms = found.Int(0, 2);
    RelayRow after = before;
    after.state = state;
    if (!relay_totals::Attempted(tally_, r.verdict, now_ms) || !Track(before, after)) return false;
  }
  return true;
}

bool PgRelayStore::Renew(std::int64_t now_ms) {
  // Only the claims a third through their lease: each is written about
  // three times a lease, not at every turn.
  const std::int64_t until = now_ms + lease_ms_;
  return db_
      .Run(
          "WITH mine AS (SELECT reference FROM relay WHERE claimed_by = $1 AND state = $2 "
          "AND lease_until_ms < $3 FOR UPDATE SKIP LOCKED) "
          "UPDATE relay r SET lease_until_ms = $4 FROM mine WHERE r.reference = mine.reference",
          Params().Text(gateway_).Int(kSending).Int(until - lease_ms_ / kRenewDivisor).Int(until))
      .ok();
}

bool PgRelayStore::MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out) {
  if (limit <= 0) return true;
  // The relay row, then what sending takes of the message. The rows another
  // gateway is marking are skipped, not waited for.
  static const std::string sql =
      "WITH picked AS (SELECT reference FROM relay WHERE state = $1 AND next_ms <= $2 "
      "ORDER BY next_ms, reference LIMIT $3 FOR UPDATE SKIP LOCKED) "
      "UPDATE relay r SET state = $4, attempts = r.attempts + 1, claimed_by = $5, "
      "lease_until_ms = $6 FROM picked, messages m "
      "WHERE r.reference = picked.reference AND m.reference = r.reference RETURNING " +
      kRelay.List("r") + ", m.number, m.text, m.submitted_ms";
  constexpr int kNumber = kRelay.size(), kText = kNumber + 1, kSubmitted = kNumber + 2;
  Result r =
      db_.Run(sql, Params().Int(kQueued).Int(now_ms).Int(limit).Int(kSending).Text(gateway_).Int(
                       now_ms + lease_ms_));
  if (!r.ok()) return false;
  const std::size_t first = out.size();
  for (int i = 0; i < r.Rows(); ++i) {
    DueMessage d;
    d.row = ReadRelayRow(r, i);
    d.number = r.Bytes(i, kNumber);
    d.text = r.Bytes(i, kText);
    d.submitted_ms = r.Int(i, kSubmitted);
    RelayRow before = d.row;
    before.state = kQueued;
    --before.attempts;
    if (!Track(before, d.row)) return false;
    out.push_back(std::move(d));
  }
  // Sent in the order they came due.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const DueMessage& a, const DueMessage& b) {
              return std::pair(a.row.next_ms, a.row.reference) <
                     std::pair(b.row.next_ms, b.row.reference);
            });
  return true;
}

bool PgRelayStore::Expire(std::int64_t now_ms, std::vector<std::int64_t>& expired) {
  if (validity_ms_ <= 0) return true;
  constexpr std::int64_t kMinuteMs = 60000;
  const std::string reason = "not accepted by Kannel within " +
                             std::to_string((validity_ms_ + kMinuteMs - 1) / kMinuteMs) +
                             " minutes";
  // Only the messages due now are looked at (the index on state and due
  // time finds them): one past its validity ends when it next comes due,
  // instead of being sent.
  static const std::string sql =
      std::string(
          "WITH gone AS (SELECT r.reference FROM relay r JOIN messages m USING "
          "(reference) WHERE r.state = $3 AND r.next_ms <= $4 AND m.submitted_ms <= $5 "
          "FOR UPDATE OF r SKIP LOCKED) UPDATE relay r SET state = $1, answer = ") +
      kEndedAnswer +
      " FROM gone WHERE r.reference = gone.reference "
      "RETURNING r.reference, r.attempts, r.report";
  Result r = db_.Run(sql, Params()
                              .Int(RelayState::kExpired)
                              .Bytes(reason)
                              .Int(kQueued)
                              .Int(now_ms)
                              .Int(now_ms - validity_ms_));
  if (!r.ok()) return false;
  std::vector<RelayRow> befores;
  for (int i = 0; i < r.Rows(); ++i) {
    RelayRow before;
    before.reference = r.Int(i, 0);
    before.attempts = static_cast<int>(r.Int(i, 1));
    before.report = static_cast<int>(r.Int(i, 2));
    befores.push_back(before);
  }
  std::sort(befores.begin(), befores.end(),
            [](const RelayRow& a, const RelayRow& b) { return a.reference < b.reference; });
  for (const RelayRow& before : befores) {
    RelayRow after = before;
    after.state = RelayState::kExpired;
    if (!Track(before, after) || !RecordEnding(before.reference, now_ms, RelayState::kExpired)) {
      return false;
    }
    expired.push_back(before.reference);
  }
  return true;
}

bool PgRelayStore::Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms, int limit,
                        std::vector<DueMessage>& due, std::vector<std::int64_t>* expired) {
  const std::size_t first = due.size();
  std::vector<std::int64_t> gone;
  int requeued = 0;
  // Even without results or marks: the leases of the rows held are renewed.
  tally_.Clear();
  if (InTransaction([&] {
        return RecordResults(results, now_ms) && Renew(now_ms) &&
               Reclaim(now_ms, gateway_, requeued) && Expire(now_ms, gone) &&
               MarkDue(now_ms, limit, due) && tally_.WriteTo(db_, counters_);
      })) {
    if (expired) expired->insert(expired->end(), gone.begin(), gone.end());
    return true;
  }
  due.resize(first);
  return false;
}

std::optional<std::int64_t> PgRelayStore::NextDueMs() {
  // The next queued message, or the next lease of another gateway's claim
  // to end (its gateway may be gone).
  Result r = db_.Run(
      "SELECT LEAST((SELECT min(next_ms) FROM relay WHERE state = $1), "
      "(SELECT min(lease_until_ms) FROM relay WHERE state = $2 "
      "AND claimed_by IS DISTINCT FROM $3))",
      Params().Int(kQueued).Int(kSending).Text(gateway_));
  if (!r.ok() || r.Rows() != 1 || r.IsNull(0, 0)) return std::nullopt;
  return r.Int(0, 0);
}

std::optional<std::int64_t> PgRelayStore::Waiting() {
  std::map<std::string, std::int64_t> counters;
  if (!ReadCounters(db_, counters)) return std::nullopt;
  return counters[history::counter::kRelayQueue];
}

std::optional<OverdueReports> PgRelayStore::Overdue(std::int64_t submitted_before_ms) {
  static const std::string sql =
      std::string("SELECT count(*), COALESCE(min(m.submitted_ms), 0) FROM messages m WHERE ") +
      kOverdueSql;
  Result r = db_.Run(sql, Params().Int(submitted_before_ms));
  if (!r.ok() || r.Rows() != 1) return std::nullopt;
  return OverdueReports{r.Int(0, 0), r.Int(0, 1)};
}

bool PgRelayStore::ShowOverdue(std::int64_t count, std::int64_t since_ms) {
  return InTransaction([&] {
    return counters_.Set(history::counter::kReportsOverdue, count) &&
           counters_.Set(history::counter::kReportsOverdueSinceMs, since_ms);
  });
}

ReportOutcome PgRelayStore::ApplyReport(const kannel::Report& r, std::int64_t now_ms) {
  ReportOutcome outcome = ReportOutcome::kError;
  if (!InTransaction([&] {
        outcome = Take(r, now_ms);
        return outcome != ReportOutcome::kError;
      })) {
    return ReportOutcome::kError;
  }
  return outcome;
}

ReportOutcome PgRelayStore::Take(const kannel::Report& r, std::int64_t now_ms) {
  tally_.Clear();
  // The row's lock first: a report that reached two gateways at once is
  // taken by one, and the other then finds it taken.
  static const std::string locked = LookupSql() + " FOR UPDATE";
  Result found = db_.Run(locked, Params().Int(r.reference));
  if (!found.ok()) return ReportOutcome::kError;
  if (found.Rows() == 0) return ReportOutcome::kUnknown;
  const RelayRow row = ReadRelayRow(found, 0);
  if (row.token_hex.size() != r.token_hex.size() ||
      sodium_memcmp(row.token_hex.data(), r.token_hex.data(), r.token_hex.size()) != 0) {
    return ReportOutcome::kForbidden;
  }
  if (IsFinalReport(row.report) || IsFinalState(row.state)) return ReportOutcome::kUnchanged;
  std::int64_t submitted_ms = 0;
  if (!SubmittedMs(r.reference, submitted_ms)) return ReportOutcome::kError;
  const std::int64_t at_ms = kannel::ReportTimeMs(r.time_s, submitted_ms, now_ms);
  // The same report again (Kannel calling once more after a lost answer,
  // perhaps at another gateway).
  if (row.report == r.kind && row.report_ms == at_ms) return ReportOutcome::kUnchanged;
  if (!db_.Run("UPDATE relay SET report = $1, report_ms = $2 WHERE reference = $3",
               Params().Int(r.kind).Int(at_ms).Int(r.reference))
           .ok()) {
    return ReportOutcome::kError;
  }
  RelayRow after = row;
  after.report = r.kind;
  after.report_ms = at_ms;
  static const std::string taken = table::kReports.InsertNumbered();
  const bool ok =
      db_.Run(taken, Params().Int(r.reference).Int(now_ms).Int(r.kind).Int(at_ms)).ok() &&
      relay_totals::Reported(tally_, r.kind, at_ms, submitted_ms, now_ms) &&
      Track(row, after, submitted_ms) && tally_.WriteTo(db_, counters_);
  return ok ? ReportOutcome::kStored : ReportOutcome::kError;
}

std::vector<ReportOutcome> PgRelayStore::ApplyReports(const std::vector<kannel::Report>& reports,
                                                      std::int64_t now_ms) {
  std::vector<ReportOutcome> outcomes;
  // A savepoint per report: one that fails leaves neither its row nor its
  // history, and the others are still taken.
  const bool ok = InTransaction([&] {
    for (const auto& r : reports) {
      if (!db_.Begin()) return false;
      outcomes.push_back(Take(r, now_ms));
      if (outcomes.back() == ReportOutcome::kError) {
        db_.Rollback();
      } else if (!db_.Commit()) {
        return false;
      }
    }
    return true;
  });
  if (!ok) return std::vector<ReportOutcome>(reports.size(), ReportOutcome::kError);
  return outcomes;
}

namespace {

// What an operator's change comes to when its row was not found.
std::optional<ChangeOutcome> Unchangeable(RelayStore::Found found) {
  if (found == RelayStore::Found::kNo) return ChangeOutcome::kNotFound;
  if (found == RelayStore::Found::kError) return ChangeOutcome::kError;
  return std::nullopt;
}

}  // namespace

ChangeOutcome PgRelayStore::DueNow(std::int64_t reference, std::int64_t now_ms, RelayRow& row) {
  if (auto missing = Unchangeable(Lookup(reference, row))) return *missing;
  if (!CanRetry(row.state)) return ChangeOutcome::kNotQueued;
  Result r = db_.Run("UPDATE relay SET next_ms = $1 WHERE reference = $2 AND state = $3",
                     Params().Int(now_ms).Int(reference).Int(kQueued));
  if (!r.ok()) return ChangeOutcome::kError;
  return r.Changed() > 0 ? ChangeOutcome::kDone : ChangeOutcome::kNotQueued;
}

ChangeOutcome PgRelayStore::Cancel(std::int64_t reference, const std::string& reason,
                                   std::int64_t now_ms, RelayRow& row, bool claimed) {
  tally_.Clear();
  if (auto missing = Unchangeable(Lookup(reference, row))) return *missing;
  // A message this gateway's relay gave back (claimed, not handed to
  // libcurl) is still marked sending; any other only where the console may
  // cancel it.
  const RelayState from = claimed ? kSending : kQueued;
  if (claimed ? row.state != from : !CanCancel(row.state)) return ChangeOutcome::kNotQueued;
  const std::int64_t untried = claimed ? 1 : 0;
  static const std::string sql =
      std::string("UPDATE relay r SET state = $1, attempts = r.attempts - $3, answer = ") +
      kEndedAnswer +
      ", claimed_by = NULL, lease_until_ms = 0 WHERE r.reference = $4 AND r.state = $5 "
      "AND ($5 = 0 OR r.claimed_by = $6)";
  static_assert(static_cast<int>(kQueued) == 0);
  Result r = db_.Run(sql, Params()
                              .Int(RelayState::kCancelled)
                              .Bytes(reason)
                              .Int(untried)
                              .Int(reference)
                              .Int(from)
                              .Text(gateway_));
  if (!r.ok()) return ChangeOutcome::kError;
  if (r.Changed() == 0) return ChangeOutcome::kNotQueued;
  RelayRow after = row;
  after.state = RelayState::kCancelled;
  after.attempts -= static_cast<int>(untried);
  if (!Track(row, after) || !RecordEnding(reference, now_ms, RelayState::kCancelled) ||
      !tally_.WriteTo(db_, counters_)) {
    return ChangeOutcome::kError;
  }
  return ChangeOutcome::kDone;
}

}  // namespace gw::pg
