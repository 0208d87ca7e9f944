/*
 * Holds the rules of relayed messages: which reports and states are final, what a query shows,
 * what an operator may do, and how the row is listed. RelayQueryState joins the row's own state
 * with Kannel's report, and RelayListLine builds on it. These rules work on the values given and
 * change no row; NewToken and ThisGatewayId draw on libsodium's random bytes.
 */
#include "store/RelayStore.h"

#include <sodium.h>
#include <unistd.h>

#include <climits>

namespace gw {
namespace kannel {

bool IsFinalReport(int kind) {
  // Other kinds, such as buffered or accepted by the SMSC, are steps on the way, and a later
  // report may still settle the message.
  return kind == report::kDelivered || kind == report::kUndeliverable ||
         kind == report::kSmscRejected;
}

std::int64_t ReportTimeMs(std::int64_t time_s, std::int64_t accepted_ms, std::int64_t now_ms) {
  // Compared in seconds, so that no time given multiplies past the range.
  std::int64_t earliest_s = (accepted_ms - kReportSlackMs) / 1000;
  std::int64_t latest_s = (now_ms + kReportSlackMs) / 1000;
  // A time outside the window from acceptance to now, widened by the slack on both sides, is
  // replaced by now_ms.
  return time_s >= earliest_s && time_s <= latest_s ? time_s * 1000 : now_ms;
}

std::string NewToken() {
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * kTokenBytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  // The text is twice kTokenBytes hex digits; the buffer's extra byte holds the terminator.
  return hex;
}

}  // namespace kannel

const std::string& ThisGatewayId() {
  // Built on the first call and kept, so the id stays the same for the life of the process.
  static const std::string id = [] {
    char host[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer and the byte held back keep the name terminated even when it is cut short.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // Two processes of one pid (a restart in a container) still differ.
    unsigned char random[4];
    randombytes_buf(random, sizeof random);
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return std::string(*host ? host : "gateway") + ":" + std::to_string(getpid()) + ":" + hex;
  }();
  return id;
}

const char* RelayStateName(RelayState s) {
  switch (s) {
    case RelayState::kQueued: return "queued";
    case RelayState::kSending: return "sending";
    case RelayState::kAccepted: return "accepted";
    case RelayState::kRefused: return "refused";
    case RelayState::kExpired: return "expired";
    case RelayState::kCancelled: return "cancelled";
  }
  return "?";
}

bool IsFinalState(RelayState s) {
  // kAccepted is not among them: sending is over, but the report still decides the outcome.
  return s == RelayState::kRefused || s == RelayState::kExpired || s == RelayState::kCancelled;
}

bool CanRetry(RelayState s) { return s == RelayState::kQueued; }

// Once an attempt is marked (sending) Kannel may have the message already.
bool CanCancel(RelayState s) { return s == RelayState::kQueued; }

State RelayQueryState(const RelayRow& row) {
  // The gateway's own ending or a refusal comes before any report: a cancelled row shows
  // undeliverable whatever its report says.
  if (IsFinalState(row.state)) return State::kUndeliverable;
  if (row.report == kannel::report::kDelivered) return State::kDelivered;
  if (row.report == kannel::report::kUndeliverable || row.report == kannel::report::kSmscRejected) {
    return State::kUndeliverable;
  }
  return State::kInTransit;
}

bool AwaitsReport(const RelayRow& row) {
  return row.state == RelayState::kAccepted && !kannel::IsFinalReport(row.report);
}

std::string RelayListLine(const Message& m, const RelayRow& row) {
  std::string line = ListLine(m, RelayQueryState(row), row.report_ms);
  std::string relay = std::string(" relay=") + RelayStateName(row.state) +
                      " attempts=" + std::to_string(row.attempts) +
                      " report=" + std::to_string(row.report) +
                      " answer=" + (row.answer.empty() ? "-" : row.answer);
  // Goes in before the first " | ", which ListLine puts ahead of the text, so the same characters
  // inside the text are not matched.
  line.insert(line.find(" | "), relay);
  return line;
}

}  // namespace gw
