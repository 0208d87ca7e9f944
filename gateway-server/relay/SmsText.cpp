#include "relay/SmsText.h"

#include "common/Cp950.h"

namespace gw::sms {
namespace {

// GSM 03.38 default alphabet (the basic set; 0x1B, the escape, left out).
constexpr std::u32string_view kBasic =
    U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    U"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// The extension set: escape plus one septet each.
constexpr std::u32string_view kExtension = U"\f^{}\\[~]|€";

// UTF-8 to code points; the input comes from iconv, so it is well formed.
std::u32string Decode(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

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

}  // namespace gw::sms
