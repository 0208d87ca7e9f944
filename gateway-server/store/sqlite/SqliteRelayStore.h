// The relay table (store/RelayStore.h) in the store's SQLite file: on a
// connection of its own (the relay thread's, the report writer's) or on one
// borrowed from a message store or the console, whose transactions it then
// shares. Each change also writes the message's history and running totals
// in its transaction; the relay's totals are filled once from the table for
// a store made before them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/RelayStore.h"
#include "store/sqlite/Counters.h"
#include "store/sqlite/Sqlite.h"

namespace gw::sqlite {

// What became of an operator's change to one message.
enum class ChangeOutcome { kDone, kNotFound, kNotQueued, kError };

class SqliteRelayStore : public RelayStore {
 public:
  // A connection of its own to the store file (created by the gateway).
  static std::unique_ptr<SqliteRelayStore> Open(const std::filesystem::path& file,
                                                std::string& error);
  // Uses the caller's connection, which stays the caller's.
  static std::unique_ptr<SqliteRelayStore> Borrow(Connection& db, std::string& error);
  ~SqliteRelayStore() override;

  bool Enqueue(std::int64_t reference, std::int64_t now_ms) override;
  Found Lookup(std::int64_t reference, RelayRow& out) override;
  std::optional<int> RequeueUnfinished() override;
  void SetValidity(std::int64_t validity_ms) override { validity_ms_ = validity_ms; }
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
  // message only (kNotQueued otherwise, kNotFound without a relay row);
  // `row` is the row as it was found. DueNow makes it due at `now_ms` (the
  // caller wakes the relay); Cancel ends it (kCancelled, 無法送達), `reason`
  // kept as its answer. With `claimed` Cancel takes a message marked sending
  // instead, one the relay holds unsent: the attempt marked for it is taken
  // back.
  ChangeOutcome DueNow(std::int64_t reference, std::int64_t now_ms, RelayRow& row);
  ChangeOutcome Cancel(std::int64_t reference, const std::string& reason, std::int64_t now_ms,
                       RelayRow& row, bool claimed = false);

 private:
  SqliteRelayStore(Connection& db, std::unique_ptr<Connection> owned)
      : owned_(std::move(owned)), db_(db), counters_(db) {}
  // The relay table and the history, and the relay's counters filled once
  // from the table (a store made before them).
  bool PrepareSchema();
  bool FillCounters();
  bool FillMinutes();
  // The counters' changes for a row moved from `before` to `after`, also in
  // the minute of the message's submit (`submitted_ms`, looked up by
  // after.reference when not given and needed).
  bool Track(const RelayRow& before, const RelayRow& after,
             std::optional<std::int64_t> submitted_ms = std::nullopt);
  bool SubmittedMs(std::int64_t reference, std::int64_t& submitted_ms);
  // ApplyReport's work, inside a transaction.
  ReportOutcome Take(const kannel::Report& r, std::int64_t now_ms);
  bool RecordEnding(std::int64_t reference, std::int64_t now_ms, RelayState state);
  // A transaction of this table's own; `write` fills it, and the commit
  // follows when it succeeds. A failure rolls back and keeps its cause.
  template <typename Write>
  bool InTransaction(Write write);
  bool RecordResults(const std::vector<AttemptResult>& results, std::int64_t now_ms);
  bool Expire(std::int64_t now_ms, std::vector<std::int64_t>& expired);
  bool MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out);

  std::unique_ptr<Connection> owned_;  // null when borrowed
  Connection& db_;
  history::Counters counters_;
  std::unique_ptr<Statement> submitted_;  // SubmittedMs's, prepared once
  std::int64_t validity_ms_ = 0;
};

}  // namespace gw::sqlite
