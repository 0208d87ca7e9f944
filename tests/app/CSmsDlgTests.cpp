// The message dialog and start-up as the user meets them, driven through the
// headless backend: controls, limits, the system menu, minimised painting and
// the sockets-start failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

#include "AfxTestSeams.h"
#include "FakeGateway.h"
#include "GatewayTestSeams.h"
#include "CSmsApp.h"
#include "CSmsDlg.h"
#include "HeadlessTestSeams.h"
#include "SiteConfigTestSeams.h"
#include "TempDir.h"
#include "WinsockTestSeams.h"
#include "afxwin.h"
#include "codepage.h"
#include "resource.h"

namespace fs = std::filesystem;
using namespace headless_test;

namespace {

class DialogTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // No site settings file: whatever this machine has in its place.
    siteconfig_test::SetPath((dir_ / "no-site-settings").string().c_str());
    afx_test::SetMessageBoxRecorder([this](const CString& text, const CString&, UINT) {
      boxes_.push_back(AnsiToUtf8(text.View()));
      return IDOK;
    });
  }
  void TearDown() override {
    afx_test::SetMessageBoxRecorder(nullptr);
    SetModalScript(nullptr);
    siteconfig_test::Reset();
#ifndef _WIN32
    winsock_test::SetStartupFails(false);
#endif
    TempDirTest::TearDown();
  }


  std::vector<std::string> boxes_;
};

struct EditLimit {
  int id;
  int limit;
};
// Limits count CP950 bytes, not characters. The phone boxes are reached by offset from the first
// id: IDC_EDIT_PHONE1 + 5 is 1007, the same control as IDC_EDIT_PHONE6.
constexpr EditLimit kEditLimits[] = {
    {IDC_EDIT_ACCOUNT, 8},     {IDC_EDIT_PASSWORD, 8},    {IDC_EDIT_PHONE1 + 0, 10},
    {IDC_EDIT_PHONE1 + 1, 10}, {IDC_EDIT_PHONE1 + 2, 10}, {IDC_EDIT_PHONE1 + 3, 10},
    {IDC_EDIT_PHONE1 + 4, 10}, {IDC_EDIT_PHONE1 + 5, 10}, {IDC_EDIT_MESSAGE, 160},
};

TEST_F(DialogTest, SocketsStartFailureShowsOnlyItsMessageAndWritesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "WSAStartup is the system's own on Windows: no seam makes it fail";
#else
  // Reset before and after the forced failure, so that neither an earlier test's sockets start nor
  // this failed one carries over.
  afx_test::ResetSocketInit();
  winsock_test::SetStartupFails(true);
  bool dialogRan = false;
  SetModalScript([&](CDialog&) { dialogRan = true; });

  EXPECT_FALSE(theApp.InitInstance());

  EXPECT_EQ(boxes_, std::vector<std::string>{"Windows sockets 啟始失敗。"});
  EXPECT_FALSE(dialogRan);
  // The loading exchange writes this file when the dialog opens, so its absence shows that
  // start-up stopped before that point.
  EXPECT_FALSE(fs::exists("Sorvane.cfg"));
  winsock_test::SetStartupFails(false);
  afx_test::ResetSocketInit();
#endif
}

// The process holds the password in clear while the dialog is open: no core
// dump may carry it off. (The Windows build's error-mode half is checked
// with the platform layer.)
TEST_F(DialogTest, StartUpTurnsCoreDumpsOffBeforeTheDialogOpens) {
#ifdef _WIN32
  GTEST_SKIP() << "no core dumps on Windows; its error reporting is checked in platform_tests";
#else
  // The flag belongs to the whole process: an earlier test's InitInstance could have left it at 0,
  // and the check below would then pass without start-up doing anything.
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);  // as a fresh process is
  afx_test::ResetSocketInit();
  // The expectations sit inside the script, which does not run if the dialog never opens; this
  // flag turns that case into a failure.
  bool checked = false;
  SetModalScript([&](CDialog& dlg) {
    if (dlg.GetTemplateId() != IDD_SORVANE_DIALOG) return;
    checked = true;
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    // With the hard limit at 0 too, an unprivileged process cannot raise the soft limit again.
    EXPECT_EQ(core.rlim_max, 0u);
  });
  EXPECT_FALSE(theApp.InitInstance());
  EXPECT_TRUE(checked);
#endif
}

TEST_F(DialogTest, FirstStartOpensEmptyDialogReadyForInput) {
  afx_test::ResetSocketInit();
  bool checked = false;
  SetModalScript([&](CDialog& dlg) {
    if (dlg.GetTemplateId() != IDD_SORVANE_DIALOG) return;
    checked = true;
    // The cast relies on the template id test above: the script is handed a plain CDialog,
    // whichever dialog is running.
    auto& sms = static_cast<CSmsDlg&>(dlg);
    EXPECT_EQ(FocusedControl(dlg), IDOK);  // the first tab stop: the send button
    for (const EditLimit& e : kEditLimits) {
      EXPECT_EQ(TextLimit(dlg, e.id), e.limit) << "control " << e.id;
      EXPECT_EQ(ControlText(dlg, e.id), "") << "control " << e.id;
    }
    EXPECT_EQ(WindowIcon(dlg, true), sms.m_hIcon);
    EXPECT_EQ(WindowIcon(dlg, false), sms.m_hIcon);
    EXPECT_NE(sms.m_hIcon, nullptr);
    // The OR is 0 only when both the status and the first text byte are 0, so one comparison
    // covers an unused slot.
    for (const ResultSlot& r : sms.m_SendResults) EXPECT_EQ(r.status | r.text[0], 0);
    // The file is written back by the loading exchange, before the user acts.
    EXPECT_TRUE(fs::exists("Sorvane.cfg"));
    PressEscape(dlg);
  });

  // FALSE is also what a normal run returns once the dialog has closed; the empty boxes_ and the
  // checked flag tell it from a failed start.
  EXPECT_FALSE(theApp.InitInstance());
  EXPECT_TRUE(checked);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(theApp.m_pMainWnd, nullptr);
  // An empty account line, then the sealed empty password: one word.
  const std::string file = ReadFile("Sorvane.cfg");
  // The two line ends take four bytes, so anything longer leaves a non-empty word, and size() - 4
  // cannot wrap below. A 20-byte file would give a 16-character word starting at offset 2.
  ASSERT_GT(file.size(), 4u);
  EXPECT_EQ(file.substr(0, 2), "\r\n");
  const std::string word = file.substr(2, file.size() - 4);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
  for (char c : word) EXPECT_TRUE(c > ' ' && c < 0x7F) << static_cast<int>(c);
}

TEST_F(DialogTest, SystemMenuHoldsAboutItemAfterSeparator) {
  CSmsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  CMenu* menu = dlg.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  const auto& items = menu->Items();
  // Guards the size() - 2 index on the next line.
  ASSERT_GE(items.size(), 2u);
  const CMenu::Item& sep = items[items.size() - 2];
  const CMenu::Item& about = items.back();
  EXPECT_EQ(sep.flags & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(about.id, 16u);
  EXPECT_EQ(AnsiToUtf8(about.text.View()), "關於 Sorvane(&A)...");
  dlg.DestroyWindow();
}

// The cases fit a comparison that ignores the low four bits, which Windows reserves in
// WM_SYSCOMMAND: 31 & 0xFFF0 is 16, the About id, while 15 gives 0 and 32 stays 32.
TEST_F(DialogTest, SystemCommandsSixteenToThirtyOneOpenAbout) {
  struct Case {
    UINT id;
    bool opensAbout;
  };
  const Case cases[] = {{15, false}, {16, true}, {17, true}, {31, true}, {32, false}};
  CSmsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  for (const Case& c : cases) {
    int aboutRuns = 0;
    // The script counts into this pass's own aboutRuns by reference, so each pass must install a
    // new one before sending its command.
    SetModalScript([&](CDialog& d) {
      if (d.GetTemplateId() == IDD_ABOUTBOX) ++aboutRuns;
    });
    dlg.WindowProc(WM_SYSCOMMAND, c.id, 0);
    EXPECT_EQ(aboutRuns, c.opensAbout ? 1 : 0) << "id " << c.id;
    EXPECT_TRUE(IsVisible(dlg)) << "id " << c.id;
  }
  // The menu item reaches the same handler.
  int aboutRuns = 0;
  SetModalScript([&](CDialog& d) {
    if (d.GetTemplateId() == IDD_ABOUTBOX) ++aboutRuns;
  });
  EXPECT_TRUE(ChooseSystemMenuItem(dlg, 16));
  EXPECT_EQ(aboutRuns, 1);
  dlg.DestroyWindow();
}

// The fields are empty here, so a cancel that wrongly ran the send command would show its account
// prompt; boxes_ must stay empty.
TEST_F(DialogTest, EveryWayOfCancellingEndsTheDialog) {
  const std::vector<std::function<void(CDialog&)>> ways = {
      [](CDialog& d) { PressEscape(d); },
      [](CDialog& d) { PressButton(d, IDCANCEL); },
      [](CDialog& d) { CloseBox(d); },
      [](CDialog& d) { EXPECT_TRUE(ChooseSystemMenuItem(d, SC_CLOSE)); },
  };
  for (size_t i = 0; i < ways.size(); ++i) {
    SetModalScript([&](CDialog& d) {
      if (d.GetTemplateId() == IDD_SORVANE_DIALOG) ways[i](d);
    });
    CSmsDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "way " << i;
    EXPECT_TRUE(boxes_.empty()) << "way " << i;
  }
}

// Enter in the message box presses the default button, which is the send button. The account is
// empty, so the command stops at its first check. Visibility is read before Escape, which closes
// the dialog in any case.
TEST_F(DialogTest, EnterInMessageBoxStartsSendAndKeepsDialogOpen) {
  bool stillOpen = false;
  SetModalScript([&](CDialog& d) {
    if (d.GetTemplateId() != IDD_SORVANE_DIALOG) return;
    TypeText(d, IDC_EDIT_MESSAGE, "hello");
    PressEnter(d);  // focus is in the message box
    stillOpen = IsVisible(d);
    PressEscape(d);
  });
  CSmsDlg dlg;
  dlg.DoModal();
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(boxes_, std::vector<std::string>{"請輸入帳號"});  // the send command's first check
}

TEST_F(DialogTest, EachFieldTakesItsLimitInBytesAndRefusesOneMore) {
  CSmsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  for (const EditLimit& e : kEditLimits) {
    SetControlText(dlg, e.id, std::string(static_cast<size_t>(e.limit), '7'));
    EXPECT_TRUE(dlg.UpdateData(TRUE)) << "control " << e.id;
  }
  for (const EditLimit& e : kEditLimits) {
    boxes_.clear();
    SetControlText(dlg, e.id, std::string(static_cast<size_t>(e.limit) + 1, '7'));
    EXPECT_FALSE(dlg.UpdateData(TRUE)) << "control " << e.id;
    EXPECT_EQ(boxes_, std::vector<std::string>{"請輸入少於 " + std::to_string(e.limit) + "個文字."});
    EXPECT_EQ(FocusedControl(dlg), e.id);
    // Back to a valid length, because UpdateData stops at the first field that fails: a 9-byte
    // account left in place would raise its own message in the password's pass.
    SetControlText(dlg, e.id, std::string(static_cast<size_t>(e.limit), '7'));
  }
  // A Big5 character counts two bytes: four fit the password box, five do not.
  SetControlText(dlg, IDC_EDIT_PASSWORD, "密碼密碼");
  EXPECT_TRUE(dlg.UpdateData(TRUE));
  SetControlText(dlg, IDC_EDIT_PASSWORD, "密碼密碼密");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  dlg.DestroyWindow();
}

// The account loses its line end, the password is cut at the NUL, and the lone \n in the message
// becomes \r\n. Strings with a NUL are built with an explicit length, as a plain literal would end
// there. The phone literal is in two pieces because \0 followed by 34 would be read as the single
// octal escape \034; its length is 4 + 1 + 6 = 11.
TEST_F(DialogTest, PastedLineEndsAndNulsDoNotReachTheFields) {
  CSmsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  TypeText(dlg, IDC_EDIT_ACCOUNT, "demo\r\n");
  TypeText(dlg, IDC_EDIT_PASSWORD, std::string("pw\0x", 4));
  TypeText(dlg, IDC_EDIT_MESSAGE, "one\ntwo");
  ASSERT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strAccount, CString("demo"));
  EXPECT_EQ(dlg.m_strPassword, CString("pw"));
  EXPECT_EQ(dlg.m_strMessage, CString("one\r\ntwo"));
  // Nor a NUL that a program put into a control.
  SetControlText(dlg, IDC_EDIT_PHONE1, std::string("0912\0" "345678", 11));
  ASSERT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strPhone[0], CString("0912"));
  dlg.DestroyWindow();
}

// The exchange goes field by field: the account is stored, then the 9-byte password is stored and
// fails the limit of 8, so the phone is never reached. The file is written only when the whole
// exchange succeeds.
TEST_F(DialogTest, FailedSaveKeepsEarlierFieldsAndDoesNotRewriteCredentials) {
  CSmsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  const std::string before = ReadFile("Sorvane.cfg");
  SetControlText(dlg, IDC_EDIT_ACCOUNT, "abc");
  SetControlText(dlg, IDC_EDIT_PASSWORD, "123456789");
  SetControlText(dlg, IDC_EDIT_PHONE1, "0912345678");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strAccount, CString("abc"));
  EXPECT_EQ(dlg.m_strPassword, CString("123456789"));
  EXPECT_EQ(dlg.m_strPhone[0], CString(""));  // later fields keep their values
  EXPECT_EQ(ReadFile("Sorvane.cfg"), before);
  dlg.DestroyWindow();
}

TEST_F(DialogTest, OverlongAccountFromFileIsShownWholeAndStopsTheNextExchange) {
  {
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // dialog's constructor reads it.
    std::ofstream("Sorvane.cfg", std::ios::binary) << "abcdefghij\r\nplain\r\n";
  }
  CSmsDlg dlg;
  EXPECT_EQ(dlg.m_strAccount, CString("abcdefghij"));
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(ControlText(dlg, IDC_EDIT_ACCOUNT), "abcdefghij");
  // Taken after Create, since the loading exchange rewrites the file; only a write by the
  // connection test would make the later comparison fail.
  const std::string afterStart = ReadFile("Sorvane.cfg");
  dlg.OnConnectionTest();
  EXPECT_EQ(boxes_, std::vector<std::string>{"請輸入少於 8個文字."});
  EXPECT_EQ(FocusedControl(dlg), IDC_EDIT_ACCOUNT);
  EXPECT_EQ(ReadFile("Sorvane.cfg"), afterStart);
  dlg.DestroyWindow();
}

// Both texts mix Big5 and ASCII and fit the 8-byte limits: the account is 2 + 2 + 1 + 1 = 6 bytes,
// the password 2 + 4 = 6.
TEST_F(DialogTest, CredentialsComeBackAtTheNextStartAndThePasswordIsNotInClear) {
  FakeGateway gateway;
  gateway_test::SetEndpoint("127.0.0.1", gateway.Port().c_str());
  afx_test::ResetSocketInit();
  SetModalScript([&](CDialog& d) {
    if (d.GetTemplateId() != IDD_SORVANE_DIALOG) return;
    TypeText(d, IDC_EDIT_ACCOUNT, "帳號 a");
    TypeText(d, IDC_EDIT_PASSWORD, "pw密碼");
    PressButton(d, IDC_CONNECTION_TEST);
    PressEscape(d);
  });
  theApp.InitInstance();
  ASSERT_EQ(boxes_, std::vector<std::string>{"連線成功，帳號/密碼檢查正確。"});

  const std::string file = ReadFile("Sorvane.cfg");
  const std::string account = Utf8ToAnsi("帳號 a");
  ASSERT_EQ(file.compare(0, account.size() + 2, account + "\r\n"), 0);
  // Searched for as CP950 bytes, the form the clear password would have in the file; a UTF-8
  // search could miss it.
  EXPECT_EQ(file.find(Utf8ToAnsi("pw密碼")), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");

  // The second run types nothing, so what its boxes show must have come from the file.
  std::string account2, password2;
  SetModalScript([&](CDialog& d) {
    if (d.GetTemplateId() != IDD_SORVANE_DIALOG) return;
    account2 = ControlText(d, IDC_EDIT_ACCOUNT);
    password2 = ControlText(d, IDC_EDIT_PASSWORD);
    PressEscape(d);
  });
  theApp.InitInstance();
  EXPECT_EQ(account2, "帳號 a");
  EXPECT_EQ(password2, "pw密碼");
  gateway_test::Reset();
}

// The expected values follow (side - 32 + 1) / 2 with C++ integer division: 37 gives 6 / 2 = 3, 36
// gives 5 / 2 = 2, and 0 gives -31 / 2 = -15, where rounding down would give -16.
TEST(IconOrigin, CentresRoundingTowardZero) {
  struct Case {
    int side;
    int expected;
  };
  for (Case c : {Case{36, 2}, Case{37, 3}, Case{0, -15}, Case{32, 0}, Case{33, 1}}) {
    CPoint p = IconOrigin(c.side, c.side, 32, 32);
    EXPECT_EQ(p.x, c.expected) << c.side;
    EXPECT_EQ(p.y, c.expected) << c.side;
  }
}

TEST_F(DialogTest, MinimisedWindowPaintsItsIconCentred) {
  CSmsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  SetIconic(dlg, true);
  // Width and height differ so that swapped axes would show: x must be 3 and y must be 2.
  SetClientSize(dlg, 37, 36);
  Paint(dlg);
  std::vector<DrawnIcon> drawn = DrawnIcons(dlg);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].x, 3);
  EXPECT_EQ(drawn[0].y, 2);
  EXPECT_EQ(drawn[0].icon, dlg.m_hIcon);
  EXPECT_EQ(dlg.WindowProc(WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(dlg.m_hIcon));
  dlg.DestroyWindow();
}

}  // namespace
