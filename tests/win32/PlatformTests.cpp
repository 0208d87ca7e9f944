// The Windows platform layer under code page 950: the system's conversions
// give the bytes the Linux build gives, Windows Sockets starts as version
// 1.1, and DPAPI seals the password as one printable word.
// Our headers first; the lean <windows.h> (for GetACP) leaves out the
// system's <winsock.h>, which the shim stands in for.
#include "codepage.h"
#include "dataprotect.h"
#include "winsock.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinsockLayout.h"

namespace {

TEST(CodePage, AnsiCodePageIs950) { EXPECT_EQ(GetACP(), 950u); }

struct Text {
  const char* utf8;
  const char* cp950;
};

// Texts of the program and edge characters, with their CP950 bytes as the
// Linux build's iconv gives them.
const Text kTexts[] = {
    {"傳送簡訊", "\xb6\xc7\xb0\x65\xc2\xb2\xb0\x54"},
    {"帳號：", "\xb1\x62\xb8\xb9\xa1\x47"},
    {"請輸入少於 %1個文字.", "\xbd\xd0\xbf\xe9\xa4\x4a\xa4\xd6\xa9\xf3\x20\x25\x31\xad\xd3\xa4\xe5\xa6\x72\x2e"},
    {"\xe3\x80\x80", "\xa1\x40"},  // ideographic space, the first double-byte code
    {"Sorvane Version 1.0", "Sorvane Version 1.0"},
    {"", ""},
};

TEST(CodePage, TextsConvertToTheSameBytesBothWays) {
  for (const Text& t : kTexts) {
    bool lossy = true;
    EXPECT_EQ(Utf8ToAnsi(t.utf8, &lossy), t.cp950) << t.utf8;
    EXPECT_FALSE(lossy) << t.utf8;
    EXPECT_EQ(AnsiToUtf8(t.cp950), t.utf8) << t.utf8;
  }
}

TEST(CodePage, CharacterWithoutBig5FormIsLossy) {
  bool lossy = false;
  EXPECT_EQ(Utf8ToAnsi("caf\xc3\xa9", &lossy), "caf?");
  EXPECT_TRUE(lossy);
}

TEST(CodePage, ReplyTextRoundTripKeepsValidBig5) {
  const std::string big5 = "\xb6\xc7\xb0\x65 OK 123";
  WCHAR wide[64];
  int n = MultiByteToWideChar(CP_ACP, 0, big5.data(), static_cast<int>(big5.size()), wide, 64);
  ASSERT_GT(n, 0);
  char back[128];
  int m = WideCharToMultiByte(CP_ACP, 0, wide, n, back, 128, nullptr, nullptr);
  EXPECT_EQ(std::string(back, static_cast<std::size_t>(m)), big5);
}

TEST(Winsock, ShimDeclarationsMatchTheSystemHeader) { EXPECT_EQ(ShimWinsockLayout(), SystemWinsockLayout()); }

TEST(Winsock, StartsAsVersion11) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  EXPECT_EQ(WSACleanup(), 0);
}

bool IsOnePrintableWord(const std::string& w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c <= ' ' || c > '~') return false;
  return true;
}

TEST(DataProtect, SealsAndOpensEveryPasswordAsOneWord) {
  const std::vector<std::string> passwords = {"", "pass1234", "\xb1\x4b\xbd\x58", std::string(79, 'x')};
  for (const std::string& p : passwords) {
    std::string word;
    ASSERT_TRUE(ProtectData(p, &word)) << p;
    EXPECT_TRUE(IsOnePrintableWord(word)) << word;
    EXPECT_EQ(word.find(p.empty() ? std::string("\x01") : p), std::string::npos) << "the password shows";
    std::string opened = "old";
    ASSERT_TRUE(UnprotectData(word, &opened)) << word;
    EXPECT_EQ(opened, p);
  }
}

TEST(DataProtect, PlainOrDamagedWordsDoNotOpen) {
  std::string word;
  ASSERT_TRUE(ProtectData("pass1234", &word));
  std::string damaged = word;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  for (const std::string& w : {std::string("pass1234"), std::string("abcd"), damaged, word + " ",
                               std::string()}) {
    std::string opened = "kept";
    EXPECT_FALSE(UnprotectData(w, &opened)) << w;
    EXPECT_EQ(opened, "kept");
  }
}

}  // namespace
