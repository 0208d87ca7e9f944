/*
 * Derives a message's state from its due time and words states and messages for query replies, the
 * outbox and lists. The shorter ListLine gets its state from StateAt; a caller that knows the
 * state otherwise, as the relay does, passes it with the delivery time to the longer one.
 */
#include "store/Messages.h"

#include "common/Cp950.h"
#include "common/Protocol.h"
#include "common/Request.h"

namespace gw {

State StateAt(const Message& m, std::int64_t now_ms) {
  // The due time itself already counts as past.
  if (now_ms < m.due_ms) return State::kInTransit;
  return m.undeliverable ? State::kUndeliverable : State::kDelivered;
}

std::string StateReply(State state, std::int64_t delivered_ms) {
  switch (state) {
    case State::kInTransit: return MakeReply(status::kInTransit, ReplyText(text::kInTransit));
    case State::kUndeliverable:
      return MakeReply(status::kUndeliverable, ReplyText(text::kUndeliverable));
    case State::kDelivered: break;
  }
  // Only a delivered state uses delivered_ms, so callers may pass any value for the others.
  return MakeReply(status::kOk, ReplyText(text::kDelivered) + Stamp(delivered_ms));
}

std::string OutboxLine(const Message& m) {
  return Stamp(m.submitted_ms) + " " + OneLineUtf8(m.account) + " " + m.number + " " +
         std::to_string(m.reference) + " " + OneLineUtf8(m.text);
}

std::string ListLine(const Message& m, std::int64_t now_ms) {
  // Outside the relay the due time doubles as the delivery time.
  return ListLine(m, StateAt(m, now_ms), m.due_ms);
}

std::string ListLine(const Message& m, State shown, std::int64_t delivered_ms) {
  std::string state;
  switch (shown) {
    case State::kInTransit: state = std::string(text::kInTransit); break;
    case State::kUndeliverable: state = std::string(text::kUndeliverable); break;
    case State::kDelivered: state = std::string(text::kDelivered) + ShownTime(delivered_ms); break;
  }
  // Times as --since takes them back.
  return std::to_string(m.reference) + " " + ShownTime(m.submitted_ms) + " " +
         OneLineUtf8(m.account) + " " + m.number + " " + state + " | " + OneLineUtf8(m.text);
}

}  // namespace gw
