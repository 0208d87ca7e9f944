#include "common/Cp950.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

#include "cp950_user_defined.h"

namespace cp950 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::size_t kChunk = 256;

// One iconv conversion descriptor, closed on scope exit.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`, appending to `out`. On an invalid or incomplete
  // sequence stops there and returns false; `consumed` tells how far it got.
  bool Convert(std::string_view in, std::string& out, std::size_t& consumed) {
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buffer[kChunk];
    bool fine = true;
    while (left > 0) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      std::size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        fine = false;
        break;
      }
    }
    consumed = in.size() - left;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return fine;
  }

 private:
  iconv_t cd_;
};

// The Private Use Area unit `utf8` starts with (three bytes), or 0.
char16_t LeadingPrivateUnit(std::string_view utf8) {
  if (utf8.size() < 3) return 0;
  auto b0 = static_cast<unsigned char>(utf8[0]), b1 = static_cast<unsigned char>(utf8[1]),
       b2 = static_cast<unsigned char>(utf8[2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  auto unit = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
  return unit >= 0xE000 && unit <= 0xF8FF ? unit : 0;
}

void AppendUtf8(char16_t unit, std::string& out) {
  out += static_cast<char>(0xE0 | (unit >> 12));
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

// CP950 to UTF-8 as on Windows: what iconv takes, and the user-defined codes
// it stops on as their Private Use Area characters. False at the first bytes
// that are neither; `consumed` tells how far it got.
bool Decode(Converter& c, std::string_view in, std::string& out, std::size_t& consumed) {
  consumed = 0;
  for (;;) {
    std::size_t n = 0;
    bool whole = c.Convert(in, out, n);
    consumed += n;
    if (whole) return true;
    in.remove_prefix(n);
    char16_t unit = in.size() >= 2
                        ? cp950_user_defined::UserDefinedUnit(static_cast<unsigned char>(in[0]),
                                                              static_cast<unsigned char>(in[1]))
                        : 0;
    if (!unit) return false;
    AppendUtf8(unit, out);
    in.remove_prefix(2);
    consumed += 2;
  }
}

}  // namespace

bool IsValid(std::string_view bytes) {
  Converter c("UTF-8", "CP950");
  std::string ignored;
  std::size_t consumed = 0;
  return c.ok() && Decode(c, bytes, ignored, consumed);
}

std::optional<std::string> FromUtf8(std::string_view utf8) {
  Converter c("CP950", "UTF-8");
  if (!c.ok()) return std::nullopt;
  std::string out;
  for (;;) {
    std::size_t consumed = 0;
    if (c.Convert(utf8, out, consumed)) return out;
    utf8.remove_prefix(consumed);
    char code[2];
    if (!cp950_user_defined::UserDefinedCode(LeadingPrivateUnit(utf8), code)) return std::nullopt;
    out.append(code, 2);
    utf8.remove_prefix(3);
  }
}

std::string ToUtf8(std::string_view bytes) {
  Converter c("UTF-8", "CP950");
  std::string out;
  if (!c.ok()) return out;
  while (!bytes.empty()) {
    std::size_t consumed = 0;
    if (Decode(c, bytes, out, consumed)) break;
    out += kReplacement;
    bytes.remove_prefix(consumed + 1);
  }
  return out;
}

}  // namespace cp950

namespace gw {

std::string OneLineUtf8(std::string_view cp950) {
  std::string shown;
  for (char c : cp950::ToUtf8(cp950)) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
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

}  // namespace gw
