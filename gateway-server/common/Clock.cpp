/*
 * Turns Unix milliseconds into local time text and back by the C library's time zone rules.
 * ParseLocalTime checks the shape of the text first, which lets it cut fields at fixed offsets,
 * and leaves the zone to mktime. Formatting drops the milliseconds.
 */
#include "common/Clock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace gw {
namespace {

// True when `text` has the shape of `pattern`, where 'd' stands for a digit
// and 'T' for a blank or a 'T'.
bool Shaped(const std::string& text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char p = pattern[i], c = text[i];
    bool ok = p == 'd' ? (c >= '0' && c <= '9') : p == 'T' ? (c == ' ' || c == 'T') : c == p;
    if (!ok) return false;
  }
  return true;
}

std::string Formatted(std::int64_t unix_ms, const char* format) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  // Both formats need at most 19 characters for a four-digit year; strftime returns 0 when the
  // text does not fit, which would give an empty string.
  std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Stamp(std::int64_t unix_ms) { return Formatted(unix_ms, "%Y%m%d.%H%M%S"); }

std::string ShownTime(std::int64_t unix_ms) { return Formatted(unix_ms, "%Y-%m-%d %H:%M:%S"); }

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" (also with a 'T'), local time.
std::optional<std::int64_t> ParseLocalTime(const std::string& text) {
  if (!Shaped(text, "dddd-dd-dd") && !Shaped(text, "dddd-dd-ddTdd:dd") &&
      !Shaped(text, "dddd-dd-ddTdd:dd:dd")) {
    return std::nullopt;
  }
  // A field past the end reads as 0, so a date alone means midnight and "HH:MM" means second 0.
  auto field = [&text](std::size_t at, std::size_t n) {
    return at + n <= text.size() ? std::atoi(text.substr(at, n).c_str()) : 0;
  };
  int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out for itself whether summer time applies.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime rolls an impossible day into the next month instead of failing: 30 February 2025 comes
  // back as 2 March, so a changed day shows that the date does not exist.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day) return std::nullopt;  // 2025-02-30
  return static_cast<std::int64_t>(t) * 1000;
}

}  // namespace gw
