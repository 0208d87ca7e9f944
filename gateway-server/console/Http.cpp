/*
 * Decodes URL-encoded text for the console. ParseForm cuts at '&' and at the first '=' before
 * UrlDecode runs, so an escaped separator stays inside its key or value; one bad escape fails the
 * whole call.
 */
#include "console/Http.h"

namespace gw::console {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool UrlDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      // A '%' with fewer than two characters after it counts as bad too, as in "a%4".
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

bool ParseForm(std::string_view text, std::map<std::string, std::string>& out) {
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key, value;
    if (!UrlDecode(part.substr(0, eq), key)) return false;
    if (eq != std::string_view::npos && !UrlDecode(part.substr(eq + 1), value)) return false;
    // A repeated key keeps its last value, and a part without '=' gets an empty one; `out` is not
    // cleared first, so earlier entries stay.
    out[key] = value;
  }
  return true;
}

}  // namespace gw::console
