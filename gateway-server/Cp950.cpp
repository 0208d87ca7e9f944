#include "Cp950.h"

#include <cerrno>
#include <iconv.h>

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

}  // namespace

bool IsValid(std::string_view bytes) {
  Converter c("UTF-8", "CP950");
  std::string ignored;
  std::size_t consumed = 0;
  return c.ok() && c.Convert(bytes, ignored, consumed);
}

std::optional<std::string> FromUtf8(std::string_view utf8) {
  Converter c("CP950", "UTF-8");
  std::string out;
  std::size_t consumed = 0;
  if (!c.ok() || !c.Convert(utf8, out, consumed)) return std::nullopt;
  return out;
}

std::string ToUtf8(std::string_view bytes) {
  Converter c("UTF-8", "CP950");
  std::string out;
  if (!c.ok()) return out;
  while (!bytes.empty()) {
    std::size_t consumed = 0;
    if (c.Convert(bytes, out, consumed)) break;
    out += kReplacement;
    bytes.remove_prefix(consumed + 1);
  }
  return out;
}

}  // namespace cp950
