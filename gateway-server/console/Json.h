// A small JSON writer for the console's answers: objects and arrays built
// in order, strings escaped (UTF-8 passes as it is, other bytes become
// U+FFFD, so that every answer is valid UTF-8; control characters and the
// characters that could end a <script> are escaped).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gw::console {

class Json {
 public:
  Json& Open(char bracket);   // '{' or '['
  Json& Close(char bracket);  // '}' or ']'
  Json& Key(std::string_view key);
  Json& String(std::string_view value);
  Json& Number(std::int64_t value);
  // The shortest text that reads back as `value`; null when it is not finite.
  Json& Real(double value);
  Json& Bool(bool value);
  Json& Null();
  // A value that is JSON already.
  Json& Raw(std::string_view json);
  // Key and value at once.
  Json& Field(std::string_view key, std::string_view value) { return Key(key).String(value); }
  Json& Field(std::string_view key, const char* value) { return Key(key).String(value); }
  Json& Field(std::string_view key, std::int64_t value) { return Key(key).Number(value); }
  Json& Field(std::string_view key, int value) { return Key(key).Number(value); }
  Json& Field(std::string_view key, bool value) { return Key(key).Bool(value); }
  const std::string& text() const { return text_; }

 private:
  void Separate();
  std::string text_;
  bool first_ = true;  // nothing written yet in the open object or array
  bool after_key_ = false;
};

// `text` as a JSON string, quotes included.
std::string Quoted(std::string_view text);

}  // namespace gw::console
