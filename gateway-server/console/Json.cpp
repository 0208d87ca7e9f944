/*
 * Appends JSON to one string, with two flags instead of a stack of open brackets. Keys, values and
 * opening brackets pass through Separate, which writes the comma that is due. The caller must
 * open, key and close in a valid order, as nothing here checks it.
 */
#include "console/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/Utf8.h"

namespace gw::console {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : ValidUtf8(text)) {
    // Compared unsigned, so that UTF-8 bytes of 0x80 and up do not turn negative and land among
    // the control characters.
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void Json::Separate() {
  // In {"a":1,"b":2} this branch keeps the comma away from 1 and 2, `first_` keeps it away from
  // "a", and "b" gets one.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) text_ += ',';
  first_ = false;
}

Json& Json::Open(char bracket) {
  Separate();
  text_ += bracket;
  first_ = true;
  return *this;
}

Json& Json::Close(char bracket) {
  text_ += bracket;
  // The parent now holds at least this child, so its next member needs a comma, even when the
  // child was empty.
  first_ = false;
  return *this;
}

Json& Json::Key(std::string_view key) {
  Separate();
  text_ += Quoted(key);
  text_ += ':';
  after_key_ = true;
  return *this;
}

Json& Json::String(std::string_view value) {
  Separate();
  text_ += Quoted(value);
  return *this;
}

Json& Json::Number(std::int64_t value) {
  Separate();
  text_ += std::to_string(value);
  return *this;
}

Json& Json::Real(double value) {
  // Tested before Separate, since Null calls it itself; a second call would write a stray comma.
  if (!std::isfinite(value)) return Null();
  Separate();
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  text_.append(text, ec == std::errc() ? end : text);
  return *this;
}

Json& Json::Bool(bool value) {
  Separate();
  text_ += value ? "true" : "false";
  return *this;
}

Json& Json::Raw(std::string_view json) {
  Separate();
  text_ += json;
  return *this;
}

Json& Json::Null() {
  Separate();
  text_ += "null";
  return *this;
}

}  // namespace gw::console
