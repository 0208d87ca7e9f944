// Win32 code-page conversion over glibc iconv. CP_ACP is CP950 (Big5), as on
// a Traditional Chinese Windows. Bad input never fails a conversion: an
// invalid multibyte sequence decodes to U+FFFD and a character with no form in
// the target code page encodes as the default character ('?'), as Windows does
// with flags 0.
//
// glibc's CP950 lacks the user-defined areas (lead bytes 0x81-0xA0 and
// 0xFA-0xFE) that Windows maps to and from the Private Use Area; offices use
// them for rare characters in names. Those codes are converted here, by rule,
// wherever iconv stops on one.
#include "codepage.h"
#include "cp950_user_defined.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

constexpr unsigned int kCp950 = 950;
constexpr const char* kAnsiCharset = "CP950";
constexpr const char* kUtf8Charset = "UTF-8";
constexpr const char* kUtf16Charset =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacementChar = 0xFFFD;
constexpr char kDefaultChar = '?';
constexpr std::size_t kChunkBytes = 256;  // iconv output is drained in chunks

enum class Charset { kAnsi, kUtf8 };

// One iconv descriptor per direction, opened on first use and kept for the
// life of the process; a mutex serialises its (stateful) use.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  std::mutex& Mutex() { return m_mutex; }
  iconv_t Descriptor() { return m_cd; }

 private:
  iconv_t m_cd;
  std::mutex m_mutex;
};

Converter& ToUtf16(Charset from) {
  static Converter ansi(kUtf16Charset, kAnsiCharset);
  static Converter utf8(kUtf16Charset, kUtf8Charset);
  return from == Charset::kAnsi ? ansi : utf8;
}

Converter& FromUtf16(Charset to) {
  static Converter ansi(kAnsiCharset, kUtf16Charset);
  static Converter utf8(kUtf8Charset, kUtf16Charset);
  return to == Charset::kAnsi ? ansi : utf8;
}

using cp950_user_defined::IsBig5Trail;
using cp950_user_defined::UserDefinedCode;
using cp950_user_defined::UserDefinedUnit;

// How many input bytes one U+FFFD stands for at a sequence iconv rejected:
// a lead byte with a well-formed trail byte is one (unassigned) character;
// anything else is one bad byte, and the next byte is read afresh.
std::size_t BadSequenceLength(Charset from, const unsigned char* p, std::size_t left) {
  if (from == Charset::kAnsi && left >= 2 && IsDBCSLeadByte(p[0]) && IsBig5Trail(p[1])) return 2;
  return 1;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Runs iconv over [in, in+inBytes) appending to out; stops at the first byte
// it cannot take and returns how many input bytes it consumed. Sets *bad when
// it stopped on a bad or incomplete sequence.
template <typename Out>
std::size_t RunIconv(Converter& conv, const char* in, std::size_t inBytes, Out& out, bool* bad) {
  using Unit = typename Out::value_type;
  char* src = const_cast<char*>(in);
  std::size_t left = inBytes;
  *bad = false;
  char chunk[kChunkBytes];
  while (left > 0) {
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    std::size_t rc = iconv(conv.Descriptor(), &src, &left, &dst, &room);
    std::size_t produced = sizeof chunk - room;
    out.append(reinterpret_cast<const Unit*>(chunk), produced / sizeof(Unit));
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    *bad = true;  // EILSEQ or EINVAL (sequence cut short at the end)
    break;
  }
  return inBytes - left;
}

std::u16string Decode(Charset from, const char* bytes, std::size_t n) {
  std::u16string out;
  Converter& conv = ToUtf16(from);
  if (!conv.Ok()) return out;
  std::lock_guard<std::mutex> lock(conv.Mutex());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t pos = 0;
  while (pos < n) {
    iconv(conv.Descriptor(), nullptr, nullptr, nullptr, nullptr);
    bool bad = false;
    pos += RunIconv(conv, bytes + pos, n - pos, out, &bad);
    if (!bad) break;
    char16_t userDefined =
        from == Charset::kAnsi && n - pos >= 2 ? UserDefinedUnit(p[pos], p[pos + 1]) : 0;
    if (userDefined) {
      out.push_back(userDefined);
      pos += 2;
      continue;
    }
    out.push_back(kReplacementChar);
    pos += BadSequenceLength(from, p + pos, n - pos);
  }
  return out;
}

std::string Encode(Charset to, const char16_t* units, std::size_t n, const char* defaultChar,
                   bool* usedDefault) {
  std::string out;
  if (usedDefault) *usedDefault = false;
  Converter& conv = FromUtf16(to);
  if (!conv.Ok()) return out;
  std::lock_guard<std::mutex> lock(conv.Mutex());
  const char* bytes = reinterpret_cast<const char*>(units);
  std::size_t pos = 0;  // in UTF-16 units
  while (pos < n) {
    iconv(conv.Descriptor(), nullptr, nullptr, nullptr, nullptr);
    bool bad = false;
    pos += RunIconv(conv, bytes + pos * sizeof(char16_t), (n - pos) * sizeof(char16_t), out, &bad) /
           sizeof(char16_t);
    if (!bad) break;
    char code[2];
    if (to == Charset::kAnsi && UserDefinedCode(units[pos], code)) {
      out.append(code, 2);
      ++pos;
      continue;
    }
    // One default character per code point; a lone surrogate is one too.
    if (defaultChar && *defaultChar)
      out += defaultChar;
    else
      out.push_back(kDefaultChar);
    if (usedDefault) *usedDefault = true;
    bool pair = pos + 1 < n && IsHighSurrogate(units[pos]) && IsLowSurrogate(units[pos + 1]);
    pos += pair ? 2 : 1;
  }
  return out;
}

bool CharsetOf(unsigned int codePage, Charset* cs) {
  if (codePage == CP_ACP || codePage == kCp950) {
    *cs = Charset::kAnsi;
    return true;
  }
  if (codePage == CP_UTF8) {
    *cs = Charset::kUtf8;
    return true;
  }
  return false;
}

// Copies a result into the caller's buffer the Win32 way: a zero capacity
// asks for the length; a buffer too small fails with 0.
template <typename Unit>
int Deliver(const std::basic_string<Unit>& result, Unit* dst, int capacity) {
  if (result.size() > static_cast<std::size_t>(INT_MAX)) return 0;
  int needed = static_cast<int>(result.size());
  if (capacity == 0) return needed;
  if (!dst || capacity < needed) return 0;
  std::memcpy(dst, result.data(), result.size() * sizeof(Unit));
  return needed;
}

}  // namespace

int MultiByteToWideChar(unsigned int codePage, unsigned long /*flags*/, const char* lpMultiByteStr,
                        int cbMultiByte, WCHAR* lpWideCharStr, int cchWideChar) {
  Charset cs;
  if (!CharsetOf(codePage, &cs) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0)
    return 0;
  // -1: the text is NUL-terminated and the terminator is converted too.
  std::size_t n =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  return Deliver(Decode(cs, lpMultiByteStr, n), lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(unsigned int codePage, unsigned long /*flags*/, const WCHAR* lpWideCharStr,
                        int cchWideChar, char* lpMultiByteStr, int cbMultiByte,
                        const char* lpDefaultChar, int* lpUsedDefaultChar) {
  Charset cs;
  if (!CharsetOf(codePage, &cs) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0)
    return 0;
  std::size_t n = cchWideChar == -1 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                    : static_cast<std::size_t>(cchWideChar);
  bool used = false;
  std::string out = Encode(cs, lpWideCharStr, n, lpDefaultChar, &used);
  int rc = Deliver(out, lpMultiByteStr, cbMultiByte);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? 1 : 0;
  return rc;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::u16string wide = Decode(Charset::kAnsi, ansi.data(), ansi.size());
  return Encode(Charset::kUtf8, wide.data(), wide.size(), nullptr, nullptr);
}

std::string Utf8ToAnsi(std::string_view utf8, bool* lossy) {
  std::u16string wide = Decode(Charset::kUtf8, utf8.data(), utf8.size());
  bool used = false;
  std::string out = Encode(Charset::kAnsi, wide.data(), wide.size(), nullptr, &used);
  if (lossy) *lossy = used;
  return out;
}

int IsDBCSLeadByte(unsigned char testChar) { return testChar >= 0x81 && testChar <= 0xFE; }
