// The Qt backend on the offscreen platform: template geometry, keyboard,
// text limits, the system menu and the real message box.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Backend.h"
#include "BackendSupport.h"
#include "BoxRecorder.h"
#include "DialogTemplate.h"
#include "QtTestSeams.h"
#include "TestDialog.h"
#include "afxwin.h"

namespace {

using qt_test::Control;

// Waits, within a bound, for a widget that find() returns, then acts on it.
// Gives up after the bound (the failure is recorded) and runs giveUp, so a
// modal loop under test never hangs the run.
void WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act,
               std::function<void()> giveUp, int triesLeft = 500) {
  QTimer::singleShot(10, [=] {
    if (QWidget* w = find()) {
      act(w);
    } else if (triesLeft > 0) {
      WhenShown(find, act, giveUp, triesLeft - 1);
    } else {
      ADD_FAILURE() << "the awaited window did not appear";
      giveUp();
    }
  });
}

// Types text as a keyboard does, one key event per character (QTest's
// keyClicks takes ASCII only).
void Type(QWidget* w, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype n = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    const QString ch = text.mid(i, n);
    i += n - 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, ch);
    QApplication::sendEvent(w, &release);
  }
}

QWidget* ActivePopup() { return QApplication::activePopupWidget(); }
QWidget* ActiveModal() { return QApplication::activeModalWidget(); }

// A test dialog that appends the About item as the message dialog does and
// counts its OK commands.
class QtTestDialog : public TestDialog {
 public:
  int m_nOk = 0;

 protected:
  BOOL OnInitDialog() override {
    TestDialog::OnInitDialog();
    if (CMenu* menu = GetSystemMenu(FALSE)) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, 16, Ansi("關於 Sorvane(&A)..."));
    }
    return TRUE;
  }
  void OnOK() override {
    ++m_nOk;
    UpdateData(TRUE);
  }
};

class QtDialogTest : public ::testing::Test {
 protected:
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(Control(dlg, id)); }
  QPlainTextEdit* Message() { return qobject_cast<QPlainTextEdit*>(Control(dlg, IDC_EDIT_MESSAGE)); }
  QWidget* Top() { return qt_test::DialogWidget(dlg); }

  BoxRecorder recorder;
  QtTestDialog dlg;
};

TEST_F(QtDialogTest, GeometryFollowsTemplate102InDialogUnits) {
  ASSERT_TRUE(dlg.Create());
  QWidget* top = Top();
  ASSERT_NE(top, nullptr);
  const DialogTemplate* tmpl = AfxFindDialogTemplate(IDD_SORVANE_DIALOG);

  QFontMetrics fm(top->font());
  afx_internal::DialogBaseUnits base{
      afx_internal::BaseUnitXFromLetterWidth(
          fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
      fm.height()};
  if (QFontInfo(top->font()).family() == "AR PL UMing TW" && top->logicalDpiX() == 96) {
    EXPECT_EQ(base.x, 6);
    EXPECT_EQ(base.y, 12);
    EXPECT_EQ(top->size(), QSize(348, 305));
  }
  EXPECT_EQ(top->size(), QSize(afx_internal::DialogXToPixels(tmpl->cx, base),
                               afx_internal::DialogYToPixels(tmpl->cy, base)));
  EXPECT_EQ(top->minimumSize(), top->maximumSize());  // fixed size
  EXPECT_EQ(top->windowTitle(), "Sorvane");
  EXPECT_FALSE(top->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(top->windowFlags() & Qt::WindowType_Mask, Qt::Window);  // own taskbar entry

  std::vector<QWidget*> tabStops;
  for (int i = 0; i < tmpl->controlCount; ++i) {
    const ControlTemplate& c = tmpl->controls[i];
    SCOPED_TRACE(i);
    QWidget* w = qt_test::ControlAt(dlg, i);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(afx_internal::DialogXToPixels(c.x, base), afx_internal::DialogYToPixels(c.y, base),
                                   afx_internal::DialogXToPixels(c.cx, base), afx_internal::DialogYToPixels(c.cy, base)));
    if (c.kind == ControlKind::StaticText) {
      EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), QString::fromUtf8(c.textUtf8));
    }
    if (c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton) {
      EXPECT_EQ(qobject_cast<QPushButton*>(w)->text(), QString::fromUtf8(c.textUtf8));
    }
    if (c.styles & CS_TABSTOP) tabStops.push_back(w);
  }
  // Tab goes through the tab stops in template order.
  for (size_t i = 0; i + 1 < tabStops.size(); ++i) {
    QWidget* next = tabStops[i]->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus || !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    EXPECT_EQ(next, tabStops[i + 1]) << i;
  }
  EXPECT_EQ(Edit(IDC_EDIT_PASSWORD)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Edit(IDC_EDIT_ACCOUNT)->echoMode(), QLineEdit::Normal);
  QPlainTextEdit* msg = Message();
  EXPECT_EQ(msg->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(msg->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(msg->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(msg->tabChangesFocus());
  EXPECT_EQ(top->focusWidget(), Control(dlg, IDOK));  // the first tab stop
}

TEST_F(QtDialogTest, LoadedTextIsShownWholeButTypingStopsAtTheLimit) {
  dlg.m_strAccount = Ansi("一二三四五六七八九十");  // 10 characters, limit 8
  ASSERT_TRUE(dlg.Create());
  QLineEdit* account = Edit(IDC_EDIT_ACCOUNT);
  EXPECT_EQ(account->text(), "一二三四五六七八九十");
  account->setFocus();
  account->end(false);
  Type(account, "x");
  EXPECT_EQ(account->text(), "一二三四五六七八九十");  // full: nothing more goes in
  QTest::keyClick(account, Qt::Key_Backspace);
  EXPECT_EQ(account->text(), "一二三四五六七八九");  // deleting still works

  QLineEdit* password = Edit(IDC_EDIT_PASSWORD);
  Type(password, "123456789");
  EXPECT_EQ(password->text(), "12345678");
  password->clear();
  // Five Big5 characters fit the box, then fail the saving exchange's bytes.
  Type(password, "一二三四五");
  EXPECT_EQ(password->text(), "一二三四五");
  dlg.m_strAccount = CString("ok");
  account->setText("ok");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "請輸入少於 8個文字.");
  EXPECT_EQ(Top()->focusWidget(), password);
  EXPECT_EQ(password->selectedText(), password->text());
}

TEST_F(QtDialogTest, PasswordIsMaskedWithAnAsteriskPerCharacterAndFitsTheBox) {
  ASSERT_TRUE(dlg.Create());
  QLineEdit* password = Edit(IDC_EDIT_PASSWORD);
  Type(password, "12345678");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->displayText(), "********");
  // All eight mask characters are visible at once in the 40-unit box.
  const QMargins m = password->textMargins();
  EXPECT_LE(password->fontMetrics().horizontalAdvance(password->displayText()) + m.left() + m.right(),
            password->contentsRect().width());
}

TEST_F(QtDialogTest, PastingStopsAtTheLimit) {
  ASSERT_TRUE(dlg.Create());
  QLineEdit* phone = Edit(IDC_EDIT_ACCOUNT);
  QApplication::clipboard()->setText("abcdefghijkl");
  phone->setFocus();
  QTest::keyClick(phone, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(phone->text(), "abcdefgh");
  // Into the middle of a text: only what fits goes in, the rest stays.
  phone->setText("abcd");
  phone->setCursorPosition(2);
  QApplication::clipboard()->setText("XYZWV");
  QTest::keyClick(phone, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(phone->text(), "abXYZWcd");

  QPlainTextEdit* msg = Message();
  msg->setFocus();
  QApplication::clipboard()->setText(QString(200, QLatin1Char('m')));
  QTest::keyClick(msg, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(msg->toPlainText(), QString(160, QLatin1Char('m')));
  // A line break counts two, as CR LF.
  msg->clear();
  QApplication::clipboard()->setText(QString(158, QLatin1Char('m')) + "\nxyz");
  QTest::keyClick(msg, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(msg->toPlainText(), QString(158, QLatin1Char('m')) + "\n");
}

TEST_F(QtDialogTest, PasteTakesTheFirstLineInASingleLineEditAndStopsAtANul) {
  ASSERT_TRUE(dlg.Create());
  struct Case {
    QString clipboard;
    QString account;
  };
  const Case cases[] = {
      {"demo\n", "demo"},  // a copied line with its line end
      {"ab\r\ncd", "ab"},
      {"ab\ncd\nef", "ab"},
      {QString("pw") + QChar(0) + "x", "pw"},
  };
  QLineEdit* account = Edit(IDC_EDIT_ACCOUNT);
  account->setFocus();
  for (const Case& c : cases) {
    account->clear();
    QApplication::clipboard()->setText(c.clipboard);
    QTest::keyClick(account, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(account->text(), c.account) << c.clipboard.toStdString();
  }
  ASSERT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strAccount, CString("pw"));

  // The message edit keeps its line breaks but ends a paste at a NUL too.
  QPlainTextEdit* msg = Message();
  msg->setFocus();
  QApplication::clipboard()->setText(QString("a\nb") + QChar(0) + "c");
  QTest::keyClick(msg, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(msg->toPlainText(), "a\nb");
}

TEST_F(QtDialogTest, MessageTextTravelsWithCrLf) {
  dlg.m_strMessage = CString("one\r\ntwo");
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(Message()->toPlainText(), "one\ntwo");
  EXPECT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strMessage, CString("one\r\ntwo"));
}

TEST_F(QtDialogTest, CtrlEnterBreaksTheLineInTheMessageEditOnly) {
  ASSERT_TRUE(dlg.Create());
  QPlainTextEdit* msg = Message();
  msg->setFocus();
  Type(msg, "one");
  QTest::keyClick(msg, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(msg, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
  Type(msg, "two");
  EXPECT_EQ(dlg.m_nOk, 0);
  EXPECT_EQ(msg->toPlainText(), "one\n\ntwo");
  ASSERT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_strMessage, CString("one\r\n\r\ntwo"));
  // The break counts two towards the limit, as CR LF: at 159 it does not fit.
  dlg.SetDlgItemText(IDC_EDIT_MESSAGE, CString(std::string(159, 'm').c_str()));
  msg->moveCursor(QTextCursor::End);
  QTest::keyClick(msg, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(msg->toPlainText(), QString(159, QLatin1Char('m')));
  // In a single-line edit Ctrl+Enter is Enter.
  QTest::keyClick(Edit(IDC_EDIT_PHONE1), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(dlg.m_nOk, 1);
  EXPECT_EQ(Edit(IDC_EDIT_PHONE1)->text(), "");
}

TEST_F(QtDialogTest, EnterPressesTheDefaultButtonAlsoInTheMessageEdit) {
  ASSERT_TRUE(dlg.Create());
  QPlainTextEdit* msg = Message();
  msg->setFocus();
  Type(msg, "hi");
  QTest::keyClick(msg, Qt::Key_Return);
  QTest::keyClick(Edit(IDC_EDIT_PHONE1), Qt::Key_Enter);
  EXPECT_EQ(dlg.m_nOk, 2);
  EXPECT_EQ(msg->toPlainText(), "hi");  // no line break from Enter
  EXPECT_TRUE(Top()->isVisible());      // OnOK of this dialog does not end it

  // On another push button, Enter gives that button's command.
  QTest::keyClick(Control(dlg, IDC_CONNECTION_TEST), Qt::Key_Return);
  ASSERT_EQ(dlg.m_commands.size(), 1u);
  EXPECT_EQ(dlg.m_commands[0], static_cast<UINT>(IDC_CONNECTION_TEST));
  QTest::mouseClick(Control(dlg, IDC_QUERY_RESULTS), Qt::LeftButton);
  ASSERT_EQ(dlg.m_commands.size(), 2u);
  EXPECT_EQ(dlg.m_commands[1], static_cast<UINT>(IDC_QUERY_RESULTS));
}

struct EndCase {
  const char* name;
  std::function<void(CDialog&)> action;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class QtEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(QtEndTest, EndsTheModalDialogWithCancel) {
  CDialog dlg(IDD_SORVANE_DIALOG);
  bool focusOnSend = false;
  WhenShown([&]() -> QWidget* { return qt_test::DialogWidget(dlg); },
            [&](QWidget* top) {
              focusOnSend = top->focusWidget() == Control(dlg, IDOK);
              GetParam().action(dlg);
            },
            [&] { dlg.EndDialog(-2); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(focusOnSend);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, QtEndTest,
    ::testing::Values(
        EndCase{"EscapeInAnEdit",
                [](CDialog& d) { QTest::keyClick(Control(d, IDC_EDIT_MESSAGE), Qt::Key_Escape); }},
        EndCase{"EscapeOnTheDialog", [](CDialog& d) { QTest::keyClick(qt_test::DialogWidget(d), Qt::Key_Escape); }},
        EndCase{"Button2", [](CDialog& d) { QTest::mouseClick(Control(d, IDCANCEL), Qt::LeftButton); }},
        EndCase{"CloseBox", [](CDialog& d) { qt_test::DialogWidget(d)->close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens the system menu with open(), checks its items and chooses the one
// with the given text.
std::vector<QString> ChooseFromSystemMenu(std::function<void()> open, const QString& choice) {
  std::vector<QString> texts;
  WhenShown(ActivePopup,
            [&](QWidget* popup) {
              auto* menu = qobject_cast<QMenu*>(popup);
              ASSERT_NE(menu, nullptr);
              for (QAction* a : menu->actions()) {
                texts.push_back(a->isSeparator() ? QString("-") : a->text());
                if (a->text() == choice) menu->setActiveAction(a);
              }
              QTest::keyClick(menu, Qt::Key_Return);
            },
            [] {});
  open();
  return texts;
}

TEST_F(QtDialogTest, AltSpaceOpensTheSystemMenuAndReachesOnSysCommand) {
  ASSERT_TRUE(dlg.Create());
  std::vector<QString> texts = ChooseFromSystemMenu(
      [&] { QTest::keyClick(Edit(IDC_EDIT_ACCOUNT), Qt::Key_Space, Qt::AltModifier); }, "關於 Sorvane(&A)...");
  EXPECT_EQ(texts, (std::vector<QString>{"關閉(&C)", "-", "關於 Sorvane(&A)..."}));
  ASSERT_EQ(dlg.m_sysCommands.size(), 1u);
  EXPECT_EQ(dlg.m_sysCommands[0], 16u);
  EXPECT_TRUE(Top()->isVisible());
}

// The Menu key reaches the focused control as a keyboard context menu event,
// as the platform plugin sends it; Shift+F10 is a key press.
void PressMenuKey(QWidget* w) {
  const QPoint pos = w->rect().center();
  QContextMenuEvent e(QContextMenuEvent::Keyboard, pos, w->mapToGlobal(pos));
  QApplication::sendEvent(w, &e);
}
void PressShiftF10(QWidget* w) { QTest::keyClick(w, Qt::Key_F10, Qt::ShiftModifier); }

TEST_F(QtDialogTest, MenuKeyAndShiftF10OnAButtonOpenTheSystemMenu) {
  ASSERT_TRUE(dlg.Create());
  for (auto press : {PressMenuKey, PressShiftF10}) {
    for (int id : {IDOK, IDC_CONNECTION_TEST}) {
      SCOPED_TRACE(id);
      dlg.m_sysCommands.clear();
      QWidget* button = Control(dlg, id);
      button->setFocus();
      std::vector<QString> texts = ChooseFromSystemMenu([&] { press(button); }, "關於 Sorvane(&A)...");
      EXPECT_EQ(texts, (std::vector<QString>{"關閉(&C)", "-", "關於 Sorvane(&A)..."}));
      EXPECT_EQ(dlg.m_sysCommands, std::vector<UINT>{16u});
    }
  }
  EXPECT_TRUE(dlg.m_commands.empty());  // no button was pressed
}

// The edit fields' own context menu, by either key, in Traditional Chinese
// whatever the locale: Qt's own translation is loaded.
TEST_F(QtDialogTest, MenuKeyAndShiftF10OnAnEditOpenItsOwnMenuInTraditionalChinese) {
  ASSERT_TRUE(dlg.Create());
  const std::vector<QString> standard = {"復原(&U)", "重做(&R)", "剪下(&T)", "複製(&C)", "貼上(&P)", "刪除", "全部選擇"};
  for (auto press : {PressMenuKey, PressShiftF10}) {
    for (QWidget* edit : {static_cast<QWidget*>(Edit(IDC_EDIT_ACCOUNT)), static_cast<QWidget*>(Message())}) {
      SCOPED_TRACE(edit->objectName().toStdString());
      edit->setFocus();
      // The menu deletes itself once closed: only what it showed is kept.
      bool seen = false;
      QString menuName;
      std::vector<QString> texts;
      press(edit);
      WhenShown(ActivePopup, [&](QWidget* popup) {
        seen = true;
        menuName = popup->objectName();
        if (auto* menu = qobject_cast<QMenu*>(popup))
          for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts.push_back(a->text().section('\t', 0, 0));  // less the shortcut
        popup->close();
      }, [] {});
      QTRY_VERIFY_WITH_TIMEOUT(seen, 10000);
      EXPECT_NE(menuName, "afx_system_menu");
      for (const QString& want : standard)
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want.toStdString();
      for (const QString& t : texts) EXPECT_FALSE(t.contains(QRegularExpression("[A-Za-z]{3}"))) << t.toStdString();
    }
  }
  EXPECT_TRUE(dlg.m_sysCommands.empty());
}

TEST_F(QtDialogTest, RightClickOnTheBackgroundOffersCloseWhichEndsTheDialog) {
  WhenShown([&]() -> QWidget* { return Top(); },
            [&](QWidget* top) {
              ChooseFromSystemMenu(
                  [&] {
                    QPoint background(2, 2);
                    QContextMenuEvent e(QContextMenuEvent::Mouse, background, top->mapToGlobal(background));
                    QApplication::sendEvent(top, &e);
                  },
                  "關閉(&C)");
            },
            [&] { dlg.EndDialog(-2); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ASSERT_EQ(dlg.m_sysCommands.size(), 1u);
  EXPECT_EQ(dlg.m_sysCommands[0], SC_CLOSE);
}

// What a screen reader reads: the dialog as a dialog, every control by the
// name the platform's accessibility gives it from the template.
TEST_F(QtDialogTest, ScreenReadersReadTheTemplatesNames) {
  ASSERT_TRUE(dlg.Create());
  QAccessibleInterface* top = QAccessible::queryAccessibleInterface(Top());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->role(), QAccessible::Dialog);
  EXPECT_EQ(top->text(QAccessible::Name), "Sorvane");
  EXPECT_FALSE(top->state().disabled);
  const DialogTemplate* tmpl = AfxFindDialogTemplate(IDD_SORVANE_DIALOG);
  const std::pair<int, QString> names[] = {
      {IDC_EDIT_ACCOUNT, "帳號："},       {IDC_EDIT_PASSWORD, "密碼："},        {IDC_EDIT_PHONE1, "傳送號碼 1"},
      {IDC_EDIT_PHONE6, "傳送號碼 6"},    {IDC_EDIT_MESSAGE, "簡訊內容"},       {IDOK, "傳送簡訊"},
      {IDC_QUERY_RESULTS, "查詢結果"},
  };
  for (const auto& [id, name] : names) {
    QAccessibleInterface* c = QAccessible::queryAccessibleInterface(Control(dlg, id));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->text(QAccessible::Name), name) << id;
  }
  // Every control, statics too, in template order among the dialog's children.
  ASSERT_EQ(top->childCount(), tmpl->controlCount);
  for (int i = 0; i < tmpl->controlCount; ++i)
    EXPECT_EQ(top->child(i)->text(QAccessible::Name).toStdString(), afx_internal::AccessibleName(*tmpl, i)) << i;
  EXPECT_EQ(top->child(0)->role(), QAccessible::Button);
  EXPECT_EQ(top->child(3)->role(), QAccessible::EditableText);
}

TEST_F(QtDialogTest, UnencodableCharacterIsRefused) {
  ASSERT_TRUE(dlg.Create());
  dlg.m_strPassword = CString("old");
  QLineEdit* password = Edit(IDC_EDIT_PASSWORD);
  password->setFocus();
  Type(password, "a😀");
  EXPECT_EQ(password->text(), "a😀");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "含有無法傳送的字元，請修改後再試。");
  EXPECT_EQ(dlg.m_strPassword, CString("old"));
  EXPECT_EQ(Top()->focusWidget(), password);
  EXPECT_EQ(password->selectedText(), password->text());
}

// The one test of the real box: modal over the disabled dialog, warning icon,
// one OK button, captioned with the application name.
TEST(QtMessageBoxTest, RealBoxIsModalOverTheDisabledMainWindow) {
  CDialog dlg(IDD_SORVANE_DIALOG);
  ASSERT_TRUE(dlg.Create());
  AfxGetApp()->m_pMainWnd = &dlg;
  bool seen = false;
  WhenShown(ActiveModal,
            [&](QWidget* w) {
              auto* box = qobject_cast<QMessageBox*>(w);
              ASSERT_NE(box, nullptr);
              seen = true;
              EXPECT_EQ(box->windowTitle(), "Sorvane");
              EXPECT_EQ(box->text(), "Windows sockets 啟始失敗。");
              EXPECT_EQ(box->icon(), QMessageBox::Warning);
              EXPECT_EQ(box->buttons().size(), 1);
              EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
              EXPECT_EQ(box->button(QMessageBox::Ok)->text(), "確定");
              EXPECT_FALSE(dlg.GetBackendWindow()->enabled);
              // Screen readers hear the dialog is unavailable, as a disabled
              // owner is on the platform.
              EXPECT_TRUE(QAccessible::queryAccessibleInterface(qt_test::DialogWidget(dlg))->state().disabled);
              // Input to the dialog is refused meanwhile.
              QTest::keyClick(Control(dlg, IDC_EDIT_ACCOUNT), Qt::Key_Escape);
              EXPECT_TRUE(qt_test::DialogWidget(dlg)->isVisible());
              box->button(QMessageBox::Ok)->click();
            },
            [] {
              if (QWidget* w = ActiveModal()) w->close();
            });
  EXPECT_EQ(AfxMessageBox(IDP_SOCKETS_INIT_FAILED), IDOK);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(dlg.GetBackendWindow()->enabled);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(qt_test::DialogWidget(dlg))->state().disabled);
  AfxGetApp()->m_pMainWnd = nullptr;
}

// A short text still makes a box wide enough for a title bar with the whole
// caption: the bold caption and four title-bar buttons at least.
TEST(QtMessageBoxTest, ShortBoxIsWideEnoughForItsCaption) {
  CDialog dlg(IDD_SORVANE_DIALOG);
  ASSERT_TRUE(dlg.Create());
  AfxGetApp()->m_pMainWnd = &dlg;
  int width = 0;
  bool buttonInside = false;
  WhenShown(ActiveModal,
            [&](QWidget* w) {
              auto* box = qobject_cast<QMessageBox*>(w);
              ASSERT_NE(box, nullptr);
              width = box->width();
              buttonInside = box->rect().contains(box->button(QMessageBox::Ok)->geometry());
              box->button(QMessageBox::Ok)->click();
            },
            [] {
              if (QWidget* w = ActiveModal()) w->close();
            });
  AfxMessageBox(IDS_ENTER_ACCOUNT);
  QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  title.setBold(true);
  const QFontMetrics fm(title);
  EXPECT_GE(width, fm.horizontalAdvance("Sorvane") + 4 * fm.height());
  EXPECT_TRUE(buttonInside);
  AfxGetApp()->m_pMainWnd = nullptr;
}

}  // namespace
