// The relay table: a table `relay` of its own in the message store, one row
// per message accepted in relay mode, keyed by the message's reference, and
// what its rows speak: the relay states, Kannel's verdicts and report kinds
// as the store keeps them. The loop, the relay thread and the report writer
// each use it on a connection of their own; the loop's is the store
// writer's (Store::RelayTable).
//
// A row holds:
//   reference  the message's (messages.reference)
//   token      the random report token, 32 lowercase hex digits
//   state      a RelayState, below, as its number
//   attempts   sendsms requests marked so far
//   next_ms    when a queued message is due (Unix milliseconds)
//   answer     Kannel's last answer as shown by `list`; for an expired or
//              cancelled message why it was given up, then that last answer
//   report     the latest delivery report's kind (kannel::report), 0 for none
//   report_ms  that report's time (Unix milliseconds), or when the report
//              came if the time it gave lies outside the message's life
//
// The states and what moves a row between them:
//
//   (submit) --> queued --(a turn marks it, attempts + 1)--> sending
//   sending --(Kannel: Accepted or Queued)--> accepted
//   sending --(Kannel: a refusal, 4xx)--> refused
//   sending --(no answer, a time-out, 5xx)--> queued, due after the retry delay
//   sending --(the gateway stopped meanwhile; at the next start)--> queued,
//             or accepted when a report has come (Kannel had it)
//   queued --(due, but its validity, counted from its submit, ran out)-->
//             expired
//   queued --(an operator cancels it on the console)--> cancelled
//   queued --(an operator retries it on the console)--> queued, due now
//
// accepted, refused, expired and cancelled are final: such a message is
// never sent again. A message in sending cannot be cancelled: Kannel may
// already have it. Reports only change `report` and `report_ms`; a final
// report (1, 2 or 16) ends them, and a report for a refused, expired or
// cancelled message changes nothing.
//
// Each change also writes the message's history (store/History.h) in its
// transaction: a row per finished attempt, per report taken and per ending
// the gateway chose, and the running totals of the relayed messages by the
// state a query shows and of the queue, in all and in the minute of each
// message's submit (the console's chart and its counts of today). Every
// change is made inside a transaction, so a crash leaves each row in one of
// these states. The states' numbers are what is stored: a new
// state gets a new number, and no number ever changes its meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/Messages.h"

namespace gw {

namespace kannel {

// Kannel's delivery report kinds (dlr-mask bits and the %d of a dlr-url), as
// stored in the relay rows and the reports' history.
namespace report {
constexpr int kDelivered = 1;
constexpr int kUndeliverable = 2;
constexpr int kBuffered = 4;
constexpr int kSmscAccepted = 8;
constexpr int kSmscRejected = 16;
constexpr int kAll = 31;  // the dlr-mask every message asks for
}  // namespace report
// A kind after which no report changes the message any more (1, 2 or 16).
bool IsFinalReport(int kind);

// The per-message report token: random bytes, sent and stored as hex.
constexpr std::size_t kTokenBytes = 16;  // 128 bits
std::string NewToken();

// What came of one sendsms attempt; its number is what the attempts' history
// stores.
enum class Verdict { kAccepted, kRetry, kRefused };

struct Report {
  std::int64_t reference = 0;
  std::string token_hex;
  int kind = 0;
  std::int64_t time_s = 0;  // Kannel's %T, Unix time
};
// A report's time is taken when it lies from kReportSlackMs before the
// message was accepted to kReportSlackMs after now (the SMS centre's clock
// may be a little off ours); any other time, also one too large to be
// milliseconds, gives `now_ms`, the time the report came.
constexpr std::int64_t kReportSlackMs = 10 * 60 * 1000;
std::int64_t ReportTimeMs(std::int64_t time_s, std::int64_t accepted_ms, std::int64_t now_ms);

}  // namespace kannel

enum class RelayState {
  kQueued = 0,     // waits for its (next) attempt
  kSending = 1,    // an attempt was marked and may have reached Kannel
  kAccepted = 2,   // Kannel answered "Accepted" or "Queued": never sent again
  kRefused = 3,    // Kannel refused the request: never sent again
  kExpired = 4,    // not accepted by Kannel within its validity: never sent again
  kCancelled = 5,  // cancelled by an operator before Kannel accepted it: never sent again
};
const char* RelayStateName(RelayState s);
// A state after which neither an attempt nor a report changes anything
// (refused, expired, cancelled).
bool IsFinalState(RelayState s);
// What an operator's action may change: a retry only a message waiting for
// its next attempt, a cancel only one Kannel cannot have accepted yet. The
// store's actions and the console's buttons both ask these.
bool CanRetry(RelayState s);
bool CanCancel(RelayState s);
// Every state, in the order of their numbers.
constexpr RelayState kRelayStates[] = {RelayState::kQueued,   RelayState::kSending,
                                       RelayState::kAccepted, RelayState::kRefused,
                                       RelayState::kExpired,  RelayState::kCancelled};

struct RelayRow {
  std::int64_t reference = 0;
  std::string token_hex;
  RelayState state = RelayState::kQueued;
  int attempts = 0;
  std::int64_t next_ms = 0;
  std::string answer;
  int report = 0;              // latest delivery report kind, 0 for none
  std::int64_t report_ms = 0;  // its time
};

// Kannel accepted the message and no final report (1, 2 or 16) has come.
bool AwaitsReport(const RelayRow& row);

// The messages Kannel accepted that have had no final report by the time
// they should: submitted at or before a given time and still awaiting one.
// A query still shows them 傳送中 (nobody knows better).
struct OverdueReports {
  std::int64_t count = 0;
  std::int64_t oldest_submitted_ms = 0;  // of the oldest of them; 0 when none
};

// What a query shows for a relayed message, and when it was delivered.
State RelayQueryState(const RelayRow& row);
// `list`'s line for a relayed message: the state from the relay and the
// report, then " relay=STATE attempts=N report=K answer=TEXT" before the text.
std::string RelayListLine(const Message& m, const RelayRow& row);

// A message due to be sent, with what it takes to send it.
struct DueMessage {
  RelayRow row;
  std::int64_t submitted_ms = 0;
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

// Several gateways on one store: each names the rows it claims by this
// process's name (host name, process id and a random part, made once), and
// a claim holds this long unless its gateway renews it.
const std::string& ThisGatewayId();
constexpr int kDefaultRelayLeaseSeconds = 30;

// One connection's use of the relay table.
class RelayStore {
 public:
  virtual ~RelayStore() = default;

  // Inside the caller's transaction: queues a just-inserted message with a
  // new random token.
  virtual bool Enqueue(std::int64_t reference, std::int64_t now_ms) = 0;
  enum class Found { kYes, kNo, kError };
  virtual Found Lookup(std::int64_t reference, RelayRow& out) = 0;

  // At start: attempts that were under way when the gateway stopped go again
  // (they may have reached Kannel: the one duplicate allowed). Their count.
  virtual std::optional<int> RequeueUnfinished() = 0;
  // Messages still queued this long after their submit are given up
  // (kExpired) when they next come due; 0 (the default): never.
  virtual void SetValidity(std::int64_t validity_ms) = 0;
  // On a store several gateways may share: the name this connection's
  // claims carry (ThisGatewayId() until set) and how long a claim holds
  // unrenewed (kDefaultRelayLeaseSeconds until set). A store of one gateway
  // keeps no claims and ignores them.
  virtual void SetClaims(const std::string& /*gateway*/, std::int64_t /*lease_ms*/) {}
  // On such a store other gateways leave work that no commit of this one
  // announces (the queue of one that stopped, claims whose lease ran out):
  // how often the relay looks again when nothing else wakes it. Nothing for
  // a store of one gateway.
  virtual std::optional<std::int64_t> LookAgainMs() const { return std::nullopt; }
  // One durable transaction per turn of the relay: the results of finished
  // attempts are recorded (on a shared store only those of rows still this
  // gateway's claim), the claims' leases renewed, queued messages past their validity expire (their
  // references added to `expired`, when given), then up to `limit` due
  // messages are marked kSending with one more attempt, before any of them
  // is sent. One commit (one fsync) for all keeps the relay up with Kannel.
  virtual bool Turn(const std::vector<AttemptResult>& results, std::int64_t now_ms, int limit,
                    std::vector<DueMessage>& due, std::vector<std::int64_t>* expired = nullptr) = 0;
  // When the next queued message is due, if any.
  virtual std::optional<std::int64_t> NextDueMs() = 0;
  // Messages queued or sending (a running total); nothing on a read error.
  virtual std::optional<std::int64_t> Waiting() = 0;
  // The messages submitted at or before `submitted_before_ms` still awaiting
  // their final report, counted from what only they fill (it costs what they
  // number, not what the store holds); nothing on a read error.
  virtual std::optional<OverdueReports> Overdue(std::int64_t submitted_before_ms) = 0;
  // Keeps the overdue figure where the console reads it (history::counter::
  // kReportsOverdue and kReportsOverdueSinceMs), in a transaction of its own.
  virtual bool ShowOverdue(std::int64_t count, std::int64_t since_ms) = 0;
  // A delivery report: taken only when reference and token match; a report
  // after a final one changes nothing.
  virtual ReportOutcome ApplyReport(const kannel::Report& r, std::int64_t now_ms) = 0;
  // Several reports in one transaction (one commit for all); on a failed
  // commit every outcome is kError.
  virtual std::vector<ReportOutcome> ApplyReports(const std::vector<kannel::Report>& reports,
                                                  std::int64_t now_ms) = 0;

  virtual std::string LastError() const = 0;
};

}  // namespace gw
