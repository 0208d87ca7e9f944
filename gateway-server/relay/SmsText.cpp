/*
 * Turns stored CP950 text into UTF-8 for sending, and the bytes of received messages into UTF-8.
 * On the way out, ForSms converts, decodes the result to code points and asks GsmSeptets about
 * them, which settles both the coding and the part count. On the way in, DecodeIncoming picks a
 * decoder by coding number; the GSM, 8-bit and UTF-16 routes write through AppendUtf8. Both
 * directions share the two character tables, so an edit to a table changes sending and receiving
 * together.
 */
#include "relay/SmsText.h"

#include <algorithm>
#include <cctype>

#include "common/Cp950.h"
#include "common/Utf8.h"

namespace gw::sms {
namespace {

// GSM 03.38 default alphabet (the basic set; 0x1B, the escape, left out).
constexpr std::u32string_view kBasic =
    U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    U"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// The extension set: escape plus one septet each.
constexpr std::u32string_view kExtension = U"\f^{}\\[~]|€";
// The septet after the escape of each character of kExtension, in its order.
constexpr unsigned char kExtensionSeptets[] = {0x0A, 0x14, 0x28, 0x29, 0x2F,
                                               0x3C, 0x3D, 0x3E, 0x40, 0x65};
// The two tables are matched by position, so an entry added to one needs its partner at the same
// place in the other. This catches a differing length, not a wrong order.
static_assert(std::size(kExtensionSeptets) == kExtension.size());
constexpr unsigned char kEscape = 0x1B;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A septet of the basic set (not the escape) as its character.
char32_t Basic(unsigned char septet) { return kBasic[septet < kEscape ? septet : septet - 1u]; }

std::optional<std::string> FromGsm(std::string_view septets) {
  std::string out;
  for (std::size_t i = 0; i < septets.size(); ++i) {
    auto b = static_cast<unsigned char>(septets[i]);
    if (b > 0x7F) return std::nullopt;
    if (b != kEscape) {
      AppendUtf8(out, Basic(b));
      continue;
    }
    if (++i == septets.size()) break;  // an escape at the end stands for nothing
    auto e = static_cast<unsigned char>(septets[i]);
    if (e > 0x7F) return std::nullopt;
    const auto* at = std::find(std::begin(kExtensionSeptets), std::end(kExtensionSeptets), e);
    if (at != std::end(kExtensionSeptets)) {
      AppendUtf8(out, kExtension[static_cast<std::size_t>(at - std::begin(kExtensionSeptets))]);
    } else if (e != kEscape) {
      // Basic has no slot for the escape: 0x1B would index kBasic[0x1A] and print Ξ, so a doubled
      // escape gives nothing. The bytes 1B 1B 65 come out as "e", because the second escape is
      // already consumed.
      AppendUtf8(out, Basic(e));
    }
  }
  return out;
}

std::optional<std::string> FromUtf16(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    return (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 2 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i skips the low half, which would otherwise come out as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// UTF-8 to code points; the input comes from iconv, so it is well formed.
std::u32string Decode(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // bytes to follow. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Rounds up once the text no longer fits a single message: 160 septets are 1 part, 161 are (161 +
// 152) / 153 = 2. Empty text counts as 1 part.
int Parts(int size, int single, int part) { return size <= single ? 1 : (size + part - 1) / part; }

}  // namespace

int GsmSeptets(char32_t c) {
  if (kBasic.find(c) != std::u32string_view::npos) return 1;
  if (kExtension.find(c) != std::u32string_view::npos) return 2;
  return 0;
}

Outgoing ForSms(std::string_view cp950) {
  Outgoing out;
  out.utf8 = cp950::ToUtf8(cp950);
  std::u32string chars = Decode(out.utf8);
  int septets = 0;
  for (char32_t c : chars) {
    // One character without a GSM form moves the whole message to UCS-2, so the septets summed so
    // far are dropped and the full text is counted again in units.
    int n = GsmSeptets(c);
    if (n == 0) {
      // CP950 maps into the Basic Multilingual Plane: one UCS-2 unit each.
      out.coding = kCodingUcs2;
      out.parts = Parts(static_cast<int>(chars.size()), kUcs2SingleUnits, kUcs2PartUnits);
      return out;
    }
    septets += n;
  }
  out.parts = Parts(septets, kGsmSingleSeptets, kGsmPartSeptets);
  return out;
}

std::optional<std::string> DecodeIncoming(std::string_view bytes, int coding,
                                          std::string_view charset) {
  switch (coding) {
    case kCoding7Bit:
      if (SameName(charset, "UTF-8")) {
        if (!IsUtf8(bytes)) return std::nullopt;
        return std::string(bytes);
      }
      if (charset.empty() || SameName(charset, "GSM")) return FromGsm(bytes);
      return std::nullopt;
    case kCoding8Bit: {
      std::string out;
      // The cast matters where char is signed: byte 0xE9 must reach AppendUtf8 as U+00E9 (written
      // C3 A9), not as a sign-extended value.
      for (char b : bytes) AppendUtf8(out, static_cast<unsigned char>(b));
      return out;
    }
    case kCodingUcs2: return FromUtf16(bytes);
    default: return std::nullopt;
  }
}

}  // namespace gw::sms
