// The site settings file: what each kind of line means (a table of bytes),
// the text of its message box, and the start-up that reads it, through the
// headless dialog against the in-test gateway: the gateway it names is the
// one the commands reach, by dotted address or by host name, and a bad
// file shows one box and leaves the commands with no gateway (never the
// built-in one).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AfxTestSeams.h"
#include "CSmsApp.h"
#include "CSmsDlg.h"
#include "FakeGateway.h"
#include "GatewayEndpoint.h"
#include "GatewayTestSeams.h"
#include "HeadlessTestSeams.h"
#include "SiteConfig.h"
#include "SiteConfigTestSeams.h"
#include "TempDir.h"
#include "WinsockTestSeams.h"
#include "codepage.h"
#include "resource.h"

namespace fs = std::filesystem;
using namespace headless_test;
using siteconfig::Fault;

namespace {

// ---- The lines, as bytes ------------------------------------------------

struct ParseCase {
  const char* name;
  std::string bytes;
  Fault fault;
  int line;          // the faulty line, or the gateway's line
  std::string host;  // fault kNone
  std::string port;  // fault kNone
  std::string word;  // the word at fault
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesTheGatewayOrTheFirstFault) {
  const ParseCase& c = GetParam();
  const siteconfig::Setting s = siteconfig::Parse(c.bytes);
  EXPECT_EQ(s.fault, c.fault);
  EXPECT_EQ(s.line, c.line);
  EXPECT_EQ(s.host, c.host);
  EXPECT_EQ(s.port, c.port);
  EXPECT_EQ(s.word, c.word);
}

const std::string kPackaged =
    "# The gateway, as HOST:PORT.\n"
    "# gateway = 127.0.0.1:8000\n";

INSTANTIATE_TEST_SUITE_P(
    SiteConfig, ParseTest,
    ::testing::Values(
        // Nothing named: the built-in gateway.
        ParseCase{"Empty", "", Fault::kNone, 0, "", "", ""},
        ParseCase{"AsPackaged", kPackaged, Fault::kNone, 0, "", "", ""},
        ParseCase{"BlanksAndComments", "\n   \n\t# gateway = x\n  #gateway=y:1\r\n", Fault::kNone, 0, "", "", ""},
        // Good lines.
        ParseCase{"Address", "gateway = 192.168.1.10:8000\n", Fault::kNone, 1, "192.168.1.10", "8000", ""},
        ParseCase{"NameAfterComments", kPackaged + "\ngateway = sms-gw.office.example:8123\n", Fault::kNone, 4,
                  "sms-gw.office.example", "8123", ""},
        ParseCase{"NoBlanksNoNewline", "gateway=gw:1", Fault::kNone, 1, "gw", "1", ""},
        ParseCase{"TabsAndSpaces", " \t gateway \t=\t 10.0.0.1:65535 \t\n", Fault::kNone, 1, "10.0.0.1", "65535", ""},
        ParseCase{"CrLf", "# Sorvane\r\ngateway = gw.example:8000\r\n", Fault::kNone, 2, "gw.example", "8000", ""},
        ParseCase{"Utf8Bom", "\xEF\xBB\xBFgateway = gw:8000\r\n", Fault::kNone, 1, "gw", "8000", ""},
        ParseCase{"TrailingDotAndLeadingZerosOfThePort", "gateway = gw.example.:08000", Fault::kNone, 1,
                  "gw.example.", "8000", ""},
        ParseCase{"DigitLabelsInAName", "gateway = 1-2.3com:80", Fault::kNone, 1, "1-2.3com", "80", ""},
        // Faults: the first one, on its line.
        ParseCase{"Utf16", std::string("\xFF\xFEg\0a\0", 6), Fault::kUtf16, 1, "", "", ""},
        ParseCase{"NoEquals", "# x\ngateway 10.0.0.1:8000\n", Fault::kNotSetting, 2, "", "", ""},
        ParseCase{"IniSection", "[Sorvane]\ngateway = gw:8000\n", Fault::kNotSetting, 1, "", "", ""},
        ParseCase{"UnknownKey", "gateway = gw:8000\nGateway = gw:8000\n", Fault::kUnknownKey, 2, "", "", "Gateway"},
        ParseCase{"OtherKey", "server = gw:8000\n", Fault::kUnknownKey, 1, "", "", "server"},
        ParseCase{"GivenTwice", "gateway = a:1\n\ngateway = a:1\n", Fault::kRepeated, 3, "", "", ""},
        ParseCase{"EmptyValue", "gateway =\n", Fault::kEmptyHost, 1, "", "", ""},
        ParseCase{"EmptyHost", "gateway = :8000\n", Fault::kEmptyHost, 1, "", "", ""},
        ParseCase{"NoPort", "gateway = 10.0.0.1\n", Fault::kNoPort, 1, "", "", "10.0.0.1"},
        ParseCase{"EmptyPort", "gateway = gw:\n", Fault::kBadPort, 1, "", "", ""},
        ParseCase{"PortZero", "gateway = gw:0\n", Fault::kBadPort, 1, "", "", "0"},
        ParseCase{"PortTooLarge", "gateway = gw:65536\n", Fault::kBadPort, 1, "", "", "65536"},
        ParseCase{"PortNotDecimal", "gateway = gw:0x1F40\n", Fault::kBadPort, 1, "", "", "0x1F40"},
        ParseCase{"CommentAfterTheValue", "gateway = gw:8000 # the office\n", Fault::kBadPort, 1, "", "",
                  "8000 # the office"},
        ParseCase{"BlankInTheHost", "gateway = gw :8000\n", Fault::kBadHost, 1, "", "", "gw "},
        ParseCase{"AddressPartTooLarge", "gateway = 10.0.0.256:8000\n", Fault::kBadHost, 1, "", "", "10.0.0.256"},
        // inet_addr would read 010 as octal 8, and 10.1 as 10.0.0.1.
        ParseCase{"AddressWithLeadingZero", "gateway = 010.0.0.1:8000\n", Fault::kBadHost, 1, "", "", "010.0.0.1"},
        ParseCase{"ShortAddress", "gateway = 10.1:8000\n", Fault::kBadHost, 1, "", "", "10.1"},
        ParseCase{"Ipv6", "gateway = [::1]:8000\n", Fault::kBadHost, 1, "", "", "[::1]"},
        ParseCase{"Underscore", "gateway = sms_gw:8000\n", Fault::kBadHost, 1, "", "", "sms_gw"},
        ParseCase{"HyphenAtALabelsEnd", "gateway = gw-.example:8000\n", Fault::kBadHost, 1, "", "", "gw-.example"},
        ParseCase{"EmptyLabel", "gateway = gw..example:8000\n", Fault::kBadHost, 1, "", "", "gw..example"},
        ParseCase{"NonAscii", "gateway = 閘道:8000\n", Fault::kBadHost, 1, "", "", "閘道"},
        ParseCase{"NulInTheHost", std::string("gateway = g\0w:8000\n", 19), Fault::kBadHost, 1, "", "",
                  std::string("g\0w", 3)},
        ParseCase{"FaultAfterAGoodLine", "gateway = gw:8000\nport = 1\n", Fault::kUnknownKey, 2, "", "", "port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteConfigText, NamesTheFileTheLineAndWhy) {
  struct Case {
    std::string bytes;
    const char* expected;  // UTF-8
  };
  const Case cases[] = {
      {"gateway = gw:65536\n",
       "設定檔 /etc/sorvane/sorvane.conf 第 1 行有誤：埠號「65536」不對，須是 1 到 65535 之間的數字。\n"
       "修正後請重新啟動 Sorvane；在此之前不會連線到任何閘道。"},
      {"# x\n\ngateway = a:1\ngateway = b:2\n",
       "設定檔 /etc/sorvane/sorvane.conf 第 4 行有誤：gateway 已在第 3 行設定過。\n"
       "修正後請重新啟動 Sorvane；在此之前不會連線到任何閘道。"},
      // Bytes that are no printable ASCII are shown as "?".
      {"gat\x01way = x:1\n",
       "設定檔 /etc/sorvane/sorvane.conf 第 1 行有誤：沒有「gat?way」這個設定，只能設定 gateway。\n"
       "修正後請重新啟動 Sorvane；在此之前不會連線到任何閘道。"},
  };
  for (const Case& c : cases) {
    const CString text = siteconfig::FaultText(siteconfig::Parse(c.bytes), "/etc/sorvane/sorvane.conf");
    EXPECT_EQ(AnsiToUtf8(text.View()), c.expected);
  }
}

// ---- Start-up and the commands ------------------------------------------

const char* const kAccount = "acct";
const char* const kPassword = "pw";

class SiteStartTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = (dir_ / "sorvane.conf").string();
    siteconfig_test::SetPath(path_.c_str());
    afx_test::SetMessageBoxRecorder([this](const CString& text, const CString&, UINT) {
      // Before the dialog exists, or over it.
      boxes_.push_back({AnsiToUtf8(text.View()), opened_});
      return IDOK;
    });
    afx_test::ResetSocketInit();
  }
  void TearDown() override {
    afx_test::SetMessageBoxRecorder(nullptr);
    SetModalScript(nullptr);
    siteconfig_test::Reset();
    gateway_test::Reset();
    winsock_test::Reset();
    TempDirTest::TearDown();
  }

  // Starts the program; in its dialog, types the account and password and
  // presses each button given, in order.
  void StartAndPress(const std::vector<int>& buttons) {
    fs::remove("Sorvane.cfg");  // the account and password typed are the only ones
    opened_ = false;
    SetModalScript([&](CDialog& d) {
      if (!Opened(d)) return;
      for (int id : buttons) PressButton(d, id);
      PressEscape(d);
    });
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(opened_) << "the dialog did not open";
  }

  // For the message dialog (not the About box): notes that it opened and
  // fills in what a send needs.
  bool Opened(CDialog& d) {
    if (d.GetTemplateId() != IDD_SORVANE_DIALOG) return false;
    opened_ = true;
    TypeText(d, IDC_EDIT_ACCOUNT, kAccount);
    TypeText(d, IDC_EDIT_PASSWORD, kPassword);
    TypeText(d, IDC_EDIT_PHONE1, "0912345678");
    TypeText(d, IDC_EDIT_MESSAGE, "hello");
    return true;
  }

  // The texts of the boxes shown.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes_) out.push_back(b.first);
    return out;
  }

  std::string path_;
  std::vector<std::pair<std::string, bool>> boxes_;  // text, and whether the dialog was open
  bool opened_ = false;
};

const std::string kTestOk = "連線成功，帳號/密碼檢查正確。";
const std::string kSent = "傳送完成! 傳送結果紀錄在Sorvane1.txt";

TEST_F(SiteStartTest, WithoutTheFileOrTheLineTheBuiltInGatewayStays) {
  for (const char* contents : {static_cast<const char*>(nullptr), "# gateway = 127.0.0.1:8000\n"}) {
    if (contents) WriteFile(path_, contents);
    boxes_.clear();
    StartAndPress({});
    EXPECT_TRUE(boxes_.empty());
    const gateway::Target target = gateway::CurrentTarget();
    EXPECT_EQ(target.host.View(), SORVANE_GATEWAY_ADDRESS);
    EXPECT_EQ(target.port.View(), "8000");
    EXPECT_TRUE(target.problem.IsEmpty());
  }
}

// The address or the name in the file, looked up when the command runs,
// is what the client connects to: the login reaches the in-test gateway.
TEST_F(SiteStartTest, TheNamedGatewayTakesTheCommandsByAddressOrName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    FakeGateway gateway;
    WriteFile(path_, std::string("# the office's gateway\r\ngateway = ") + host + ":" + gateway.Port() + "\r\n");
    boxes_.clear();
    StartAndPress({IDC_CONNECTION_TEST, IDOK});
    EXPECT_EQ(Texts(), (std::vector<std::string>{kTestOk, kSent}));
    const auto requests = gateway.Requests();
    ASSERT_EQ(requests.size(), 3u);  // login; login and one submit
    EXPECT_EQ(fake_frame::Fields(requests[0]), (std::vector<std::string>{kAccount, kPassword}));
    EXPECT_EQ(fake_frame::Kind(requests[2]), 1);
  }
}

// A bad file: one box before the dialog opens, and then every command
// says the same instead of trying any gateway, the built-in one included.
TEST_F(SiteStartTest, ABadLineShowsOneBoxAndLeavesNoGateway) {
  WriteFile(path_, "gateway = 127.0.0.1:80000\n");
  FakeGateway elsewhere;
  const std::string expected = AnsiToUtf8(siteconfig::FaultText(siteconfig::Parse(ReadFile(path_)), path_).View());
  ASSERT_NE(expected.find("第 1 行"), std::string::npos);

  SetModalScript([&](CDialog& d) {
    if (!Opened(d)) return;
    // A first connection, redirected, leaves its address as the last one
    // connected to; without the redirection nothing may connect at all.
    gateway_test::SetEndpoint("127.0.0.1", elsewhere.Port().c_str());
    PressButton(d, IDC_CONNECTION_TEST);
    const auto lastAddress = winsock_test::LastConnectAddress();
    gateway_test::SetEndpoint("", nullptr);
    for (int id : {IDC_CONNECTION_TEST, IDOK, IDC_QUERY_RESULTS}) PressButton(d, id);
    EXPECT_EQ(winsock_test::LastConnectAddress(), lastAddress);
    PressEscape(d);
  });
  EXPECT_FALSE(theApp.InitInstance());

  ASSERT_EQ(boxes_.size(), 5u);
  EXPECT_EQ(boxes_[0], std::make_pair(expected, false));  // at start, before the dialog
  EXPECT_EQ(boxes_[1].first, kTestOk);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(boxes_[i], std::make_pair(expected, true)) << i;
  EXPECT_FALSE(fs::exists("Sorvane1.txt"));
  EXPECT_EQ(elsewhere.Requests().size(), 1u);
}

TEST_F(SiteStartTest, AFileThatCannotBeReadIsShownAsSuch) {
  fs::create_directory(path_);  // no regular file
  StartAndPress({IDC_CONNECTION_TEST});
  const std::string expected = "無法讀取設定檔 " + path_ +
                               "（不是一般檔案、沒有讀取權限，或大於 64 KB）。\n"
                               "修正後請重新啟動 Sorvane；在此之前不會連線到任何閘道。";
  EXPECT_EQ(Texts(), (std::vector<std::string>{expected, expected}));
}

// A name the resolver does not know, or does not answer for within the
// bound: each command says so and sends nothing.
bool Unknown(const std::string&, std::string*) { return false; }
bool Slow(const std::string&, std::string* dotted) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  *dotted = "127.0.0.1";
  return true;
}

TEST_F(SiteStartTest, ANameWithoutAddressFailsEachCommandWithItsName) {
  FakeGateway gateway;
  WriteFile(path_, "gateway = gw.office.example:" + gateway.Port() + "\n");
  const std::string expected = "找不到閘道主機 gw.office.example 的 IPv4 位址（" + path_ +
                               " 的 gateway 設定），請檢查主機名稱與網路。";
  constexpr int kBoundMs = 200;
  siteconfig_test::SetResolveTimeoutMs(kBoundMs);
  for (siteconfig_test::Lookup lookup : {&Unknown, &Slow}) {
    siteconfig_test::SetLookup(lookup);
    boxes_.clear();
    const auto began = std::chrono::steady_clock::now();
    StartAndPress({IDC_CONNECTION_TEST, IDOK});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(Texts(), (std::vector<std::string>{expected, expected}));
    // Two lookups, each given up at the bound, not at the resolver's end.
    EXPECT_LT(took, std::chrono::seconds(2));
  }
  EXPECT_TRUE(gateway.Requests().empty());
}

}  // namespace
