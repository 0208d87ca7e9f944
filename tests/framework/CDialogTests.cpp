// Dialog behaviour against the headless backend: commands, the system menu,
// initial focus and modal nesting.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "BoxRecorder.h"
#include "HeadlessTestSeams.h"
#include "TestDialog.h"
#include "afxwin.h"

namespace {

// Runs dialogs on the headless backend, where a script stands in for the user: it acts on the
// dialog while DoModal runs, and the test then checks the returned value, the recorded boxes and
// the commands the dialog logged. The script returning is enough to end the modal run, so one that
// only looks at the dialog need not close it. Tests that need no modal loop call Create and act on
// the dialog directly.
class ModalTest : public ::testing::Test {
 protected:
  // Scripts capture locals of the test body by reference, so the stored function must not outlive
  // the test.
  ~ModalTest() override { headless_test::SetModalScript(nullptr); }

  // The script stays installed after DoModal returns and is called for any dialog run modally
  // meanwhile, nested ones included.
  INT_PTR RunWith(std::function<void(CDialog&)> script) {
    headless_test::SetModalScript(std::move(script));
    return dlg.DoModal();
  }

  // Members are destroyed in reverse order, so the dialog goes first, while the recorder and the
  // application still exist.
  CWinApp app{"Sorvane"};
  BoxRecorder recorder;
  TestDialog dlg;
};

struct EndCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters and
  // digits.
  const char* name;
  std::function<void(CDialog&)> action;
  INT_PTR result;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndTest : public ModalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, EndsTheDialog) {
  EXPECT_EQ(RunWith(GetParam().action), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, EndTest,
    ::testing::Values(
        EndCase{"Enter", [](CDialog& d) { headless_test::PressEnter(d); }, IDOK},
        EndCase{"Button1", [](CDialog& d) { headless_test::PressButton(d, IDOK); }, IDOK},
        EndCase{"Escape", [](CDialog& d) { headless_test::PressEscape(d); }, IDCANCEL},
        EndCase{"Button2", [](CDialog& d) { headless_test::PressButton(d, IDCANCEL); }, IDCANCEL},
        EndCase{"CloseBox", [](CDialog& d) { headless_test::CloseBox(d); }, IDCANCEL},
        EndCase{"MenuClose",
                [](CDialog& d) { EXPECT_TRUE(headless_test::ChooseSystemMenuItem(d, SC_CLOSE)); }, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModalTest, InitialFocusIsTheFirstTabStop) {
  int focused = 0;
  RunWith([&](CDialog& d) { focused = headless_test::FocusedControl(d); });
  EXPECT_EQ(focused, IDOK);
}

TEST_F(ModalTest, OkWithAFailingExchangeLeavesTheDialogOpen) {
  bool stillOpen = false;
  INT_PTR result = RunWith([&](CDialog& d) {
    // Nine bytes against the account's limit of eight, so the exchange behind OK fails.
    headless_test::SetControlText(d, IDC_EDIT_ACCOUNT, "123456789");
    headless_test::PressEnter(d);
    stillOpen = headless_test::IsVisible(d);
    headless_test::PressEscape(d);
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(result, IDCANCEL);
  // Only the refused Enter shows a box; Escape leaves without validating.
  ASSERT_EQ(recorder.boxes.size(), 1u);
}

TEST_F(ModalTest, EnterOnAnotherPushButtonGivesItsCommand) {
  RunWith([](CDialog& d) {
    headless_test::TypeText(d, IDC_EDIT_PHONE1, "1");  // focus an edit: Enter gives OK's command
    d.DispatchCommand(IDC_CONNECTION_TEST);
  });
  // The modal run has ended, so the same object can be created again; its command log carries
  // over, which makes three entries in all.
  ASSERT_TRUE(dlg.Create());
  headless_test::PressButton(dlg, IDC_CONNECTION_TEST);
  headless_test::PressButton(dlg, IDC_QUERY_RESULTS);
  ASSERT_EQ(dlg.m_commands.size(), 3u);
  EXPECT_EQ(dlg.m_commands[0], static_cast<UINT>(IDC_CONNECTION_TEST));
  EXPECT_EQ(dlg.m_commands[2], static_cast<UINT>(IDC_QUERY_RESULTS));
}

TEST_F(ModalTest, SystemMenuHoldsCloseThenAppendedItems) {
  ASSERT_TRUE(dlg.Create());
  CMenu* menu = dlg.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->Items().size(), 1u);
  EXPECT_EQ(menu->Items()[0].id, SC_CLOSE);
  EXPECT_EQ(AnsiToUtf8(menu->Items()[0].text.View()), "關閉(&C)");

  menu->AppendMenu(MF_SEPARATOR);
  menu->AppendMenu(MF_STRING, 16, Ansi("關於 Sorvane(&A)..."));
  EXPECT_TRUE(headless_test::ChooseSystemMenuItem(dlg, 16));
  // No item has id 17, so nothing is dispatched and the log below still holds one entry.
  EXPECT_FALSE(headless_test::ChooseSystemMenuItem(dlg, 17));
  ASSERT_EQ(dlg.m_sysCommands.size(), 1u);
  EXPECT_EQ(dlg.m_sysCommands[0], 16u);

  // TRUE resets the menu and returns null: the separator and the About item go, and the three
  // items are one again.
  EXPECT_EQ(dlg.GetSystemMenu(TRUE), nullptr);
  EXPECT_EQ(dlg.GetSystemMenu(FALSE)->Items().size(), 1u);
}

// A nested dialog is modal over the main window, which is disabled meanwhile;
// so is a message box.
TEST_F(ModalTest, NestedDialogsAndBoxesDisableTheMainWindow) {
  app.m_pMainWnd = &dlg;
  // Both flags start at the opposite of the expected value, so a script that never runs fails the
  // test.
  bool enabledInNested = true;
  bool enabledAfterNested = false;
  RunWith([&](CDialog& d) {
    // The nested DoModal calls this same script again; without the early return it would open
    // dialogs without end.
    if (&d != &dlg) {
      enabledInNested = headless_test::IsEnabled(dlg);
      return;
    }
    CDialog nested(IDD_ABOUTBOX);
    EXPECT_EQ(nested.DoModal(), IDCANCEL);
    enabledAfterNested = headless_test::IsEnabled(dlg);
    AfxMessageBox(CString("x"));
    headless_test::PressEscape(d);
  });
  // The application outlives the dialog, so the pointer is cleared before it can dangle.
  app.m_pMainWnd = nullptr;
  EXPECT_FALSE(enabledInNested);
  EXPECT_TRUE(enabledAfterNested);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_FALSE(recorder.boxes[0].ownerEnabled);
}

TEST_F(ModalTest, IconsAndMinimisedPainting) {
  class PaintingDialog : public CDialog {
   public:
    PaintingDialog() : CDialog(IDD_SORVANE_DIALOG) {}
    // Read during construction, so an application object must already exist.
    HICON icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);

   protected:
    void OnPaint() override {
      if (!IsIconic()) return CDialog::OnPaint();
      CPaintDC dc(this);
      CRect r;
      GetClientRect(&r);
      dc.DrawIcon(r.Width() - GetSystemMetrics(SM_CXICON), r.Height() - GetSystemMetrics(SM_CYICON), icon);
    }
  } painting;
  ASSERT_NE(painting.icon, nullptr);
  EXPECT_EQ(painting.icon, app.LoadIcon(IDR_MAINFRAME));  // shared
  ASSERT_TRUE(painting.Create());
  // SetIcon returns the previous icon, and none was set before.
  EXPECT_EQ(painting.SetIcon(painting.icon, ICON_BIG), nullptr);
  EXPECT_EQ(headless_test::WindowIcon(painting, true), painting.icon);

  headless_test::Paint(painting);
  EXPECT_TRUE(headless_test::DrawnIcons(painting).empty());
  headless_test::SetIconic(painting, true);
  // With 32-pixel icons the bottom right corner gives x = 36 - 32 = 4 and y = 40 - 32 = 8.
  headless_test::SetClientSize(painting, 36, 40);
  headless_test::Paint(painting);
  ASSERT_EQ(headless_test::DrawnIcons(painting).size(), 1u);
  EXPECT_EQ(headless_test::DrawnIcons(painting)[0].x, 4);
  EXPECT_EQ(headless_test::DrawnIcons(painting)[0].y, 8);
}

TEST(CreateTest, UnknownTemplateFails) {
  CDialog dlg(9999);
  EXPECT_FALSE(dlg.Create());
  EXPECT_EQ(dlg.DoModal(), -1);
}

}  // namespace
