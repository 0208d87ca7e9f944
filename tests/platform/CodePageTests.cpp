// The code-page shim against Python's cp950 codec, run at test time as an
// independent converter, plus the Win32 calling conventions and the handling
// of bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codepage.h"

namespace {

std::u16string Decode(const std::string& bytes) {
  WCHAR out[512];
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out, 512);
  return std::u16string(out, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string Encode(const std::u16string& wide, int* usedDefault = nullptr, const char* defaultChar = nullptr) {
  char out[1024];
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out, 1024,
                              defaultChar, usedDefault);
  return std::string(out, static_cast<std::size_t>(n > 0 ? n : 0));
}

bool IsTrail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// Codes 0xC6A1-0xC8FE: glibc maps them to private use U+F6B1 on, one after
// another, as the Windows table does; Python's cp950 maps some of them to
// kana, Cyrillic and symbols instead.
bool InPrivateUseRow(int code) { return code >= 0xC6A1 && code <= 0xC8FE; }
constexpr char16_t kPrivateUseStart = 0xF6B1;

// The user-defined areas (lead bytes 0x81-0xA0 and 0xFA-0xFE), which Python's
// cp950 lacks: mapped onto U+E000-U+F6B0 as Windows maps them, checked code by
// code against Windows' own conversion under Wine (scripts/test-win32.sh).
bool InUserDefinedArea(int code) {
  int lead = code >> 8;
  return (lead >= 0x81 && lead <= 0xA0) || (lead >= 0xFA && lead <= 0xFE);
}
constexpr char16_t kUserDefinedFirstUnit = 0xE000, kUserDefinedLastUnit = 0xF6B0;

// Characters that Python's encoder maps one way to a look-alike (best fit);
// with no form of their own in the code page they become '?' here.
const std::set<char16_t> kOneWayInPython = {0x00A2, 0x00A3, 0x00A5, 0x2022, 0x203E,
                                            0x223C, 0x2609, 0x2641, 0xFF64};

// What Python's cp950 makes of every double-byte code ("D code units") and of
// every BMP character ("E unit bytes"); '-' where it has no answer.
constexpr const char* kPythonTable = R"PY(
import sys
out = []
for lead in range(0x81, 0xFF):
    for trail in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
        b = bytes([lead, trail])
        try:
            u = ' '.join('%04X' % ord(c) for c in b.decode('cp950'))
        except UnicodeDecodeError:
            u = '-'
        out.append('D %02X%02X %s' % (lead, trail, u))
for c in range(0x10000):
    if 0xD800 <= c <= 0xDFFF:
        continue
    try:
        e = chr(c).encode('cp950').hex()
    except UnicodeEncodeError:
        e = '-'
    out.append('E %04X %s' % (c, e))
sys.stdout.write('\n'.join(out) + '\n')
)PY";

struct PythonTable {
  std::map<int, std::u16string> decoded;  // code -> units; absent: invalid
  std::map<int, std::string> encoded;     // unit -> bytes; absent: no form
  bool loaded = false;
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const PythonTable& Python() {
  static const PythonTable table = [] {
    PythonTable t;
    char path[] = "/tmp/cp950_table_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return t;
    FILE* script = fdopen(fd, "w");
    std::fputs(kPythonTable, script);
    std::fclose(script);
    std::string cmd = std::string("python3 ") + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
      char line[256];
      while (std::fgets(line, sizeof line, p)) {
        char kind;
        char key[8];
        char value[128];
        if (std::sscanf(line, "%c %7s %127[^\n]", &kind, key, value) != 3) continue;
        int k = static_cast<int>(std::strtol(key, nullptr, 16));
        std::string v = value;
        if (v == "-") continue;
        if (kind == 'D') {
          std::u16string units;
          for (std::size_t i = 0; i < v.size(); i += 5) units.push_back(static_cast<char16_t>(std::stoi(v.substr(i, 4), nullptr, 16)));
          t.decoded[k] = units;
        } else {
          t.encoded[k] = Unhex(v);
        }
      }
      t.loaded = pclose(p) == 0 && !t.decoded.empty();
    }
    std::remove(path);
    return t;
  }();
  return table;
}

#define REQUIRE_PYTHON() \
  if (!Python().loaded) GTEST_SKIP() << "python3 with the cp950 codec is not available"

TEST(CodePage, EveryDoubleByteCodeDecodesAsPythonDoesOutsideThePrivateUseCodes) {
  REQUIRE_PYTHON();
  int privateIndex = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (!IsTrail(trail)) continue;
      int code = lead << 8 | trail;
      std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string ours = Decode(bytes);
      if (InPrivateUseRow(code)) {
        EXPECT_EQ(ours, std::u16string(1, static_cast<char16_t>(kPrivateUseStart + privateIndex))) << std::hex << code;
        ++privateIndex;
        continue;
      }
      if (InUserDefinedArea(code)) continue;
      auto it = Python().decoded.find(code);
      std::u16string expected = it == Python().decoded.end() ? u"\uFFFD" : it->second;
      EXPECT_EQ(ours, expected) << std::hex << code;
    }
  }
}

TEST(CodePage, EveryBmpCharacterEncodesAsPythonDoesButForKnownDifferences) {
  REQUIRE_PYTHON();
  for (int c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char16_t unit = static_cast<char16_t>(c);
    int used = -1;
    std::string ours = Encode(std::u16string(1, unit), &used);
    auto it = Python().encoded.find(c);
    std::string expected = it == Python().encoded.end() ? "?" : it->second;
    bool pythonInPrivateRow = expected.size() == 2 &&
        InPrivateUseRow((static_cast<unsigned char>(expected[0]) << 8) | static_cast<unsigned char>(expected[1]));
    if (kOneWayInPython.count(unit) || pythonInPrivateRow) expected = "?";
    if (c >= kPrivateUseStart && c < kPrivateUseStart + 408) continue;  // checked by the round trip
    if (c >= kUserDefinedFirstUnit && c <= kUserDefinedLastUnit) continue;  // likewise
    if (c == 0x80) expected = "\x80";  // the single byte 0x80 stands for U+0080
    EXPECT_EQ(ours, expected) << std::hex << c;
    EXPECT_EQ(used, expected == "?" && c != '?' ? 1 : 0) << std::hex << c;
  }
}

// Text valid in the code page comes back unchanged after the round trip,
// except the few codes the code page itself gives twice (Python agrees).
TEST(CodePage, ValidCodesSurviveTheRoundTrip) {
  REQUIRE_PYTHON();
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (!IsTrail(trail)) continue;
      int code = lead << 8 | trail;
      std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string wide = Decode(bytes);
      if (wide == u"\uFFFD") continue;
      std::string back = Encode(wide);
      if (!InPrivateUseRow(code) && !InUserDefinedArea(code) && back != bytes) {
        // A duplicate code: Python's encoder picks the same other code.
        auto it = Python().encoded.find(wide[0]);
        ASSERT_NE(it, Python().encoded.end()) << std::hex << code;
        EXPECT_EQ(back, it->second) << std::hex << code;
      } else {
        EXPECT_EQ(back, bytes) << std::hex << code;
      }
    }
  }
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  EXPECT_EQ(Encode(Decode(ascii)), ascii);
}

// Every user-defined code decodes to one Private Use Area unit of its own
// and encodes back to the same two bytes; together they fill
// U+E000-U+F6B0, so every unit there encodes too.
TEST(CodePage, EveryUserDefinedCodeSurvivesTheRoundTrip) {
  std::set<char16_t> units;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      int code = lead << 8 | trail;
      if (!IsTrail(trail) || !InUserDefinedArea(code)) continue;
      std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string wide = Decode(bytes);
      ASSERT_EQ(wide.size(), 1u) << std::hex << code;
      EXPECT_GE(wide[0], kUserDefinedFirstUnit) << std::hex << code;
      EXPECT_LE(wide[0], kUserDefinedLastUnit) << std::hex << code;
      EXPECT_TRUE(units.insert(wide[0]).second) << std::hex << code << " shares its unit";
      int used = -1;
      EXPECT_EQ(Encode(wide, &used), bytes) << std::hex << code;
      EXPECT_EQ(used, 0) << std::hex << code;
    }
  }
  EXPECT_EQ(units.size(), static_cast<std::size_t>(kUserDefinedLastUnit - kUserDefinedFirstUnit + 1));
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string expected;
};

const DecodeCase kDecodes[] = {
    {"valid_text", "\xA4\xA4\xA4\xE5 ok", u"\u4E2D\u6587 ok"},
    {"trail_byte_is_ascii_backslash", "\xA5\x5C", u"\u529F"},
    {"byte_0xff", "a\xFF" "b", u"a\uFFFD" "b"},
    {"lead_byte_at_the_end", "ab\xA4", u"ab\uFFFD"},
    {"lead_byte_before_ascii_keeps_the_ascii", "\xA4" "0", u"\uFFFD" "0"},
    {"unassigned_pair_is_one_replacement", "\xA3\xC0" "x", u"\uFFFD" "x"},
    {"user_defined_first_codes_of_each_block", "\xFA\x40\x8E\x40\x81\x40", u"\uE000\uE311\uEEB8"},
    {"user_defined_last_codes_of_each_block", "\xFE\xFE\xA0\xFE\x8D\xFE", u"\uE310\uEEB7\uF6B0"},
    {"user_defined_code_inside_text", "\xA4\xA4\x81\xA1" "a\xA4\xE5", u"\u4E2D\uEEF7" "a\u6587"},
    {"user_defined_lead_before_ascii_keeps_the_ascii", "\xFA" "0", u"\uFFFD" "0"},
    {"user_defined_lead_at_the_end", "a\x90", u"a\uFFFD"},
    {"bad_byte_between_characters", "\xA4\xA4\xFF\xA4\xE5", u"\u4E2D\uFFFD\u6587"},
    {"two_lead_bytes_then_end", "\xA3\xC0\xA4", u"\uFFFD\uFFFD"},
    {"user_defined_code_then_lead_at_the_end", "\xFE\xFE\xA4", u"\uE310\uFFFD"},
};

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, AsThePlatformRendersIt) { EXPECT_EQ(Decode(GetParam().bytes), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(CodePage, Decoding, testing::ValuesIn(kDecodes),
                         [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
  const char* name;
  std::u16string wide;
  std::string expected;
  int usedDefault;
};

const EncodeCase kEncodes[] = {
    {"valid_text", u"\u4E2D\u6587!", "\xA4\xA4\xA4\xE5!", 0},
    {"no_form_becomes_question_mark", u"caf\u00E9", "caf?", 1},
    {"surrogate_pair_is_one_character", u"a\U0001F600b", "a?b", 1},
    {"lone_high_surrogate", u"\xD800" "a", "?a", 1},
    {"lone_low_surrogate_at_end", u"a\xDC00", "a?", 1},
    {"replacement_character", u"\uFFFD", "?", 1},
    {"user_defined_units_inside_text", u"\u4E2D\uE000a\uF6B0", "\xA4\xA4\xFA\x40" "a\x8D\xFE", 0},
    {"private_use_outside_the_user_defined_areas", u"\uF849\uF8FF\uE000", "?" "?\xFA\x40", 1},
};

class Encoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, AsThePlatformRendersIt) {
  int used = -1;
  EXPECT_EQ(Encode(GetParam().wide, &used), GetParam().expected);
  EXPECT_EQ(used, GetParam().usedDefault);
}

INSTANTIATE_TEST_SUITE_P(CodePage, Encoding, testing::ValuesIn(kEncodes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodePage, CallerDefaultCharacterIsUsed) {
  EXPECT_EQ(Encode(u"x\u00E9", nullptr, "*"), "x*");
}

TEST(CodePage, Win32CallingConventions) {
  const char text[] = "\xA4\xA4" "a";
  // Zero capacity asks for the length; -1 counts and converts the NUL.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, nullptr, 0), 2);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 3);
  WCHAR wide[4] = {1, 1, 1, 1};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4), 3);
  EXPECT_EQ(wide[2], 0);
  // Too small a buffer fails; so do empty input and an unknown code page.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, wide, 1), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 0, wide, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, text, 3, wide, 4), 0);

  const WCHAR w[] = {0x4E2D, 'a', 0};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, 2, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr), 4);
  char out[4] = {1, 1, 1, 1};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, -1, out, 4, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(out), "\xA4\xA4" "a");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, 2, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, 0, out, 4, nullptr, nullptr), 0);
}

TEST(CodePage, Utf8Helpers) {
  bool lossy = true;
  EXPECT_EQ(Utf8ToAnsi("\u9023\u7DDA\u6E2C\u8A66", &lossy), "\xB3\x73\xBD\x75\xB4\xFA\xB8\xD5");
  EXPECT_FALSE(lossy);
  EXPECT_EQ(AnsiToUtf8("\xB3\x73\xBD\x75\xB4\xFA\xB8\xD5"), "\u9023\u7DDA\u6E2C\u8A66");

  // A user-defined character typed into a field is taken, not refused.
  EXPECT_EQ(Utf8ToAnsi("\u738B\uE000", &lossy), "\xA4\xFD\xFA\x40");
  EXPECT_FALSE(lossy);
  EXPECT_EQ(AnsiToUtf8("\xA4\xFD\xFA\x40"), "\u738B\uE000");

  EXPECT_EQ(Utf8ToAnsi("a\u00E9\U0001F600", &lossy), "a??");
  EXPECT_TRUE(lossy);
  EXPECT_EQ(Utf8ToAnsi("bad \xC3", &lossy), "bad ?");  // cut-off UTF-8
  EXPECT_TRUE(lossy);
  EXPECT_EQ(AnsiToUtf8("x\xFF"), "x\uFFFD");
  EXPECT_EQ(AnsiToUtf8(""), "");
  EXPECT_EQ(Utf8ToAnsi("", &lossy), "");
  EXPECT_FALSE(lossy);
}

// The converters are shared by the whole process; threads must not see each
// other's half-done conversions.
TEST(CodePage, ConcurrentConversionsStayIntact) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  const std::string ansi = "\xA4\xA4\xA4\xE5\xFF" "abc\xB3\x73";
  const std::string utf8 = AnsiToUtf8(ansi);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (AnsiToUtf8(ansi) != utf8) ++failures[t];
        if (Utf8ToAnsi(utf8) != "\xA4\xA4\xA4\xE5?abc\xB3\x73") ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
