// What becomes of a stored message, and how it is shown to people: the
// outbox line printed for each accepted message and the lines of `list`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Clock.h"
#include "common/Cp950.h"
#include "store/Store.h"

namespace gw {

enum class State { kInTransit, kDelivered, kUndeliverable };
// A message is in transit until its due time, then delivered or, for an
// undeliverable number, given up.
State StateAt(const Message& m, std::int64_t now_ms);
// The reply to a query that found its message in `state`; a delivered one
// carries its delivery time.
std::string StateReply(State state, std::int64_t delivered_ms);

// "TIME ACCOUNT NUMBER REFERENCE TEXT", UTF-8.
std::string OutboxLine(const Message& m);
// "REFERENCE TIME ACCOUNT NUMBER STATE | TEXT", UTF-8, the times as
// ShownTime gives them.
std::string ListLine(const Message& m, std::int64_t now_ms);
// The same with the state given (the relay mode's).
std::string ListLine(const Message& m, State shown, std::int64_t delivered_ms);

}  // namespace gw
