/*
 * Checks the request builders and the reply parser of namespace frame against bytes laid down by
 * hand. Tables of cases feed parameterized tests: a row's captureless lambda calls one builder,
 * and the test compares the whole buffer, prefilled with stale bytes, with the expected frame. A
 * second table drives payloads up to the limit of the one-byte length and past it. The last table
 * copies received bytes into a zeroed buffer and checks the status and text parsed from it.
 */
#include "Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the array into a vector so that EXPECT_EQ compares contents; two raw arrays would be
// compared by address.
Bytes Of(const frame::RequestBuffer& r) { return Bytes(r, r + frame::kRequestSize); }

// A frame written out by hand: the header, the payload bytes, zeros after.
Bytes Expected(std::uint8_t kind, const Bytes& payload) {
  // The zero fill also supplies byte 0, which nothing below sets.
  Bytes b(frame::kRequestSize, 0);
  b[1] = kind;
  // One byte holds at most 255, and 3 + 255 = 258 is the whole frame, so callers must pass no
  // longer payload.
  b[2] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), b.begin() + 3);
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Braces make one zero byte; parentheses would make an empty vector. It must stay above kFrames,
// whose rows use it, because these objects are initialized in order of definition.
const Bytes kNul{0};

struct FrameCase {
  const char* name;
  bool (*build)(frame::RequestBuffer&);
  Bytes expected;
};

// A submit payload is its three texts plus 6 bytes: a NUL after the number, a NUL after the
// message, the option byte and its NUL, then two NULs after the extra text. With "hi" and "xy"
// that gives 10 + 2 + 2 + 6 = 20. Empty texts still cost their NULs, so the empty login has length
// 2. The 0x5C in the last row equals an ASCII backslash and must be copied without escaping.
const FrameCase kFrames[] = {
    {"login_8_and_8",
     [](frame::RequestBuffer& r) { return frame::BuildLogin(r, "acct0001", "pass0001"); },
     Expected(0, Text("acct0001") + kNul + Text("pass0001") + kNul)},
    {"login_empty_texts", [](frame::RequestBuffer& r) { return frame::BuildLogin(r, "", ""); },
     Expected(0, {0, 0})},
    {"submit_option_100_empty_extra",
     [](frame::RequestBuffer& r) { return frame::BuildSubmit(r, "0912345678", "abc", 100, ""); },
     Expected(1, Text("0912345678") + kNul + Text("abc") + Bytes{0, 100, 0, 0, 0})},
    {"submit_with_extra_text",
     [](frame::RequestBuffer& r) { return frame::BuildSubmit(r, "0912345678", "hi", 7, "xy"); },
     Expected(1, Text("0912345678") + kNul + Text("hi") + Bytes{0, 7, 0} + Text("xy") + Bytes{0, 0})},
    {"query_10_and_20",
     [](frame::RequestBuffer& r) { return frame::BuildQuery(r, "0912345678", "ref-0123456789abcdef"); },
     Expected(2, Text("0912345678") + kNul + Text("ref-0123456789abcdef") + kNul)},
    {"big5_text_bytes_as_they_stand",
     [](frame::RequestBuffer& r) { return frame::BuildSubmit(r, "0912345678", "\xA4\xA4\xA4\x5C", 100, ""); },
     Expected(1, Text("0912345678") + kNul + Bytes{0xA4, 0xA4, 0xA4, 0x5C} + Bytes{0, 100, 0, 0, 0})},
};

class FrameLayout : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameLayout, MatchesTheHandWrittenFrame) {
  frame::RequestBuffer r;
  std::memset(r, 0xCC, sizeof r);  // stale bytes from an earlier request
  ASSERT_TRUE(GetParam().build(r));
  EXPECT_EQ(Of(r), GetParam().expected);
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Builders, FrameLayout, testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Frame, LoginWithEightByteTextsHasPayload18AndZerosFromByte21) {
  frame::RequestBuffer r;
  ASSERT_TRUE(frame::BuildLogin(r, "12345678", "abcdefgh"));
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 18);
  EXPECT_EQ(r[11], 0);  // account's NUL
  EXPECT_EQ(r[20], 0);  // password's NUL
  EXPECT_TRUE(std::all_of(r + 21, r + frame::kRequestSize, [](std::uint8_t b) { return b == 0; }));
}

// The example frame: bytes 3-12 number, 13 NUL, 14-16 message, 17 NUL,
// 18 the option 100, 19-21 NULs, byte 2 is 19, 22-257 zero.
TEST(Frame, SubmitExampleByteByByte) {
  frame::RequestBuffer r;
  ASSERT_TRUE(frame::BuildSubmit(r, "0987654321", "xyz", 100, ""));
  const std::uint8_t head[] = {0, 1, 19, '0', '9', '8', '7', '6', '5', '4', '3', '2', '1',
                               0, 'x', 'y', 'z', 0, 100, 0, 0, 0};
  // 3 header bytes + 19 payload bytes; a miscounted list stops the build instead of shifting the
  // comparisons below.
  static_assert(sizeof head == 22);
  EXPECT_EQ(Bytes(r, r + 22), Bytes(head, head + 22));
  EXPECT_TRUE(std::all_of(r + 22, r + frame::kRequestSize, [](std::uint8_t b) { return b == 0; }));
}

TEST(Frame, QueryWithTenAndTwentyByteTextsHasPayload32) {
  frame::RequestBuffer r;
  ASSERT_TRUE(frame::BuildQuery(r, std::string(10, '9'), std::string(20, 'r')));
  // 10 + 1 + 20 + 1, one NUL after each text.
  EXPECT_EQ(r[2], 32);
}

TEST(Frame, PackFieldWritesTextAndOneNulOnly) {
  std::uint8_t area[8];
  std::memset(area, 0xEE, sizeof area);
  // The result is the offset just after the NUL, 2 + 2 + 1 = 5, which is where a following field
  // starts.
  EXPECT_EQ(frame::PackField(area, "ab", 2), 5u);
  const std::uint8_t expected[] = {0xEE, 0xEE, 'a', 'b', 0, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(0, std::memcmp(area, expected, sizeof area));
  // An empty text still takes one byte, so the offset moves from 5 to 6 and byte 6 keeps its fill.
  EXPECT_EQ(frame::PackField(area, "", 5), 6u);
  EXPECT_EQ(area[5], 0);
  EXPECT_EQ(area[6], 0xEE);
}

struct SizeCase {
  const char* name;
  bool (*build)(frame::RequestBuffer&, std::size_t n);  // n: one text's length
  std::size_t largestThatFits;
};

// Each limit is 255 minus the fixed bytes and the other texts. Login has 2 NULs and "p", leaving
// 252; submit has 6 fixed bytes, leaving 239 beside a 10-byte number, or 247 beside "1" and "m";
// query leaves 243.
const SizeCase kSizes[] = {
    {"login", [](frame::RequestBuffer& r, std::size_t n) { return frame::BuildLogin(r, std::string(n, 'a'), "p"); },
     255 - 2 - 1},
    {"submit_message",
     [](frame::RequestBuffer& r, std::size_t n) { return frame::BuildSubmit(r, "0912345678", std::string(n, 'm'), 100, ""); },
     255 - 6 - 10},
    {"submit_extra",
     [](frame::RequestBuffer& r, std::size_t n) { return frame::BuildSubmit(r, "1", "m", 100, std::string(n, 'e')); },
     255 - 6 - 2},
    {"query", [](frame::RequestBuffer& r, std::size_t n) { return frame::BuildQuery(r, "0912345678", std::string(n, 'r')); },
     255 - 2 - 10},
};

class PayloadLimit : public testing::TestWithParam<SizeCase> {};

TEST_P(PayloadLimit, Exactly255FitsAndOneMoreIsRefusedLeavingZeros) {
  const SizeCase& c = GetParam();
  // Guard bytes around the request catch any write past it.
  struct {
    std::uint8_t before[16];
    frame::RequestBuffer request;
    std::uint8_t after[16];
  } area;
  std::memset(&area, 0xAB, sizeof area);

  ASSERT_TRUE(c.build(area.request, c.largestThatFits));
  EXPECT_EQ(area.request[2], 255);

  // Besides the first length over the limit, 300 and 100000 catch a size cut to one byte before it
  // is checked: 300 would become 44 and seem to fit.
  for (std::size_t n : {c.largestThatFits + 1, std::size_t{300}, std::size_t{100000}}) {
    // Refilled each round, so the zeros found afterwards must come from this refused call and not
    // from an earlier one.
    std::memset(&area, 0xAB, sizeof area);
    EXPECT_FALSE(c.build(area.request, n)) << n;
    EXPECT_TRUE(std::all_of(area.request, area.request + frame::kRequestSize, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(area.after, area.after + 16, [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(area.before, area.before + 16, [](std::uint8_t b) { return b == 0xAB; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Builders, PayloadLimit, testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
  const char* name;
  std::string received;  // the bytes one receive put into the zeroed buffer
  int status;
  std::string text;
};

// Explicit lengths keep the embedded NULs, which would otherwise end the string. The literals are
// split after a hex escape because letters such as "abc" would be read as more hex digits. The
// longest rows fill the buffer: 1 status byte + 128 of text, with or without a closing NUL.
const ReplyCase kReplies[] = {
    {"one_byte", std::string(1, '\x07'), 7, ""},
    {"status_and_text", std::string("\x00" "OK\x00", 4), 0, "OK"},
    {"text_without_nul_in_short_reply", std::string("\x01" "abc", 4), 1, "abc"},
    {"status_200_unsigned", std::string("\xC8" "x", 2), 200, "x"},
    {"status_255", std::string("\xFF", 1), 255, ""},
    {"text_ends_at_first_nul", std::string("\x00" "ab\x00" "cd", 6), 0, "ab"},
    {"129_bytes_no_nul", "\x02" + std::string(128, 'z'), 2, std::string(128, 'z')},
    {"129_bytes_nul_last", "\x02" + std::string(127, 'z') + std::string(1, '\0'), 2, std::string(127, 'z')},
};

class ReplyParsing : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyParsing, StatusAndText) {
  const ReplyCase& c = GetParam();
  // ParseReply gets no received length, so the zeros after a short reply are what end its text.
  frame::ReplyBuffer buf{};
  std::memcpy(buf, c.received.data(), c.received.size());
  frame::Reply r = frame::ParseReply(buf);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(std::string(r.text), c.text);
  // The text is checked by address as well, since it must lie inside buf even when no NUL ends it.
  EXPECT_LE(r.text.data() + r.text.size(), reinterpret_cast<const char*>(buf) + frame::kReplySize);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyParsing, testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
