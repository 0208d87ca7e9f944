// The gateway's CP950 conversions take the user-defined areas as the
// program's own code-page layer does (whose mapping the Windows tests check
// against Wine's code page 950), so a rare character in a name or a message
// means the same on both ends of the wire.
#include <string>

#include <gtest/gtest.h>

#include "common/Cp950.h"
#include "codepage.h"

namespace {

bool IsTrail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }
bool IsUserDefinedLead(int b) { return (b >= 0x81 && b <= 0xA0) || (b >= 0xFA && b <= 0xFE); }

TEST(Cp950, EveryUserDefinedCodeMeansWhatTheProgramMeans) {
  int codes = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    if (!IsUserDefinedLead(lead)) continue;
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (!IsTrail(trail)) continue;
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = cp950::ToUtf8(code);
      ASSERT_TRUE(cp950::IsValid(code)) << std::hex << lead << trail;
      ASSERT_EQ(utf8, AnsiToUtf8(code)) << std::hex << lead << trail;
      ASSERT_EQ(cp950::FromUtf8(utf8), code) << std::hex << lead << trail;
      ++codes;
    }
  }
  EXPECT_EQ(codes, 5809);
}

TEST(Cp950, UserDefinedCodesAmongOtherText) {
  const std::string text = "\xa6\x57\xfa\x40\xa6\x72 ok \x81\x40";  // 名, U+E000, 字, U+EEB8
  EXPECT_TRUE(cp950::IsValid(text));
  EXPECT_EQ(cp950::ToUtf8(text), "名\uE000字 ok \uEEB8");
  EXPECT_EQ(cp950::FromUtf8("名\uE000字 ok \uEEB8"), text);
}

TEST(Cp950, WhatIsNoCharacterStaysRefused) {
  for (const std::string bad : {"\xfa", "\xfa\x20", "ok\x81", "\xff\x40"}) {
    EXPECT_FALSE(cp950::IsValid(bad)) << bad;
  }
  // Private Use Area characters past the user-defined areas and the codes
  // Windows maps after them (up to U+F848) have no CP950 form.
  EXPECT_EQ(cp950::FromUtf8("\uF849"), std::nullopt);
  EXPECT_EQ(cp950::FromUtf8("a\uF8FF"), std::nullopt);
  EXPECT_EQ(cp950::ToUtf8("\xfa\x20"), "\xEF\xBF\xBD ");
}

}  // namespace
