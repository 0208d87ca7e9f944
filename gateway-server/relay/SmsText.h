// The stored CP950 text as it goes to Kannel: UTF-8, the coding Kannel is
// asked for (GSM 7-bit when every character has a GSM form, else UCS-2) and
// how many SMS parts it takes. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw::sms {

// Kannel's sendsms `coding` values.
constexpr int kCoding7Bit = 0;
constexpr int kCodingUcs2 = 2;

// Sizes of one SMS: a single message, and one part of a concatenated message
// (the concatenation header takes 6 octets: 7 septets or 3 UCS-2 units).
constexpr int kGsmSingleSeptets = 160;
constexpr int kGsmPartSeptets = 153;
constexpr int kUcs2SingleUnits = 70;
constexpr int kUcs2PartUnits = 67;

// The most parts a message of the dialog (160 CP950 bytes) can need. UCS-2:
// every CP950 byte can be one character (160 ASCII bytes with one character
// outside GSM, such as '`'), 160 units -> 3 parts. GSM: every byte can be an
// extension character ('{', '~'...) that takes two septets, 320 septets -> 3
// parts. Kannel's sendsms-user needs max-messages at least this.
constexpr int kMaxParts = 3;

struct Outgoing {
  std::string utf8;
  int coding = kCoding7Bit;
  int parts = 1;
};

// Septets of one character in GSM 7-bit: 1 for the basic set, 2 for the
// extension set, 0 when it has no GSM form.
int GsmSeptets(char32_t c);
// How `cp950` goes out; a byte that starts no CP950 character becomes U+FFFD.
Outgoing ForSms(std::string_view cp950);

// Kannel's %c of a message a phone sent.
constexpr int kCoding8Bit = 1;

// The text, in UTF-8, of a message a phone sent, from its bytes as Kannel
// hands them over (%b) and what Kannel says they are (%c, %C):
//   coding 0: in the charset named; Kannel decodes the SMS centre's GSM
//     septets itself and names UTF-8. "GSM" (or none): one septet a byte,
//     0x1B escaping the extension table (an unknown escape gives the basic
//     character, as phones show it).
//   coding 1: 8-bit data, each byte as ISO-8859-1.
//   coding 2: UTF-16BE (UCS-2), surrogate pairs joined, a lone surrogate
//     as U+FFFD.
// Nothing when the bytes are not of that form: ill-formed UTF-8, a septet
// above 0x7F, an odd number of UCS-2 bytes, another coding or charset.
std::optional<std::string> DecodeIncoming(std::string_view bytes, int coding,
                                          std::string_view charset);

}  // namespace gw::sms
