// UTF-8 as the console and the logs show bytes from elsewhere (Kannel's
// answers): every text handed on is valid UTF-8, and a text cut to a bound
// is cut between two characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gw {

// Well-formed UTF-8 (no overlong form, surrogate or code point past U+10FFFF).
bool IsUtf8(std::string_view text);
// `bytes` with each ill-formed sequence replaced by U+FFFD (one for each
// maximal part of a sequence, as browsers decode).
std::string ValidUtf8(std::string_view bytes);
// The longest start of valid UTF-8 `text` of at most `max_bytes` that ends
// at a character's end.
std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes);

}  // namespace gw
