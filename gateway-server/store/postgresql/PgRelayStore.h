// The relay table (store/RelayStore.h) in a PostgreSQL store that several
// gateways may share: on a connection of its own (the relay thread's) or on
// one borrowed from a message store (the writer's), whose transactions it
// then shares. Each change also writes the message's history and running
// totals in its transaction, as the SQLite engine's does.
//
// What several gateways on one table need:
// - A turn claims the rows it marks sending (SELECT ... FOR UPDATE SKIP
//   LOCKED: two gateways never wait for, nor take, each other's rows),
//   writing the claiming gateway's name and a lease end into the row.
// - Each turn renews the leases of this gateway's claims that are a third
//   through, so a claim lasts as long as its gateway turns: the relay turns
//   at least every third of a lease while it holds rows, however long a
//   request or a wait in the window takes.
// - A claim whose lease ran out (its gateway died, or lost the store for
//   longer than the lease) goes back to the queue in any gateway's turn, or
//   is accepted when a report came: its request may have reached Kannel,
//   the one duplicate allowed, counted as a new attempt.
// - A result is recorded only while the row is still this gateway's claim:
//   a row another gateway took over is left to it.
// - A report takes the row's lock first: two gateways taking the same
//   report store it once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/History.h"
#include "store/RelayStore.h"
#include "store/postgresql/Counters.h"
#include "store/postgresql/Pg.h"

namespace gw::pg {

// What became of an operator's change to one message.
enum class ChangeOutcome { kDone, kNotFound, kNotQueued, kError };

class PgRelayStore : public RelayStore {
 public:
  // A connection of its own to the store the writer made.
  static std::unique_ptr<PgRelayStore> Open(const std::string& uri, std::string& error);
  // Uses the caller's connection, which stays the caller's (its deadline too).
  static std::unique_ptr<PgRelayStore> Borrow(Connection& db);
  ~PgRelayStore() override;

  bool Enqueue(std::int64_t reference, std::int64_t now_ms) override;
  Found Lookup(std::int64_t reference, RelayRow& out) override;
  std::optional<int> RequeueUnfinished() override;
  void SetValidity(std::int64_t validity_ms) override { validity_ms_ = validity_ms; }
  void SetClaims(const std::string& gateway, std::int64_t lease_ms) override;
  std::optional<std::int64_t> LookAgainMs() const override;
  bool Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms, int limit,
            std::vector<DueMessage>& due, std::vector<std::int64_t>* expired) override;
  std::optional<std::int64_t> NextDueMs() override;
  std::optional<std::int64_t> Waiting() override;
  std::optional<OverdueReports> Overdue(std::int64_t submitted_before_ms) override;
  bool ShowOverdue(std::int64_t count, std::int64_t since_ms) override;
  ReportOutcome ApplyReport(const kannel::Report& r, std::int64_t now_ms) override;
  std::vector<ReportOutcome> ApplyReports(const std::vector<kannel::Report>& reports,
                                          std::int64_t now_ms) override;
  std::string LastError() const override { return db_.LastError(); }

  // The operator's actions, inside the caller's transaction, on a queued
  // message only (kNotQueued otherwise, kNotFound without a relay row), as
  // the SQLite engine's: DueNow makes it due at `now_ms`; Cancel ends it
  // (kCancelled), `reason` kept as its answer; with `claimed` Cancel takes a
  // message this gateway claimed and holds unsent, taking its attempt back.
  ChangeOutcome DueNow(std::int64_t reference, std::int64_t now_ms, RelayRow& row);
  ChangeOutcome Cancel(std::int64_t reference, const std::string& reason, std::int64_t now_ms,
                       RelayRow& row, bool claimed = false);

 private:
  PgRelayStore(Connection& db, std::unique_ptr<Connection> owned);
  // The running totals' changes of one write, added up here and written at
  // its end: a statement per counter and minute, not several per row.
  class Tally {
   public:
    bool Add(std::string_view name, std::int64_t delta);
    bool AddDelivery(std::int64_t took_ms);
    bool AddToMinute(std::int64_t at_ms, history::MinuteColumn column, std::int64_t delta);
    // Writes what was added up, and starts again from nothing.
    bool WriteTo(Connection& db, Counters& counters);
    void Clear() { *this = Tally(); }

   private:
    std::map<std::string, std::int64_t, std::less<>> counters_;
    std::map<std::pair<std::int64_t, history::MinuteColumn>, std::int64_t> minutes_;
    std::vector<std::int64_t> deliveries_;
  };
  template <typename Write>
  bool InTransaction(Write write);
  // The counters' changes for a row moved from `before` to `after`, also in
  // the minute of the message's submit (looked up when not given and needed).
  bool Track(const RelayRow& before, const RelayRow& after,
             std::optional<std::int64_t> submitted_ms = std::nullopt);
  bool SubmittedMs(std::int64_t reference, std::int64_t& submitted_ms);
  bool RecordEnding(std::int64_t reference, std::int64_t now_ms, RelayState state);
  // Claims whose lease ended by `now_ms` back to the queue (or accepted when
  // a report came), other than `keep`'s; their number requeued in `count`.
  bool Reclaim(std::int64_t now_ms, const std::string& keep, int& count);
  bool RecordResults(const std::vector<AttemptResult>& results, std::int64_t now_ms);
  bool Renew(std::int64_t now_ms);
  bool Expire(std::int64_t now_ms, std::vector<std::int64_t>& expired);
  bool MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out);
  ReportOutcome Take(const kannel::Report& r, std::int64_t now_ms);

  std::unique_ptr<Connection> owned_;  // null when borrowed
  Connection& db_;
  Counters counters_;
  Tally tally_;
  std::int64_t validity_ms_ = 0;
  std::string gateway_;
  std::int64_t lease_ms_;
};

}  // namespace gw::pg
