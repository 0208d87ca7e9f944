/*
 * Derives a message's state from the clock and formats messages as single lines of UTF-8. Both
 * line formats pass account and text through OneLineUtf8, so a line break inside a message cannot
 * split its line.
 */
#include "Messages.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "Cp950.h"
#include "Protocol.h"

namespace gw {

State StateAt(const Message& m, std::int64_t now_ms) {
  // The due time itself counts as over: with due_ms 5000, 4999 is in transit and 5000 is not.
  if (now_ms < m.due_ms) return State::kInTransit;
  return m.undeliverable ? State::kUndeliverable : State::kDelivered;
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Stamp(std::int64_t unix_ms) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  // The reentrant form, since login workers stamp their log lines from several threads.
  localtime_r(&t, &local);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y%m%d.%H%M%S", &local);
  return std::string(text, n);
}

std::string OneLineUtf8(std::string_view cp950) {
  std::string shown;
  for (char c : cp950::ToUtf8(cp950)) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters below.
    auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
      // Doubled, so that a typed backslash and n differ from a real line end.
      shown += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string OutboxLine(const Message& m) {
  return Stamp(m.submitted_ms) + " " + OneLineUtf8(m.account) + " " + m.number + " " +
         std::to_string(m.reference) + " " + OneLineUtf8(m.text);
}

std::string ListLine(const Message& m, std::int64_t now_ms) {
  return ListLine(m, StateAt(m, now_ms), m.due_ms);
}

// The delivery time is used for kDelivered alone; other states ignore it.
std::string ListLine(const Message& m, State shown, std::int64_t delivered_ms) {
  std::string state;
  switch (shown) {
    case State::kInTransit: state = std::string(text::kInTransit); break;
    case State::kUndeliverable: state = std::string(text::kUndeliverable); break;
    case State::kDelivered: state = std::string(text::kDelivered) + Stamp(delivered_ms); break;
  }
  return std::to_string(m.reference) + " " + Stamp(m.submitted_ms) + " " + OneLineUtf8(m.account) +
         " " + m.number + " " + state + " | " + OneLineUtf8(m.text);
}

}  // namespace gw
