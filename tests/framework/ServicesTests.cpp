// Framework services: message boxes, the application name, the sockets
// start, the string table, dialog units and the wait cursor.
#include <gtest/gtest.h>

#include <string>

#include "AfxTestSeams.h"
#include "BackendSupport.h"
#include "BoxRecorder.h"
#include "HeadlessTestSeams.h"
#include "StringTable.h"
#include "WinsockTestSeams.h"
#include "afxwin.h"
#include "resource.h"
#include "winsock.h"

namespace {

// Calls each service and reads its effect through a test seam: boxes caught by BoxRecorder, the
// sockets reference count, the wait cursor depth. The registered application and the sockets start
// are process-wide state, so the tests keep CWinApp objects local and the socket tests reset the
// start on both sides. Texts are held as CP950 bytes and converted only for comparing. The
// remaining tests check plain calculations, such as rounding and line breaks, by their results
// alone.
struct IconCase {
  UINT given;
  UINT shown;
};

TEST(MessageBoxTest, DefaultIconCaptionAndResult) {
  const IconCase cases[] = {
      {MB_OK, MB_OK | MB_ICONEXCLAMATION},
      {MB_OKCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION},
      {MB_YESNO, MB_YESNO | MB_ICONEXCLAMATION},
      {MB_YESNOCANCEL, MB_YESNOCANCEL | MB_ICONEXCLAMATION},
      {MB_OK | MB_ICONHAND, MB_OK | MB_ICONHAND},
      {MB_OK | MB_ICONASTERISK, MB_OK | MB_ICONASTERISK},
  };
  CWinApp app{"Sorvane"};
  // IDCANCEL is no button of an MB_OK or MB_YESNO box, so getting it back shows that the box's
  // answer is passed on unchanged.
  BoxRecorder recorder(IDCANCEL);
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.given);
    recorder.boxes.clear();
    EXPECT_EQ(AfxMessageBox(CString("text"), c.given), IDCANCEL);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].type, c.shown);
    EXPECT_EQ(recorder.boxes[0].caption, "Sorvane");
    EXPECT_TRUE(recorder.boxes[0].ownerEnabled);  // no main window yet: no owner
  }
}

TEST(MessageBoxTest, StringIdOverloadShowsTheCp950Text) {
  CWinApp app{"Sorvane"};
  BoxRecorder recorder;
  AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
  AfxMessageBox(9999);  // no such string: an empty box
  ASSERT_EQ(recorder.boxes.size(), 2u);
  EXPECT_EQ(recorder.boxes[0].text, "Windows sockets 啟始失敗。");
  EXPECT_EQ(recorder.boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(recorder.boxes[1].text, "");
}

TEST(AppNameTest, FileNameWithoutDirectoryAndExtension) {
  // Only the last extension goes, so "b.c.d" gives "b.c", and the dot in the directory "x.d" does
  // not count.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/usr/local/bin/Sorvane", "Sorvane"},
      {"Sorvane", "Sorvane"},
      {"/opt/x.d/Sorvane.exe", "Sorvane"},
      {"/a/b.c.d", "b.c"},
      {"/home/用戶/簡訊", "簡訊"},
  };
  for (const auto& c : cases) {
    CWinApp app;
    app.SetModuleFileName(c.path);
    EXPECT_EQ(AnsiToUtf8(app.GetAppName().View()), c.name) << c.path;
  }
  CWinApp named("Given");
  named.SetModuleFileName("/bin/Other");
  EXPECT_EQ(named.GetAppName(), CString("Given"));
}

TEST(AppNameTest, DefaultsToTheRunningProgram) {
  CWinApp app;
  EXPECT_EQ(AfxGetApp(), &app);
  // This is the name of the test executable itself; renaming the test target breaks the check.
  EXPECT_EQ(app.GetAppName(), CString("framework_headless_tests"));
}

TEST(AppNameTest, FirstApplicationObjectIsTheOne) {
  CWinApp first;
  {
    CWinApp second;
    EXPECT_EQ(AfxGetApp(), &first);
  }
  // The end of the second object must not clear or replace the registration of the first.
  EXPECT_EQ(AfxGetApp(), &first);
}

class SocketInitTest : public ::testing::Test {
 protected:
  // The start is remembered for the whole process, so a start left by an earlier test would hide
  // the failure or the count checked here.
  void SetUp() override { afx_test::ResetSocketInit(); }
  void TearDown() override {
    winsock_test::SetStartupFails(false);
    afx_test::ResetSocketInit();
  }
};

TEST_F(SocketInitTest, FailsWhenTheStartFailsAndRetriesLater) {
  winsock_test::SetStartupFails(true);
  EXPECT_FALSE(AfxSocketInit());
  EXPECT_EQ(winsock_test::ReferenceCount(), 0);
  winsock_test::SetStartupFails(false);
  // A failed start must not be remembered as done, or this call could not raise the count to 1.
  EXPECT_TRUE(AfxSocketInit());
  EXPECT_EQ(winsock_test::ReferenceCount(), 1);
}

TEST_F(SocketInitTest, StartsOncePerProcess) {
  EXPECT_TRUE(AfxSocketInit());
  winsock_test::SetStartupFails(true);  // a second start would now fail
  EXPECT_TRUE(AfxSocketInit());
  EXPECT_EQ(winsock_test::ReferenceCount(), 1);
  afx_test::ResetSocketInit();
  EXPECT_EQ(winsock_test::ReferenceCount(), 0);
}

TEST(StringTableTest, EntriesAreCp950) {
  const CString* about = AfxFindString(IDS_ABOUTBOX);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->View(), Utf8ToAnsi("關於 Sorvane(&A)..."));
  EXPECT_EQ(about->GetLength(), 2 * 2 + 15);  // two Big5 characters, 15 ASCII bytes
  EXPECT_EQ(AfxFindString(IDS_ABOUTBOX), about);  // converted once
  EXPECT_EQ(AfxFindString(9999), nullptr);
  CString s;
  EXPECT_TRUE(s.LoadString(AFX_IDS_SCCLOSE));
  EXPECT_EQ(AnsiToUtf8(s.View()), "關閉(&C)");
}

TEST(DialogUnitsTest, MapLikeWindows) {
  using namespace afx_internal;
  const DialogBaseUnits base{6, 12};
  // Horizontal units are quarters of the base width and vertical ones eighths of the base height:
  // 232 * 6 / 4 = 348, and 27 * 6 / 4 = 40.5, which gives 41.
  EXPECT_EQ(DialogXToPixels(232, base), 348);
  EXPECT_EQ(DialogYToPixels(203, base), 305);  // 304.5 rounds up
  EXPECT_EQ(DialogXToPixels(27, base), 41);
  EXPECT_EQ(DialogYToPixels(181, base), 272);
  // The argument is the total width of 52 letters: 312 / 52 = 6, 337 / 52 is just under 6.5, and
  // 338 / 52 is 6.5 exactly.
  EXPECT_EQ(BaseUnitXFromLetterWidth(312), 6);
  EXPECT_EQ(BaseUnitXFromLetterWidth(337), 6);
  EXPECT_EQ(BaseUnitXFromLetterWidth(338), 7);  // 6.5 rounds up
  // -1.5 becomes -2: halves round away from zero, not upwards.
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
}

TEST(LineBreakTest, MultiLineTextsUseCrLf) {
  // A line break that is already CR LF is not doubled, and on the way back a lone CR stays.
  EXPECT_EQ(afx_internal::ToCrLf("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(afx_internal::FromCrLf("a\r\nb\rc"), "a\nb\rc");
}

TEST(WaitCursorTest, ShownForTheLifetime) {
  EXPECT_EQ(headless_test::WaitCursorDepth(), 0);
  {
    CWaitCursor wait;
    EXPECT_EQ(headless_test::WaitCursorDepth(), 1);
  }
  EXPECT_EQ(headless_test::WaitCursorDepth(), 0);
}

}  // namespace
