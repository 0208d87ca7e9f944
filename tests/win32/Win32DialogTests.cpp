// The message dialog on the Win32 backend: the real controls of template
// 102 with their styles and limits, the real system menu, the credentials
// file, and the connection test against the in-test gateway.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AfxTestSeams.h"
#include "Backend.h"
#include "BackendSupport.h"
#include "CSmsDlg.h"
#include "DialogTemplate.h"
#include "FakeGateway.h"
#include "GatewayTestSeams.h"
#include "Win32Probe.h"
#include "Win32TestSeams.h"
#include "afxwin.h"
#include "codepage.h"
#include "dataprotect.h"
#include "resource.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCredentials = "Sorvane.cfg";

std::string ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test runs in a fresh directory with message boxes recorded and the
// sockets library started, as the program has it.
class Win32Dialog : public testing::Test {
 protected:
  void SetUp() override {
    m_previous = fs::current_path();
    m_dir = fs::temp_directory_path() / ("sorvane-win32-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    fs::current_path(m_dir);
    afx_test::SetMessageBoxRecorder([this](const CString& text, const CString&, UINT) {
      m_boxes.push_back(AnsiToUtf8(text.View()));
      return IDOK;
    });
    ASSERT_TRUE(AfxSocketInit());
  }
  void TearDown() override {
    afx_test::SetMessageBoxRecorder({});
    gateway_test::Reset();
    fs::current_path(m_previous);
    fs::remove_all(m_dir);
  }

  // Builds the dialog as the program does and opens its window.
  void* Open(CSmsDlg& dlg) {
    AfxGetApp()->m_pMainWnd = &dlg;
    EXPECT_TRUE(dlg.Create());
    return win32_test::DialogHandle(dlg);
  }
  void Close(CSmsDlg& dlg) {
    dlg.DestroyWindow();
    AfxGetApp()->m_pMainWnd = nullptr;
  }

  std::vector<std::string> m_boxes;

 private:
  fs::path m_previous;
  fs::path m_dir;
};

TEST_F(Win32Dialog, ControlsCarryTheTemplatesStylesAndTheFieldLimits) {
  CSmsDlg dlg;
  void* h = Open(dlg);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(probe::WindowText(h), "Sorvane");
  EXPECT_TRUE(probe::IsAppWindow(h));
  EXPECT_EQ(probe::ControlText(h, IDOK), "傳送簡訊");
  EXPECT_EQ(probe::ControlText(h, IDC_QUERY_RESULTS), "查詢結果");
  EXPECT_TRUE(probe::IsPassword(h, IDC_EDIT_PASSWORD));
  EXPECT_TRUE(probe::IsMultiline(h, IDC_EDIT_MESSAGE));
  EXPECT_FALSE(probe::WantsReturn(h, IDC_EDIT_MESSAGE));
  EXPECT_FALSE(probe::HasScrolling(h, IDC_EDIT_MESSAGE));
  EXPECT_EQ(probe::TextLimit(h, IDC_EDIT_ACCOUNT), 8);
  EXPECT_EQ(probe::TextLimit(h, IDC_EDIT_PASSWORD), 8);
  for (int id = IDC_EDIT_PHONE1; id <= IDC_EDIT_PHONE6; ++id) EXPECT_EQ(probe::TextLimit(h, id), 10) << id;
  EXPECT_EQ(probe::TextLimit(h, IDC_EDIT_MESSAGE), 160);
  Close(dlg);
}

// What the platform's accessibility reports, as a screen reader reads it:
// the names the framework gives from the template (the system derives most
// of them itself), with the tab order and initial focus of the template
// untouched by the labels added for the others.
TEST_F(Win32Dialog, ScreenReadersReadTheTemplatesNamesAndTabOrderStays) {
  CSmsDlg dlg;
  void* h = Open(dlg);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(probe::AccessibleName(h), "Sorvane");
  const DialogTemplate* tmpl = AfxFindDialogTemplate(IDD_SORVANE_DIALOG);
  std::vector<int> tabStops;
  for (int i = 0; i < tmpl->controlCount; ++i) {
    const ControlTemplate& c = tmpl->controls[i];
    if (c.styles & CS_TABSTOP) tabStops.push_back(c.id);
    if (c.id == IDC_STATIC) continue;
    EXPECT_EQ(probe::AccessibleName(probe::Control(h, c.id)), afx_internal::AccessibleName(*tmpl, i)) << c.id;
  }
  EXPECT_EQ(probe::AccessibleName(probe::Control(h, IDC_EDIT_PHONE1)), "傳送號碼 1");
  EXPECT_EQ(probe::AccessibleName(probe::Control(h, IDC_EDIT_MESSAGE)), "簡訊內容");
  EXPECT_EQ(probe::AccessibleName(probe::Control(h, IDC_EDIT_ACCOUNT)), "帳號：");
  for (std::size_t i = 0; i < tabStops.size(); ++i)
    EXPECT_EQ(probe::NextTabStop(h, tabStops[i]), tabStops[(i + 1) % tabStops.size()]) << tabStops[i];
  EXPECT_EQ(probe::FocusWindow(), probe::Control(h, IDOK));
  Close(dlg);
}

// Ctrl+Enter in the multi-line message box breaks the line (CR LF), as the
// edit control without want-return does it; Enter gives the default button.
TEST_F(Win32Dialog, CtrlEnterBreaksTheLineInTheMessageBoxAndEnterSends) {
  CSmsDlg dlg;
  void* h = Open(dlg);
  ASSERT_NE(h, nullptr);
  probe::FocusControl(h, IDC_EDIT_MESSAGE);
  dlg.SetDlgItemText(IDC_EDIT_MESSAGE, "ab");
  probe::SetSelection(h, IDC_EDIT_MESSAGE, 2, 2);
  probe::PressKey(h, 0x0D /* VK_RETURN */, true);
  EXPECT_EQ(probe::ControlText(h, IDC_EDIT_MESSAGE), "ab\r\n");
  EXPECT_TRUE(m_boxes.empty());
  probe::PressKey(h, 0x0D, false);
  EXPECT_EQ(probe::ControlText(h, IDC_EDIT_MESSAGE), "ab\r\n");
  EXPECT_EQ(m_boxes, std::vector<std::string>{"請輸入帳號"});  // the send's first check
  Close(dlg);
}

TEST_F(Win32Dialog, SystemMenuEndsWithASeparatorAndTheAboutItem16) {
  CSmsDlg dlg;
  void* h = Open(dlg);
  auto items = probe::SystemMenu(h);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[items.size() - 2].first, 0u);
  EXPECT_EQ(items.back().first, IDM_ABOUTBOX);
  EXPECT_EQ(items.back().second, "關於 Sorvane(&A)...");
  Close(dlg);
}

TEST_F(Win32Dialog, FirstStartWritesTheFileWithAnEmptyAccountAndAProtectedPassword) {
  CSmsDlg dlg;
  Open(dlg);
  const std::string file = ReadFile(kCredentials);
  ASSERT_EQ(file.substr(0, 2), "\r\n");
  ASSERT_EQ(file.substr(file.size() - 2), "\r\n");
  std::string password = "x";
  EXPECT_TRUE(UnprotectData(file.substr(2, file.size() - 4), &password));
  EXPECT_EQ(password, "");
  Close(dlg);
}

TEST_F(Win32Dialog, OverlongAccountFromTheFileIsShownWhole) {
  std::ofstream(kCredentials, std::ios::binary) << "account12345\r\nplain\r\n";
  CSmsDlg dlg;
  void* h = Open(dlg);
  EXPECT_EQ(probe::ControlText(h, IDC_EDIT_ACCOUNT), "account12345");
  EXPECT_EQ(probe::ControlText(h, IDC_EDIT_PASSWORD), "plain");
  Close(dlg);
}

TEST_F(Win32Dialog, ConnectionTestLogsInWithTheTypedTextsAndSavesThem) {
  FakeGateway peer;  // answers the login: status 0, "OK"
  gateway_test::SetEndpoint("127.0.0.1", peer.Port().c_str());
  CSmsDlg dlg;
  Open(dlg);
  dlg.SetDlgItemText(IDC_EDIT_ACCOUNT, CString(Utf8ToAnsi("帳號")));
  dlg.SetDlgItemText(IDC_EDIT_PASSWORD, "pass1234");
  dlg.OnConnectionTest();
  EXPECT_EQ(m_boxes, std::vector<std::string>{"連線成功，帳號/密碼檢查正確。"});
  ASSERT_EQ(peer.Requests().size(), 1u);
  const RequestFrame request = peer.Requests()[0];
  const std::string login(request.begin(), request.end());
  EXPECT_EQ(login.substr(0, 3), std::string("\0\0\x0e", 3));
  EXPECT_EQ(login.substr(3, 14), std::string("\xb1\x62\xb8\xb9\0pass1234\0", 14));

  const std::string file = ReadFile(kCredentials);
  ASSERT_EQ(file.substr(0, 6), "\xb1\x62\xb8\xb9\r\n");
  std::string password;
  EXPECT_TRUE(UnprotectData(file.substr(6, file.size() - 8), &password));
  EXPECT_EQ(password, "pass1234");
  Close(dlg);
}

// A message box over the dialog, and the About box from its system menu.
struct ModalCase {
  const char* name;
  void (*show)(void* dialog);
};
const ModalCase kModalCases[] = {
    {"message box", [](void*) { AfxMessageBox(CString(Utf8ToAnsi("連線成功")), MB_OK); }},
    {"About box", [](void* dialog) { probe::SendSysCommand(dialog, IDM_ABOUTBOX); }},
};

// Each is modal while up (the dialog refuses input, the box is active) and,
// once closed, gives the dialog back its activation, its input and its
// focus, so typing goes on where it was.
TEST_F(Win32Dialog, ClosingABoxOverTheDialogLeavesItActiveWithTheFocusWhereItWas) {
  afx_test::SetMessageBoxRecorder({});  // the real boxes
  CSmsDlg dlg;
  void* h = Open(dlg);
  ASSERT_NE(h, nullptr);
  for (const ModalCase& c : kModalCases) {
    SCOPED_TRACE(c.name);
    probe::FocusControl(h, IDC_EDIT_MESSAGE);
    ASSERT_EQ(probe::ActiveWindow(), h);
    bool refusedInput = false;
    bool reportedUnavailable = false;
    {
      probe::OwnedWindowCloser closer(h, [&] {
        refusedInput = !dlg.GetBackendWindow()->enabled;
        reportedUnavailable = probe::AccessibleUnavailable(h);  // to screen readers
      });
      c.show(h);
      ASSERT_TRUE(closer.Closed());
      EXPECT_TRUE(refusedInput);
      EXPECT_TRUE(reportedUnavailable);
      EXPECT_FALSE(closer.OwnerWasEnabled());
      EXPECT_TRUE(closer.OwnedWasActive());
    }
    EXPECT_TRUE(probe::IsEnabled(h));
    EXPECT_FALSE(probe::AccessibleUnavailable(h));
    EXPECT_TRUE(dlg.GetBackendWindow()->enabled);
    EXPECT_EQ(probe::ActiveWindow(), h);
    EXPECT_EQ(probe::ForegroundWindow(), h);
    EXPECT_EQ(probe::FocusWindow(), probe::Control(h, IDC_EDIT_MESSAGE));
  }
  Close(dlg);
}

}  // namespace
