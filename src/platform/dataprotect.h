// Per-user data protection: seals bytes so that only the same user on the
// same machine can open them again. The sealed form is one word of printable
// ASCII with no whitespace.
#pragma once

#include <string>
#include <string_view>

// FALSE (and *word untouched) when no usable per-user key can be had.
bool ProtectData(std::string_view plain, std::string* word);
// FALSE (and *plain untouched) when the word does not decode or does not open
// for this user.
bool UnprotectData(std::string_view word, std::string* plain);

// Overwrites every byte the string holds (its whole capacity) with zeros in a
// way the compiler keeps, then empties it. For copies of secrets.
void MemZero(std::string* bytes);
