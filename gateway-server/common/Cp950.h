// CP950 (Big5) checks and conversions over glibc iconv, with the
// user-defined areas mapped to the Private Use Area as Windows maps them. The wire and the
// accounts speak CP950; the terminal, the outbox and `list` speak UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cp950 {

// True when every byte of `bytes` belongs to a valid CP950 character.
bool IsValid(std::string_view bytes);
// UTF-8 to CP950; nothing when the input is not UTF-8 or a character has no
// CP950 form.
std::optional<std::string> FromUtf8(std::string_view utf8);
// CP950 to UTF-8; each byte that starts no valid character becomes U+FFFD.
std::string ToUtf8(std::string_view bytes);

}  // namespace cp950

namespace gw {

// CP950 text in UTF-8 on one line: control characters shown as \n, \t, \xNN,
// so that a client's bytes cannot forge or break a log line.
std::string OneLineUtf8(std::string_view cp950);
// Whether `text` is made of whole UTF-8 sequences (by their byte patterns):
// what the console and an operator's password take.
bool IsUtf8(std::string_view text);

}  // namespace gw
