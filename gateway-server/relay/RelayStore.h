// The relay table: a table of its own in the message store, one row per
// message accepted in relay mode, with the message's report token, its relay
// state toward Kannel, the attempts so far, Kannel's last answer and the
// latest delivery report. Each thread that uses it has a connection of its
// own (SQLite in WAL mode lets them meet); the event loop borrows the store's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/Kannel.h"
#include "store/Messages.h"

struct sqlite3;

namespace gw {

enum class RelayState {
  kQueued = 0,    // waits for its (next) attempt
  kSending = 1,   // an attempt was marked and may have reached Kannel
  kAccepted = 2,  // Kannel answered "Accepted" or "Queued": never sent again
  kRefused = 3,   // Kannel refused the request: never sent again
};
const char* RelayStateName(RelayState s);

struct RelayRow {
  std::int64_t reference = 0;
  std::string token_hex;
  RelayState state = RelayState::kQueued;
  int attempts = 0;
  std::int64_t next_ms = 0;
  std::string answer;
  int report = 0;             // latest delivery report kind, 0 for none
  std::int64_t report_ms = 0; // its time
};

// What a query shows for a relayed message, and when it was delivered.
State RelayQueryState(const RelayRow& row);
// `list`'s line for a relayed message: the state from the relay and the
// report, then " relay=STATE attempts=N report=K answer=TEXT" before the text.
std::string RelayListLine(const Message& m, const RelayRow& row);

// A message due to be sent, with what it takes to send it.
struct DueMessage {
  RelayRow row;
  std::string number;
  std::string text;  // CP950
};

// The end of one attempt.
struct AttemptResult {
  std::int64_t reference = 0;
  kannel::Verdict verdict = kannel::Verdict::kRetry;
  std::string answer;
  std::int64_t next_ms = 0;  // for kRetry
};

enum class ReportOutcome { kStored, kUnchanged, kUnknown, kForbidden, kError };

class RelayStore {
 public:
  // A connection of its own to the store file (created by the gateway).
  static std::unique_ptr<RelayStore> Open(const std::filesystem::path& file, std::string& error);
  // Uses the caller's connection, which stays the caller's.
  static std::unique_ptr<RelayStore> Borrow(sqlite3* db, std::string& error);
  ~RelayStore();
  RelayStore(const RelayStore&) = delete;
  RelayStore& operator=(const RelayStore&) = delete;

  // Inside the caller's transaction: queues a just-inserted message with a
  // new random token.
  bool Enqueue(std::int64_t reference, std::int64_t now_ms);
  enum class Found { kYes, kNo, kError };
  Found Lookup(std::int64_t reference, RelayRow& out);

  // At start: attempts that were under way when the gateway stopped go again
  // (they may have reached Kannel: the one duplicate allowed). Their count.
  std::optional<int> RequeueUnfinished();
  // One durable transaction per turn of the relay: the results of finished
  // attempts are recorded, then up to `limit` due messages are marked
  // kSending with one more attempt, before any of them is sent. One commit
  // (one fsync) for both keeps the relay up with Kannel.
  bool Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms, int limit,
            std::vector<DueMessage>& due);
  // When the next queued message is due, if any.
  std::optional<std::int64_t> NextDueMs();
  // A delivery report: taken only when reference and token match; a report
  // after a final one changes nothing.
  ReportOutcome ApplyReport(const kannel::Report& r, std::int64_t now_ms);
  // Several reports in one transaction (one commit for all); on a failed
  // commit every outcome is kError.
  std::vector<ReportOutcome> ApplyReports(const std::vector<kannel::Report>& reports,
                                          std::int64_t now_ms);

  std::string LastError() const;

 private:
  RelayStore(sqlite3* db, bool owned) : db_(db), owned_(owned) {}
  bool Exec(const char* sql);
  bool RecordResults(const std::vector<AttemptResult>& results);
  bool MarkDue(std::int64_t now_ms, int limit, std::vector<DueMessage>& out);

  sqlite3* db_;
  bool owned_;
};

}  // namespace gw
