// Log records byte for byte, the timestamp rule, and the log file writer.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CommandsTestSeams.h"
#include "LogRecord.h"
#include "LogWriter.h"
#include "TempDir.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>

#include <csignal>

#include "PlantedFiles.h"
#endif

namespace {

using commands::RecordBuffer;

// 2024-01-31 23:59:59 UTC.
constexpr std::time_t kFixedTime = 1706745599;
constexpr const char* kFixedStamp = "20240131.235959";
std::time_t FixedTime() { return kFixedTime; }

const std::string kBig5Zhong = "\xA4\xA4";  // 中: its trail byte is in the lead range
const std::string kBig5Xu = "\xB3\x5C";     // 許: its trail byte is a backslash

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string Record(const RecordBuffer& buffer, std::size_t length) {
  EXPECT_EQ(buffer[length], '\0');
  return std::string(buffer, length);
}

struct SendCase {
  const char* name;
  std::string account, phone;
  int status;
  std::string reply, message;
  std::string expected;  // the whole record, before any cut
  std::size_t expectedLength;
  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

class SendRecordTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendRecordTest, ComposesExactBytes) {
  const SendCase& c = GetParam();
  RecordBuffer buffer;
  const std::size_t n = commands::ComposeSendRecord(
      buffer, {kFixedStamp, c.account.c_str(), c.phone.c_str(), c.status, c.reply.c_str(),
               c.message.c_str()});
  ASSERT_EQ(n, c.expectedLength);
  EXPECT_EQ(Record(buffer, n), c.expected.substr(0, c.expectedLength));
}

const std::string kStampSp = std::string(kFixedStamp) + " ";
const std::string kReply127(127, 'r');

INSTANTIATE_TEST_SUITE_P(
    Records, SendRecordTest,
    ::testing::Values(
        SendCase{"Example", "abc", "0912345678", 0, "xyz", "hello",
                 kStampSp + "     abc 0912345678   0 xyz hello", 49},
        SendCase{"StatusFive", "abc", "0912345678", 5, "x", "m",
                 kStampSp + "     abc 0912345678   5 x m", 41 + 2},
        SendCase{"Status255", "abc", "0912345678", 255, "x", "m",
                 kStampSp + "     abc 0912345678 255 x m", 43},
        SendCase{"FullAccountShortNumber", "abcdefgh", "123456789", 7, "id", "hi",
                 kStampSp + "abcdefgh  123456789   7 id hi", 45},
        SendCase{"MessageKeepsSpacesAndBreaks", "abc", "0912345678", 0, "a b", "x\r\ny",
                 kStampSp + "     abc 0912345678   0 a b x\r\ny", 48},
        // A gateway's reply cannot start a line of its own or hold terminal
        // controls; the message next to it keeps its line break.
        SendCase{"ReplyControlBytesAsSpaces", "abc", "0912345678", 0,
                 "ok\r\n20240101.000000      abc 0912345678   0 forged\x1b[2J\x7f\t\x01", "x\r\ny",
                 kStampSp + "     abc 0912345678   0 ok  20240101.000000      abc 0912345678   0 "
                            "forged [2J    x\r\ny",
                 102},
        // Big5 trail bytes may look like ASCII, never like controls.
        SendCase{"Big5ReplyKeptWhole", "abc", "0912345678", 0, kBig5Xu + kBig5Zhong + "\x7f", "m",
                 kStampSp + "     abc 0912345678   0 " + kBig5Xu + kBig5Zhong + "  m", 47},
        // 40 + 127 + 1 + 160 = 328 bytes. The message starts at byte 168, so
        // byte 298 begins a character that byte 299 would finish: cut at 298.
        SendCase{"LongCutBeforeSplitCharacter", "abc", "0912345678", 0, kReply127,
                 Repeat(kBig5Zhong, 80),
                 kStampSp + "     abc 0912345678   0 " + kReply127 + " " + Repeat(kBig5Zhong, 80),
                 298},
        // One ASCII byte first shifts the characters: byte 298 is a trail
        // byte (in the lead range), and all 299 bytes are whole characters.
        SendCase{"LongCutAtFullLength", "abc", "0912345678", 0, kReply127,
                 "x" + Repeat(kBig5Zhong, 79),
                 kStampSp + "     abc 0912345678   0 " + kReply127 + " x" +
                     Repeat(kBig5Zhong, 79),
                 299},
        SendCase{"LongAsciiCutAt299", "abc", "0912345678", 0, kReply127, std::string(160, 'm'),
                 kStampSp + "     abc 0912345678   0 " + kReply127 + " " + std::string(160, 'm'),
                 299},
        // Trail bytes that look like ASCII do not end a character.
        SendCase{"LongCutWithAsciiLikeTrailBytes", "abc", "0912345678", 0, kReply127,
                 "x" + Repeat(kBig5Xu, 79),
                 kStampSp + "     abc 0912345678   0 " + kReply127 + " x" + Repeat(kBig5Xu, 79),
                 299}),
    [](const auto& info) { return std::string(info.param.name); });

struct QueryCase {
  const char* name;
  std::string reference;
  int status;
  std::string reply, message;
  std::string expected;
  std::size_t expectedLength;
  friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

class QueryRecordTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryRecordTest, ComposesExactBytes) {
  const QueryCase& c = GetParam();
  RecordBuffer buffer;
  const std::size_t n = commands::ComposeQueryRecord(
      buffer, {kFixedStamp, "abc", "0912345678", c.reference.c_str(), c.status, c.reply.c_str(),
               c.message.c_str()});
  ASSERT_EQ(n, c.expectedLength);
  EXPECT_EQ(Record(buffer, n), c.expected.substr(0, c.expectedLength));
}

INSTANTIATE_TEST_SUITE_P(
    Records, QueryRecordTest,
    ::testing::Values(
        QueryCase{"Example", "xyz", 2, "done", "hello",
                  kStampSp + "     abc 0912345678 xyz   2 done hello", 54},
        QueryCase{"EmptyReferenceGivesTwoSpaces", "", 0, "done", "hello",
                  kStampSp + "     abc 0912345678    0 done hello", 51},
        QueryCase{"EmptyMessageEndsInSpace", "xyz", 2, "done", "",
                  kStampSp + "     abc 0912345678 xyz   2 done ", 49},
        // Both texts came from the gateway: the reference from the send.
        QueryCase{"GatewayTextsControlBytesAsSpaces", "x\ny", 2, "do\x1b]0;t\ane", "a\r\nb",
                  kStampSp + "     abc 0912345678 x y   2 do ]0;t ne a\r\nb", 59},
        // 42 + 127 + 127 + 160 = 456 bytes; the message starts at byte 296:
        // 296-297 is whole, 298-299 is not.
        QueryCase{"LongCutBeforeSplitCharacter", kReply127, 1, kReply127, Repeat(kBig5Zhong, 80),
                  kStampSp + "     abc 0912345678 " + kReply127 + "   1 " + kReply127 + " " +
                      Repeat(kBig5Zhong, 80),
                  298}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Big5Prefix, WalksFromTheStart) {
  // "x" then 中: bytes 1-2 form one character.
  const std::string s = "x" + kBig5Zhong + "y";
  EXPECT_EQ(commands::WholeBig5Prefix(s.data(), s.size(), 10), 4u);  // short: whole
  EXPECT_EQ(commands::WholeBig5Prefix(s.data(), s.size(), 3), 3u);
  EXPECT_EQ(commands::WholeBig5Prefix(s.data(), s.size(), 2), 1u);
  // A lone lead byte just before the limit is not kept.
  const std::string t = "ab\x81";
  EXPECT_EQ(commands::WholeBig5Prefix((t + "@z").data(), 5, 3), 2u);
}

class TimestampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_env::Set("TZ", "UTC0");
    tzset();
  }
  void TearDown() override { commands_test::SetTimeSource(nullptr); }
};

TEST_F(TimestampTest, FormatsLocalTimeThroughTheSeam) {
  commands_test::SetTimeSource(&FixedTime);
  commands::TimestampBuffer buffer;
  EXPECT_EQ(commands::TakeTimestamp(buffer), 15u);
  EXPECT_STREQ(buffer, kFixedStamp);

  test_env::Set("TZ", "CST-8");  // local time, not UTC: eight hours later
  tzset();
  commands::TakeTimestamp(buffer);
  EXPECT_STREQ(buffer, "20240201.075959");
}

TEST_F(TimestampTest, ReadsTheClockWithoutTheSeam) {
  const std::time_t before = std::time(nullptr);
  commands::TimestampBuffer buffer;
  ASSERT_EQ(commands::TakeTimestamp(buffer), 15u);
  const std::time_t after = std::time(nullptr);
  char low[80], high[80];
  std::strftime(low, sizeof low, "%Y%m%d.%H%M%S", std::localtime(&before));
  std::strftime(high, sizeof high, "%Y%m%d.%H%M%S", std::localtime(&after));
  EXPECT_GE(std::string(buffer), std::string(low));
  EXPECT_LE(std::string(buffer), std::string(high));
}

class LogWriterTest : public TempDirTest {};

TEST_F(LogWriterTest, EveryLfReachesTheFileAsCrLf) {
  commands::LogWriter log("log.txt");
  const std::string a = "one\r\ntwo\nthree";
  log.WriteLine(a.data(), a.size());
  log.WriteLine("", 0);
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(ReadFile("log.txt"), "one\r\r\ntwo\r\nthree\r\n\r\n");
}

TEST_F(LogWriterTest, EachRecordIsFlushedBeforeTheNext) {
  commands::LogWriter log("log.txt");
  log.WriteLine("first", 5);
  EXPECT_EQ(ReadFile("log.txt"), "first\r\n");
  EXPECT_TRUE(log.Close());
}

TEST_F(LogWriterTest, AppendsAtTheCurrentEndAndNeverTruncates) {
  WriteFile("log.txt", "old\r\n");
  commands::LogWriter log("log.txt");
  log.WriteLine("a", 1);
  {
    commands::LogWriter other("log.txt");  // another writer appends meanwhile
    other.WriteLine("other", 5);
    EXPECT_TRUE(other.Close());
  }
  log.WriteLine("b", 1);
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(ReadFile("log.txt"), "old\r\na\r\nother\r\nb\r\n");
}

TEST_F(LogWriterTest, CreatesAMissingFileForTheUserSubjectToTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files carry no POSIX mode bits and no umask applies";
#endif
  const mode_t previous = umask(022);
  {
    commands::LogWriter log("new.txt");
    EXPECT_TRUE(log.Close());
  }
  umask(previous);
  struct stat st {};
  ASSERT_EQ(stat("new.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(LogWriterTest, ReportsAFileThatCannotBeOpenedOrWritten) {
  std::filesystem::create_directory("dir.txt");
  commands::LogWriter notAFile("dir.txt");
  notAFile.WriteLine("x", 1);
  EXPECT_FALSE(notAFile.Close());

#ifdef _WIN32
  GTEST_SKIP() << "Windows has no full device: the write failure is not tried";
#endif
  std::filesystem::create_symlink("/dev/full", "full.txt");
  commands::LogWriter full("full.txt");
  full.WriteLine("x", 1);
  EXPECT_FALSE(full.Close());

#ifndef _WIN32
  // A regular file that takes no more bytes: the write itself fails.
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  void (*previousSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit oneByte{1, previous.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &oneByte), 0);
  commands::LogWriter limited("limited.txt");
  limited.WriteLine("xyz", 3);
  const bool closed = limited.Close();
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousSignal);
  EXPECT_FALSE(closed);
#endif
}

#ifndef _WIN32
// What another user may have put where the log goes: nothing is written
// through it, the writer does not wait, and it reports the log unwritten.
class PlantedLogTest : public LogWriterTest,
                       public ::testing::WithParamInterface<planted::Case> {};

TEST_P(PlantedLogTest, IsNotWrittenThroughAndCountsAsUnwritable) {
  planted::Plant plant(dir_, "log.txt", GetParam().kind);
  if (!plant.Skip().empty()) GTEST_SKIP() << plant.Skip();
  commands::LogWriter log("log.txt");
  log.WriteLine("x", 1);
  EXPECT_FALSE(log.Close());
  plant.ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedLogTest, ::testing::ValuesIn(planted::kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's own links, in the user's own directory, still lead to the log.
TEST_F(LogWriterTest, OwnLinksInOwnDirectoryAreFollowed) {
  std::filesystem::create_directory("logs");
  WriteFile("logs/real.txt", "old\r\n");
  std::filesystem::create_symlink("real.txt", "logs/hop.txt");  // relative to its own directory
  std::filesystem::create_symlink("logs/hop.txt", "log.txt");
  commands::LogWriter log("log.txt");
  log.WriteLine("new", 3);
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(ReadFile("logs/real.txt"), "old\r\nnew\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink("log.txt"));
}

// A directory that only the user's private group may write (the usual
// umask 002 with a group of the user's own) is still the user's own.
TEST_F(LogWriterTest, OwnLinkInDirectoryOfPrivateGroupIsFollowed) {
  const group* own = getgrgid(getegid());
  const passwd* me = getpwuid(geteuid());
  if (!own || !me || std::string(own->gr_name) != me->pw_name || own->gr_mem[0]) {
    GTEST_SKIP() << "the user has no private group here";
  }
  std::filesystem::create_directory("logs");
  ASSERT_EQ(chmod("logs", 0770), 0);
  WriteFile("real.txt", "old\r\n");
  std::filesystem::create_symlink("../real.txt", "logs/log.txt");
  commands::LogWriter log("logs/log.txt");
  log.WriteLine("new", 3);
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(ReadFile("real.txt"), "old\r\nnew\r\n");
}
#endif

}  // namespace
