// The platform's part of the site settings: where the file lies, reading it
// (whole, or refused when it is no plain file or too large, never waiting
// on a FIFO), and the gateway's name lookup with its bound. Built for Linux
// (platform_tests) and for Windows (win32.siteconfig_tests, under Wine).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "SiteConfigTestSeams.h"
#include "TempDir.h"
#include "program.h"
#include "siteconfig.h"
#include "winsock.h"

namespace fs = std::filesystem;

namespace {

// The platform layer names files in UTF-8 on every system.
fs::path FromUtf8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string ToUtf8(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

class SiteFileTest : public TempDirTest {
 protected:
  void TearDown() override {
    siteconfig_test::Reset();
    TempDirTest::TearDown();
  }
  std::string Path(const char* name) const { return ToUtf8(dir_ / FromUtf8(name)); }
};

TEST_F(SiteFileTest, LiesWhereTheSystemKeepsIt) {
#ifdef _WIN32
  // Beside the program, whatever the current directory.
  const fs::path program = FromUtf8(ProgramPath());
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(FromUtf8(SiteConfigPath()), program.parent_path() / "Sorvane.ini");
#else
  EXPECT_EQ(SiteConfigPath(), "/etc/sorvane/sorvane.conf");
#endif
  siteconfig_test::SetPath("elsewhere.conf");
  EXPECT_EQ(SiteConfigPath(), "elsewhere.conf");
}

TEST_F(SiteFileTest, ReadsTheWholeFileOrTellsWhyNot) {
  std::string bytes = "stale";
  EXPECT_EQ(ReadSiteConfig(Path("missing.conf"), &bytes), SiteConfigRead::kMissing);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadSiteConfig(Path("no-dir/sorvane.conf"), &bytes), SiteConfigRead::kMissing);

  // Any bytes, as they are; a non-ASCII name.
  const std::string contents = std::string("\xEF\xBB\xBFgateway = gw:1\r\n\0#\xA4\x40\n", 24);
  WriteFile(FromUtf8(Path("設定.conf")), contents);
  EXPECT_EQ(ReadSiteConfig(Path("設定.conf"), &bytes), SiteConfigRead::kRead);
  EXPECT_EQ(bytes, contents);

  WriteFile(FromUtf8(Path("largest.conf")), std::string(kSiteConfigMaxBytes, '#'));
  EXPECT_EQ(ReadSiteConfig(Path("largest.conf"), &bytes), SiteConfigRead::kRead);
  EXPECT_EQ(bytes.size(), kSiteConfigMaxBytes);
  WriteFile(FromUtf8(Path("large.conf")), std::string(kSiteConfigMaxBytes + 1, '#'));
  EXPECT_EQ(ReadSiteConfig(Path("large.conf"), &bytes), SiteConfigRead::kUnreadable);

  fs::create_directory(FromUtf8(Path("dir.conf")));
  EXPECT_EQ(ReadSiteConfig(Path("dir.conf"), &bytes), SiteConfigRead::kUnreadable);
}

#ifndef _WIN32
TEST_F(SiteFileTest, AFifoOrAFileNobodyMayReadIsRefusedAtOnce) {
  std::string bytes;
  ASSERT_EQ(mkfifo(Path("fifo.conf").c_str(), 0644), 0);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadSiteConfig(Path("fifo.conf"), &bytes), SiteConfigRead::kUnreadable);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));

  WriteFile(Path("secret.conf"), "gateway = gw:1\n");
  ASSERT_EQ(chmod(Path("secret.conf").c_str(), 0), 0);
  AsOrdinaryUser user(dir_);
  EXPECT_EQ(ReadSiteConfig(Path("secret.conf"), &bytes), SiteConfigRead::kUnreadable);
}
#endif

TEST(DottedQuad, FourDecimalNumbersUpTo255Only) {
  for (const char* good : {"0.0.0.0", "127.0.0.1", "192.168.1.10", "255.255.255.255", "10.0.100.9"})
    EXPECT_TRUE(IsDottedQuad(good)) << good;
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.04", "1..3.4",
                          "1.2.3.-4", " 1.2.3.4", "1.2.3.4 ", "0x7f.0.0.1", "1.2.3.1000", "localhost", "2130706433"})
    EXPECT_FALSE(IsDottedQuad(bad)) << bad;
}

// Records the names asked for; answers one address for every name.
std::atomic<int> g_lookups{0};
bool CountingLookup(const std::string&, std::string* dotted) {
  ++g_lookups;
  *dotted = "10.1.2.3";
  return true;
}
bool NotAnAddress(const std::string&, std::string* dotted) {
  *dotted = "10.1";
  return true;
}
bool Hangs(const std::string&, std::string*) {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return false;
}

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  }
  void TearDown() override {
    siteconfig_test::Reset();
    WSACleanup();
  }
};

TEST_F(ResolveTest, AnAddressIsNotLookedUpANameIs) {
  siteconfig_test::SetLookup(&CountingLookup);
  g_lookups = 0;
  std::string dotted;
  ASSERT_TRUE(ResolveIPv4("192.168.1.10", &dotted));
  EXPECT_EQ(dotted, "192.168.1.10");
  EXPECT_EQ(g_lookups, 0);
  // A name that merely looks like an address in another form is looked up.
  ASSERT_TRUE(ResolveIPv4("gw.office.example", &dotted));
  EXPECT_EQ(dotted, "10.1.2.3");
  EXPECT_EQ(g_lookups, 1);

  siteconfig_test::SetLookup(&NotAnAddress);
  EXPECT_FALSE(ResolveIPv4("gw.office.example", &dotted));
}

// The system's resolver, on a name every system's hosts file holds.
TEST_F(ResolveTest, TheSystemsResolverFindsLocalhost) {
  std::string dotted;
  ASSERT_TRUE(ResolveIPv4("localhost", &dotted));
  EXPECT_EQ(dotted.rfind("127.", 0), 0u) << dotted;
  EXPECT_TRUE(IsDottedQuad(dotted)) << dotted;
}

TEST_F(ResolveTest, ALookupThatDoesNotAnswerIsGivenUpAtTheBound) {
  siteconfig_test::SetLookup(&Hangs);
  constexpr int kBoundMs = 300;
  siteconfig_test::SetResolveTimeoutMs(kBoundMs);
  std::string dotted = "kept";
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(ResolveIPv4("slow.example", &dotted));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, std::chrono::milliseconds(kBoundMs));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(dotted, "kept");
}

}  // namespace
