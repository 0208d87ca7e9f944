// Field exchange against the headless backend: byte limits, the failed save,
// the unencodable character and exceptions inside an exchange.
#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <string>

#include "BoxRecorder.h"
#include "HeadlessTestSeams.h"
#include "TestDialog.h"
#include "afxwin.h"

namespace {

// Checks UpdateData in both directions: saving moves control text through DoDataExchange into the
// dialog's ANSI strings, and loading moves it back. A field that fails shows one box, takes the
// focus with its text selected and stops the exchange, so later fields keep their values. The
// fixture creates the dialog first, which already runs one loading exchange, so m_nCompleted is 1
// before a save and 2 after a good one. Further dialogs replace the exchange with one that throws
// or that fails while loading.
class ExchangeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test works on a dialog
  // without controls.
  void SetUp() override { ASSERT_TRUE(dlg.Create()); }

  CWinApp app{"Sorvane"};
  BoxRecorder recorder;
  TestDialog dlg;
};

struct LimitCase {
  const char* name;
  int control;
  std::string text;  // UTF-8
  bool passes;
  // Read only when the save is expected to fail; passing cases leave it empty.
  const char* message;
};

// Names the case in test output.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LimitTest : public ExchangeTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, SavingMeasuresBytes) {
  const LimitCase& c = GetParam();
  headless_test::SetControlText(dlg, c.control, c.text);
  EXPECT_EQ(dlg.UpdateData(TRUE), c.passes ? TRUE : FALSE);
  if (c.passes) {
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_EQ(dlg.m_nCompleted, 2);  // loading and this save
    return;
  }
  // From here on the save was refused: exactly one box, and the user is put back in the field at
  // fault.
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, c.message);
  EXPECT_EQ(recorder.boxes[0].caption, "Sorvane");
  EXPECT_EQ(recorder.boxes[0].type, MB_ICONEXCLAMATION);
  EXPECT_EQ(headless_test::FocusedControl(dlg), c.control);
  headless_test::Selection sel = headless_test::GetSelection(dlg, c.control);
  EXPECT_EQ(sel.start, 0);
  EXPECT_GT(sel.end, 0);
  EXPECT_EQ(dlg.m_nCompleted, 1);
}

// Big5 takes two bytes for each Chinese character, so four fill the eight-byte limit exactly and
// one more ASCII digit makes nine. The second byte of 功 is 0x5C, the backslash, and must count as
// an ordinary byte: four of them are still eight.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    ::testing::Values(
        LimitCase{"EightBytes", IDC_EDIT_ACCOUNT, "12345678", true, ""},
        LimitCase{"NineBytes", IDC_EDIT_ACCOUNT, "123456789", false, "請輸入少於 8個文字."},
        LimitCase{"FourBig5", IDC_EDIT_PASSWORD, "一二三四", true, ""},
        LimitCase{"FiveBig5", IDC_EDIT_PASSWORD, "一二三四五", false, "請輸入少於 8個文字."},
        LimitCase{"Big5PlusAsciiOver", IDC_EDIT_PASSWORD, "一二三四5", false, "請輸入少於 8個文字."},
        LimitCase{"BackslashTrailByte", IDC_EDIT_PASSWORD, "功功功功", true, ""},
        LimitCase{"MessageAtLimit", IDC_EDIT_MESSAGE, std::string(160, 'x'), true, ""},
        LimitCase{"MessageOver", IDC_EDIT_MESSAGE, std::string(161, 'x'), false, "請輸入少於 160個文字."},
        LimitCase{"Big5MessageOver", IDC_EDIT_MESSAGE, [] {
                    std::string s;
                    // 81 characters make 162 bytes, over 160, although a count of characters would
                    // pass.
                    for (int i = 0; i < 81; ++i) s += "簡";
                    return s;
                  }(), false, "請輸入少於 160個文字."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, FailedSaveKeepsEarlierFieldsAndStopsThere) {
  // Differs from the text in the control, so an unwanted copy of the later field would show.
  dlg.m_strMessage = Ansi("舊的");
  headless_test::SetControlText(dlg, IDC_EDIT_ACCOUNT, "帳號");
  headless_test::SetControlText(dlg, IDC_EDIT_PASSWORD, "一二三四五");
  headless_test::SetControlText(dlg, IDC_EDIT_MESSAGE, "新的");

  EXPECT_FALSE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strAccount, Ansi("帳號"));          // earlier: the new value
  // The text is stored before its length is checked, so a refused save still changes this member:
  // five characters, ten bytes.
  EXPECT_EQ(dlg.m_strPassword, Ansi("一二三四五"));  // itself: the over-long text
  EXPECT_EQ(dlg.m_strMessage, Ansi("舊的"));          // later: untouched
  EXPECT_EQ(dlg.m_nCompleted, 1);                     // the rest did not run
}

TEST_F(ExchangeTest, LoadingShowsFieldsWholeAndSetsLimits) {
  dlg.m_strAccount = Ansi("一二三四五六");  // 12 bytes, over its limit
  dlg.m_strMessage = CString("line 1\r\nline 2");
  // The limit set on an edit restricts typing only; it does not cut text that the program loads.
  ASSERT_TRUE(dlg.UpdateData(FALSE));
  EXPECT_EQ(headless_test::ControlText(dlg, IDC_EDIT_ACCOUNT), "一二三四五六");
  EXPECT_EQ(headless_test::ControlText(dlg, IDC_EDIT_MESSAGE), "line 1\nline 2");
  EXPECT_EQ(headless_test::TextLimit(dlg, IDC_EDIT_ACCOUNT), 8);
  EXPECT_EQ(headless_test::TextLimit(dlg, IDC_EDIT_PASSWORD), 8);
  EXPECT_EQ(headless_test::TextLimit(dlg, IDC_EDIT_MESSAGE), 160);
  EXPECT_TRUE(recorder.boxes.empty());

  // The saving exchange hands the message back with CR LF, and the over-long
  // account fails it.
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "請輸入少於 8個文字.");
  // The account control still holds the twelve bytes, so changing the member is not enough: it has
  // to be loaded into the control before the next save can pass.
  dlg.m_strAccount = CString("ok");
  ASSERT_TRUE(dlg.UpdateData(FALSE));
  ASSERT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strMessage, CString("line 1\r\nline 2"));
}

// TypeText obeys the edit's limit as a keyboard would, while SetControlText puts in the whole
// text, which is how other tests get over-long text into a control.
TEST_F(ExchangeTest, TypingStopsAtTheLimitInCharacters) {
  headless_test::SetControlText(dlg, IDC_EDIT_PASSWORD, "");
  headless_test::TypeText(dlg, IDC_EDIT_PASSWORD, "123456789");
  EXPECT_EQ(headless_test::ControlText(dlg, IDC_EDIT_PASSWORD), "12345678");

  // Five Big5 characters fit the box (8 characters), then fail the bytes.
  headless_test::SetControlText(dlg, IDC_EDIT_PASSWORD, "");
  headless_test::TypeText(dlg, IDC_EDIT_PASSWORD, "一二三四五");
  EXPECT_EQ(headless_test::ControlText(dlg, IDC_EDIT_PASSWORD), "一二三四五");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
}

struct UnencodableCase {
  const char* name;
  const char* text;
};

// Names the case in test output.
void PrintTo(const UnencodableCase& c, std::ostream* os) { *os << c.name; }

class UnencodableTest : public ExchangeTest, public ::testing::WithParamInterface<UnencodableCase> {};

TEST_P(UnencodableTest, SavingRefusesAndKeepsTheField) {
  // Known old values in the failing field and the one after it show that neither is overwritten.
  dlg.m_strPassword = CString("before");
  dlg.m_strMessage = CString("later");
  headless_test::SetControlText(dlg, IDC_EDIT_ACCOUNT, "acct");
  headless_test::SetControlText(dlg, IDC_EDIT_PASSWORD, GetParam().text);
  headless_test::SetControlText(dlg, IDC_EDIT_MESSAGE, "changed");

  EXPECT_FALSE(dlg.UpdateData(TRUE));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "含有無法傳送的字元，請修改後再試。");
  EXPECT_EQ(recorder.boxes[0].type, MB_ICONEXCLAMATION);
  EXPECT_EQ(dlg.m_strAccount, CString("acct"));
  // Unlike over-long text, which is stored and then refused, text that cannot be converted is
  // refused before the member is touched.
  EXPECT_EQ(dlg.m_strPassword, CString("before"));  // nothing lossy stored
  EXPECT_EQ(dlg.m_strMessage, CString("later"));
  EXPECT_EQ(dlg.m_nCompleted, 1);
  EXPECT_EQ(headless_test::FocusedControl(dlg), IDC_EDIT_PASSWORD);
  headless_test::Selection sel = headless_test::GetSelection(dlg, IDC_EDIT_PASSWORD);
  EXPECT_EQ(sel.start, 0);
  EXPECT_GT(sel.end, 0);
}

// One bad character spoils the whole text: "ab" and 我 convert, but the emoji and 们 beside them
// have no Big5 code.
INSTANTIATE_TEST_SUITE_P(Characters, UnencodableTest,
                         ::testing::Values(UnencodableCase{"Emoji", "ab😀"},
                                           UnencodableCase{"SimplifiedOnly", "我们"},
                                           UnencodableCase{"CircledDigit", "①"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A question mark is the usual substitute for a character that cannot be converted, so finding one
// in the result must not count as a failure.
TEST_F(ExchangeTest, QuestionMarkItselfIsKept) {
  headless_test::SetControlText(dlg, IDC_EDIT_PASSWORD, "a?b");
  EXPECT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strPassword, CString("a?b"));
}

// An exchange that throws what it is told to.
class ThrowingDialog : public CDialog {
 public:
  enum class Throw { None, NoMemory, Other, MissingControl };
  explicit ThrowingDialog(Throw onSave) : CDialog(IDD_SORVANE_DIALOG), m_onSave(onSave) {}
  // Loading sets this too, so a test must clear it after Create and before the save it watches.
  bool m_reachedEnd = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    // Throws on saving only; otherwise the loading exchange inside Create would already fail.
    if (pDX->m_bSaveAndValidate) {
      switch (m_onSave) {
        case Throw::NoMemory:
          throw std::bad_alloc();
        case Throw::Other:
          // An int belongs to no exception class, so only a handler that catches everything can
          // stop it.
          throw 42;
        case Throw::MissingControl: {
          CString s;
          // The dialog has no control with this id, so DDX_Text itself must raise the error; if it
          // returned, m_reachedEnd would become true and fail the test.
          DDX_Text(pDX, 4242, s);
          break;
        }
        case Throw::None:
          break;
      }
    }
    m_reachedEnd = true;
  }

 private:
  Throw m_onSave;
};

struct ThrowCase {
  const char* name;
  ThrowingDialog::Throw kind;
  const char* message;
};

// Names the case in test output.
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

// Holds no dialog, because each test builds its own from the parameter once the application and
// recorder exist.
class ExchangeErrorTest : public ::testing::TestWithParam<ThrowCase> {
 protected:
  CWinApp app{"Sorvane"};
  BoxRecorder recorder;
};

TEST_P(ExchangeErrorTest, ShowsItsTextAndFails) {
  ThrowingDialog dlg(GetParam().kind);
  ASSERT_TRUE(dlg.Create());
  dlg.m_reachedEnd = false;
  // The exception must not escape UpdateData: it becomes one box and a FALSE result.
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  EXPECT_FALSE(dlg.m_reachedEnd);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, GetParam().message);
  EXPECT_EQ(recorder.boxes[0].type, MB_ICONEXCLAMATION);
}

// Only a memory shortage has its own text; a foreign exception and a missing control share the
// general one.
INSTANTIATE_TEST_SUITE_P(
    Errors, ExchangeErrorTest,
    ::testing::Values(ThrowCase{"NoMemory", ThrowingDialog::Throw::NoMemory, "記憶體不足."},
                      ThrowCase{"Other", ThrowingDialog::Throw::Other, "內部應用程式錯誤."},
                      ThrowCase{"MissingControl", ThrowingDialog::Throw::MissingControl, "內部應用程式錯誤."}),
    [](const auto& info) { return std::string(info.param.name); });

// A loading exchange that fails ends the dialog before it shows, with -1.
class FailingLoadDialog : public CDialog {
 public:
  FailingLoadDialog() : CDialog(IDD_SORVANE_DIALOG) {}
  bool m_initContinued = false;

 protected:
  // Does not look at the direction, so the first loading exchange already fails.
  void DoDataExchange(CDataExchange* pDX) override {
    CString s;
    DDX_Text(pDX, 4242, s);
  }
  BOOL OnInitDialog() override {
    // The base call runs the loading exchange. Its failure is handled inside and not thrown, so
    // the lines after it still run, though the dialog is already bound to end.
    CDialog::OnInitDialog();
    m_initContinued = true;
    return TRUE;
  }
};

TEST(FailedLoadingTest, EndsTheDialogWithMinusOne) {
  CWinApp app{"Sorvane"};
  BoxRecorder recorder;
  bool scriptRan = false;
  // Would run only inside the modal loop, so the flag tells whether that loop was entered.
  headless_test::SetModalScript([&](CDialog&) { scriptRan = true; });
  FailingLoadDialog dlg;
  EXPECT_EQ(dlg.DoModal(), -1);
  // No fixture clears the script here, and it refers to a local. This comes before the ASSERT
  // below, which leaves the test at once when it fails.
  headless_test::SetModalScript(nullptr);
  EXPECT_FALSE(scriptRan);  // the modal loop never ran
  EXPECT_TRUE(dlg.m_initContinued);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "內部應用程式錯誤.");
}

}  // namespace
