// Wall-clock time as the gateway stores and shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gw {

// Milliseconds since the Unix epoch.
std::int64_t NowMs();
// Local time in the log timestamp form "%Y%m%d.%H%M%S".
std::string Stamp(std::int64_t unix_ms);
// Local time as people read it and ParseLocalTime takes it back:
// "YYYY-MM-DD HH:MM:SS".
std::string ShownTime(std::int64_t unix_ms);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" (also with a 'T', as a web form's
// datetime-local field sends it), local time, in Unix ms; nothing for any
// other text or a day that does not exist.
std::optional<std::int64_t> ParseLocalTime(const std::string& text);

}  // namespace gw
