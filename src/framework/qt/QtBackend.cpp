// The Qt 6 Widgets backend: dialogs from the templates of src/res, sized in
// dialog units of the dialog font, with the Windows dialog manager's keyboard
// handling; message boxes, icons and the wait cursor.
#include <map>
#include <utility>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTranslator>
#include <QWindow>
#include <climits>
#include <cstdio>

#include "BackendSupport.h"
#include "CDialog.h"
#include "DialogTemplate.h"
#include "QtEdits.h"
#include "QtTest.h"
#include "QtWindow.h"
#include "codepage.h"
#include "icon.h"
#include "resource.h"

namespace afx_qt {

namespace {

constexpr int kIconSize = 32;
// A window manager's title bar, as message boxes leave room for it: the
// window icon and three buttons (minimize, maximize, close), each about as
// wide as the bar is high, and a margin at each end.
constexpr int kTitleBarButtons = 4;
constexpr int kTitleButtonPadding = 8;  // a button's side beyond the font's height
constexpr int kTitleBarMargin = 8;
const char* const kControlIdProperty = "afxControlId";
const char* const kFallbackFontFamily = "AR PL UMing TW";

// A shared icon: the resource's picture, made once and never freed.
struct QtIcon {
  QImage image;
};

QtIcon* IconOf(HICON h) { return reinterpret_cast<QtIcon*>(h); }

QString FromUtf8(const char* s) { return QString::fromUtf8(s ? s : ""); }

QtWindow* Of(BackendWindow* w) { return static_cast<QtWindow*>(w); }

// The template's font where installed, else AR PL UMing TW, else any font
// that writes Traditional Chinese.
QFont DialogFont(const DialogTemplate& tmpl) {
  const QStringList installed = QFontDatabase::families();
  QString family = FromUtf8(tmpl.fontFaceUtf8);
  if (!installed.contains(family)) {
    family = QString::fromLatin1(kFallbackFontFamily);
    if (!installed.contains(family)) {
      const QStringList chinese = QFontDatabase::families(QFontDatabase::TraditionalChinese);
      family = chinese.isEmpty() ? QString() : chinese.first();
    }
  }
  QFont font(family);
  font.setPointSize(tmpl.fontPointSize);
  return font;
}

afx_internal::DialogBaseUnits BaseUnits(const QFont& font) {
  QFontMetrics fm(font);
  const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {afx_internal::BaseUnitXFromLetterWidth(letters), fm.height()};
}

QRect ToPixels(const ControlTemplate& c, afx_internal::DialogBaseUnits base) {
  return QRect(afx_internal::DialogXToPixels(c.x, base), afx_internal::DialogYToPixels(c.y, base),
               afx_internal::DialogXToPixels(c.cx, base), afx_internal::DialogYToPixels(c.cy, base));
}

int ControlId(const QObject* o) {
  QVariant v = o ? o->property(kControlIdProperty) : QVariant();
  return v.isValid() ? v.toInt() : 0;
}

void NameControl(QWidget* widget, const DialogTemplate& tmpl, int index) {
  const ControlTemplate& c = tmpl.controls[index];
  widget->setProperty(kControlIdProperty, c.id);
  widget->setObjectName(c.id == IDC_STATIC ? QStringLiteral("afx_static_%1").arg(index)
                                           : QStringLiteral("afx_control_%1").arg(c.id));
  // The name the platform's accessibility gives the same control, so that a
  // screen reader says the same on both.
  widget->setAccessibleName(QString::fromStdString(afx_internal::AccessibleName(tmpl, index)));
}

QWidget* MakeButton(QtWindow* w, const ControlTemplate& c) {
  auto* button = new QPushButton(FromUtf8(c.textUtf8), w->widget);
  button->setAutoDefault(false);
  button->setDefault(c.kind == ControlKind::DefPushButton);
  const UINT id = static_cast<UINT>(c.id);
  QObject::connect(button, &QPushButton::clicked, w->widget, [w, id] {
    if (w->enabled) w->dialog->DispatchCommand(id);
  });
  return button;
}

// Password boxes mask with '*', as the platform's edit control does: the
// style's default bullet is a full-width glyph in the CJK dialog font, and
// eight of them do not fit the eight-character box.
class PasswordMaskStyle : public QProxyStyle {
 public:
  // Over the application's own style, so the box looks like the others.
  explicit PasswordMaskStyle(const QString& baseStyle) : QProxyStyle(baseStyle) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QStyle* PasswordStyle() {
  // Owned by the application, which deletes it when it ends.
  static QPointer<QStyle> style;
  if (!style) {
    style = new PasswordMaskStyle(QApplication::style()->name());
    style->setParent(qApp);
  }
  return style;
}

QWidget* MakeEdit(QtWindow* w, const ControlTemplate& c) {
  if (c.styles & CS_MULTILINE) {
    auto* edit = new LimitedTextEdit(w->widget);
    if (!(c.styles & CS_BORDER)) edit->setFrameShape(QFrame::NoFrame);
    return edit;
  }
  auto* edit = new LimitedLineEdit(w->widget);
  edit->setFrame((c.styles & CS_BORDER) != 0);
  if (c.styles & CS_PASSWORD) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyle(PasswordStyle());
  }
  return edit;
}

QWidget* MakeStatic(QtWindow* w, const ControlTemplate& c) {
  // "&x" underlines nothing here: a static text without a control to focus
  // has no use for its mnemonic.
  const char* text = c.textUtf8 ? c.textUtf8 : "";
  auto* label = new QLabel(w->widget);
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString((c.styles & CS_NOPREFIX) ? std::string(text)
                                                                  : afx_internal::WithoutMnemonic(text)));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  return label;
}

QWidget* MakeIcon(QtWindow* w, const ControlTemplate& c) {
  auto* label = new QLabel(w->widget);
  if (const IconResource* res = AfxFindIconResource(c.iconId))
    label->setPixmap(QPixmap::fromImage(IconOf(afx_backend::IconFromResource(*res))->image));
  return label;
}

QWidget* MakeControl(QtWindow* w, const ControlTemplate& c) {
  switch (c.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton:
      return MakeButton(w, c);
    case ControlKind::Edit:
      return MakeEdit(w, c);
    case ControlKind::StaticText:
      return MakeStatic(w, c);
    case ControlKind::GroupBox:
      return new QGroupBox(FromUtf8(c.textUtf8), w->widget);
    case ControlKind::StaticIcon:
      return MakeIcon(w, c);
  }
  return nullptr;
}

// Tab stops take the focus by Tab and by click, in template order; the rest
// only by click (buttons, edits) or not at all (statics).
void SetFocusPolicy(QWidget* widget, const ControlTemplate& c) {
  const bool focusable = c.kind == ControlKind::Edit || c.kind == ControlKind::PushButton ||
                         c.kind == ControlKind::DefPushButton;
  if (!focusable)
    widget->setFocusPolicy(Qt::NoFocus);
  else
    widget->setFocusPolicy((c.styles & CS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
}

Qt::WindowFlags FrameFlags(const DialogTemplate& tmpl) {
  Qt::WindowFlags flags = (tmpl.styles & DS_APPWINDOW) ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (tmpl.styles & DS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (tmpl.styles & DS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (tmpl.styles & DS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

bool IsInputEvent(QEvent::Type t) {
  switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
      return true;
    default:
      return false;
  }
}

void CenterOver(QWidget* widget, QWidget* owner) {
  QRect area = owner ? owner->frameGeometry()
                     : (widget->screen() ? widget->screen()->availableGeometry() : QRect());
  if (area.isEmpty()) return;
  QRect r(QPoint(), widget->size());
  r.moveCenter(area.center());
  widget->move(r.topLeft());
}

QWidget* OwnerWidget(BackendWindow* owner) { return owner ? Of(owner)->widget : nullptr; }

// Keeps a top-level window above its owner. Both stay separate top-levels,
// so that disabling the owner does not disable the window.
void SetTransientOwner(QWidget* widget, QWidget* owner) {
  if (!owner) return;
  widget->winId();
  owner->winId();
  if (widget->windowHandle() && owner->windowHandle())
    widget->windowHandle()->setTransientParent(owner->windowHandle());
}

// The dialog as screen readers see it: a dialog, unavailable while it takes
// no input (a box is up over it), as the platform reports a disabled owner.
// Its controls keep their own state, as there.
class DialogAccessible : public QAccessibleWidget {
 public:
  explicit DialogAccessible(DialogWidget* w) : QAccessibleWidget(w, QAccessible::Dialog) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (!static_cast<const DialogWidget*>(widget())->TakesInput()) s.disabled = true;
    return s;
  }
};

QAccessibleInterface* DialogAccessibleFactory(const QString&, QObject* object) {
  auto* dialog = dynamic_cast<DialogWidget*>(object);
  return dialog ? new DialogAccessible(dialog) : nullptr;
}

void InstallDialogAccessibility() {
  static const bool installed = (QAccessible::installFactory(DialogAccessibleFactory), true);
  (void)installed;
}

// The keyboard's context menu for a control, where the platform's keys for
// it (the Menu key, Shift+F10) would put it: at the text cursor of an edit,
// the middle of anything else.
void SendKeyboardContextMenu(QWidget* target) {
  const QPoint pos = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, target->mapToGlobal(pos));
  QApplication::sendEvent(target, &event);
}

bool IsShiftF10(const QKeyEvent* key) {
  return key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
}

}  // namespace

DialogWidget::DialogWidget(QtWindow* window, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), m_window(window) {
  installEventFilter(this);
}

bool DialogWidget::TakesInput() const { return m_window->enabled; }

bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
  // A disabled dialog (another dialog or a message box is up over it) takes
  // no input, as on Windows.
  if (!m_window->enabled && IsInputEvent(event->type())) return true;
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);

  auto* key = static_cast<QKeyEvent*>(event);
  CDialog* dlg = m_window->dialog;
  if (IsShiftF10(key) && watched->isWidgetType()) {
    // As the Menu key: an edit opens its own menu, anything else passes the
    // event up to the dialog, which opens the system menu.
    SendKeyboardContextMenu(static_cast<QWidget*>(watched));
    return true;
  }
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Ctrl+Enter breaks the line in the multi-line edit, as the platform's
      // edit control without want-return does; plain Enter there, and any
      // Enter elsewhere, gives the command.
      if ((key->modifiers() & Qt::ControlModifier) && dynamic_cast<LimitedTextEdit*>(watched)) {
        static_cast<LimitedTextEdit*>(watched)->insertPlainText(QStringLiteral("\n"));
        return true;
      }
      dlg->DispatchCommand(static_cast<UINT>(afx_internal::EnterCommandId(*m_window->tmpl, ControlId(watched))));
      return true;
    case Qt::Key_Escape:
      dlg->DispatchCommand(IDCANCEL);
      return true;
    case Qt::Key_Space:
      if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        ShowSystemMenu(m_window, mapToGlobal(QPoint(0, 0)));
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
  if (m_allowClose) {
    event->accept();
    return;
  }
  // The close box is the system menu's Close: the dialog decides.
  event->ignore();
  if (m_window->enabled) m_window->dialog->WindowProc(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
  // From the keyboard: the focused control did not take it (a button), so
  // the dialog's own menu opens where the control is.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    ShowSystemMenu(m_window, event->globalPos());
    return;
  }
  // By mouse, only on the background and the static texts and frames on it.
  QWidget* child = childAt(event->pos());
  if (child && !qobject_cast<QLabel*>(child) && !qobject_cast<QGroupBox*>(child)) return;
  ShowSystemMenu(m_window, event->globalPos());
}

void DialogWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  m_window->inPaintEvent = true;
  m_window->dialog->WindowProc(WM_PAINT, 0, 0);
  m_window->inPaintEvent = false;
}

void ShowSystemMenu(QtWindow* w, const QPoint& globalPos) {
  if (!w->hasSystemMenu || !w->enabled) return;
  QMenu menu(w->widget);
  menu.setObjectName(QStringLiteral("afx_system_menu"));
  for (const CMenu::Item& item : w->systemMenu.Items()) {
    if (item.flags & MF_SEPARATOR) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(AnsiToUtf8(item.text.View())));
    action->setData(QVariant::fromValue<qulonglong>(item.id));
  }
  QAction* chosen = menu.exec(globalPos);
  if (chosen) w->dialog->WindowProc(WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), 0);
}

}  // namespace afx_qt

using afx_qt::Of;
using afx_qt::QtWindow;

namespace afx_backend {

BackendWindow* CreateDialogWindow(CDialog* pDialog, const DialogTemplate& tmpl, BackendWindow* owner) {
  if (!qApp) return nullptr;
  afx_qt::InstallDialogAccessibility();
  auto* w = new QtWindow(pDialog, &tmpl);
  w->owner = owner;
  w->widget = new afx_qt::DialogWidget(w, afx_qt::FrameFlags(tmpl));
  w->widget->setObjectName(QStringLiteral("afx_dialog_%1").arg(tmpl.id));
  w->widget->setWindowTitle(afx_qt::FromUtf8(tmpl.captionUtf8));
  const QFont font = afx_qt::DialogFont(tmpl);
  w->widget->setFont(font);
  w->baseUnits = afx_qt::BaseUnits(font);
  w->widget->setFixedSize(afx_internal::DialogXToPixels(tmpl.cx, w->baseUnits),
                          afx_internal::DialogYToPixels(tmpl.cy, w->baseUnits));

  QWidget* previousTabStop = nullptr;
  for (int i = 0; i < tmpl.controlCount; ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    QWidget* control = afx_qt::MakeControl(w, c);
    if (!control) continue;
    afx_qt::NameControl(control, tmpl, i);
    control->setGeometry(afx_qt::ToPixels(c, w->baseUnits));
    if (c.kind == ControlKind::StaticIcon) control->resize(afx_qt::kIconSize, afx_qt::kIconSize);
    afx_qt::SetFocusPolicy(control, c);
    control->installEventFilter(w->widget);
    if (c.styles & CS_TABSTOP) {
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, control);
      previousTabStop = control;
    }
    if (c.id != IDC_STATIC) w->controls[c.id] = control;
  }
  afx_qt::SetTransientOwner(w->widget, afx_qt::OwnerWidget(owner));
  return w;
}

void DestroyDialogWindow(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  if (w->loop) w->loop->exit(0);
  w->widget->AllowClose();
  delete w->widget;
  delete w;
}

namespace {

void Show(QtWindow* w) {
  afx_qt::CenterOver(w->widget, afx_qt::OwnerWidget(w->owner));
  w->widget->show();
  w->widget->raise();
  w->widget->activateWindow();
  if (w->initialFocus) w->initialFocus->setFocus(Qt::TabFocusReason);
}

}  // namespace

void ShowWindow(BackendWindow* bw) { Show(Of(bw)); }

void RunModalLoop(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  if (w->ended) return;
  w->widget->setWindowModality(Qt::ApplicationModal);
  Show(w);
  if (!w->ended) {
    QEventLoop loop;
    w->loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    w->loop = nullptr;
  }
  w->widget->hide();
}

void EndModalLoop(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  if (w->loop) w->loop->exit(0);
  w->widget->hide();
}

void EnableWindow(BackendWindow* w, bool enable) {
  // Input is refused by the dialog's event filter; the controls keep their
  // look, as on Windows. Screen readers hear of the change.
  if (w->enabled == enable) return;
  w->enabled = enable;
  if (QAccessible::isActive()) {
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(Of(w)->widget, changed);
    QAccessible::updateAccessibility(&event);
  }
}

bool HasControl(BackendWindow* w, int id) { return Of(w)->controls.count(id) != 0; }

namespace {

QWidget* ControlOf(BackendWindow* w, int id) {
  auto it = Of(w)->controls.find(id);
  return it == Of(w)->controls.end() ? nullptr : it->second;
}

}  // namespace

bool IsEditControl(BackendWindow* w, int id) {
  QWidget* c = ControlOf(w, id);
  return qobject_cast<QLineEdit*>(c) || qobject_cast<QPlainTextEdit*>(c);
}

std::string GetControlText(BackendWindow* w, int id) {
  QWidget* c = ControlOf(w, id);
  if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text().toStdString();
  if (auto* e = qobject_cast<QPlainTextEdit*>(c)) return afx_internal::ToCrLf(e->toPlainText().toStdString());
  if (auto* b = qobject_cast<QPushButton*>(c)) return b->text().toStdString();
  if (auto* g = qobject_cast<QGroupBox*>(c)) return g->title().toStdString();
  if (auto* l = qobject_cast<QLabel*>(c)) return l->text().toStdString();
  return std::string();
}

void SetControlText(BackendWindow* w, int id, std::string_view utf8) {
  QWidget* c = ControlOf(w, id);
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  if (auto* e = dynamic_cast<afx_qt::LimitedLineEdit*>(c)) {
    e->SetProgramText(text);
    e->setCursorPosition(0);  // a long text shows its start
  } else if (auto* e = dynamic_cast<afx_qt::LimitedTextEdit*>(c)) {
    e->SetProgramText(QString::fromStdString(afx_internal::FromCrLf(text.toStdString())));
  } else if (auto* b = qobject_cast<QPushButton*>(c)) {
    b->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
    g->setTitle(text);
  } else if (auto* l = qobject_cast<QLabel*>(c)) {
    l->setText(text);
  }
}

void SetTextLimit(BackendWindow* w, int id, int nChars) {
  QWidget* c = ControlOf(w, id);
  if (auto* e = dynamic_cast<afx_qt::LimitedLineEdit*>(c)) e->SetLimit(nChars);
  if (auto* e = dynamic_cast<afx_qt::LimitedTextEdit*>(c)) e->SetLimit(nChars);
}

void FocusControl(BackendWindow* w, int id, bool selectAll) {
  QWidget* c = ControlOf(w, id);
  if (!c) return;
  c->setFocus(Qt::OtherFocusReason);
  if (!selectAll) return;
  if (auto* e = qobject_cast<QLineEdit*>(c)) e->selectAll();
  if (auto* e = qobject_cast<QPlainTextEdit*>(c)) e->selectAll();
}

void FocusFirstTabStop(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  for (int i = 0; i < w->tmpl->controlCount; ++i) {
    const ControlTemplate& c = w->tmpl->controls[i];
    if (!(c.styles & CS_TABSTOP)) continue;
    QWidget* widget = w->widget->findChild<QWidget*>(
        c.id == IDC_STATIC ? QStringLiteral("afx_static_%1").arg(i) : QStringLiteral("afx_control_%1").arg(c.id));
    if (!widget) continue;
    w->initialFocus = widget;
    widget->setFocus(Qt::TabFocusReason);
    return;
  }
}

bool IsIconic(BackendWindow* w) { return Of(w)->widget->isMinimized(); }

CRect GetClientRect(BackendWindow* w) {
  const QSize s = Of(w)->widget->size();
  return CRect{0, 0, s.width(), s.height()};
}

void ApplyIcons(BackendWindow* bw) {
  QIcon icon;
  for (HICON h : {bw->bigIcon, bw->smallIcon})
    if (h) icon.addPixmap(QPixmap::fromImage(afx_qt::IconOf(h)->image));
  Of(bw)->widget->setWindowIcon(icon);
}

HICON IconFromResource(const IconResource& res) {
  // One icon per resource for the whole process. The cache is never
  // destroyed, so the icons stay valid (and reachable) until the very end.
  static auto* const cache = new std::map<const IconResource*, afx_qt::QtIcon>();
  auto it = cache->find(&res);
  if (it == cache->end()) {
    QImage image(res.rgb, res.width, res.height, res.width * 3, QImage::Format_RGB888);
    it = cache->emplace(&res, afx_qt::QtIcon{image.copy()}).first;
  }
  return reinterpret_cast<HICON>(&it->second);
}

WPARAM BeginPaint(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  if (!w->inPaintEvent || w->painter) return 0;
  w->painter = new QPainter(w->widget);
  return reinterpret_cast<WPARAM>(w->painter);
}

void EndPaint(BackendWindow* bw, WPARAM hdc) {
  QtWindow* w = Of(bw);
  if (!hdc || reinterpret_cast<QPainter*>(hdc) != w->painter) return;
  delete w->painter;
  w->painter = nullptr;
}

bool DrawIcon(BackendWindow* bw, WPARAM hdc, int x, int y, HICON hIcon) {
  QtWindow* w = Of(bw);
  if (!hdc || reinterpret_cast<QPainter*>(hdc) != w->painter || !hIcon) return false;
  w->painter->drawImage(QPoint(x, y), afx_qt::IconOf(hIcon)->image);
  return true;
}

namespace {

QMessageBox::Icon BoxIcon(UINT nType) {
  switch (nType & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButtons BoxButtons(UINT nType) {
  switch (nType & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO:
      return QMessageBox::Yes | QMessageBox::No;
    case MB_YESNOCANCEL:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default:
      return QMessageBox::Ok;
  }
}

// The buttons carry the system's own Traditional Chinese labels, not Qt's
// untranslated ones.
void LabelButtons(QMessageBox& box) {
  const std::pair<QMessageBox::StandardButton, UINT> labels[] = {
      {QMessageBox::Ok, AFX_IDS_BUTTON_OK},
      {QMessageBox::Cancel, AFX_IDS_BUTTON_CANCEL},
      {QMessageBox::Yes, AFX_IDS_BUTTON_YES},
      {QMessageBox::No, AFX_IDS_BUTTON_NO},
  };
  for (const auto& [which, id] : labels)
    if (QAbstractButton* b = box.button(which)) {
      b->setText(QString::fromStdString(afx_internal::StringUtf8(id)));
      b->setIcon(QIcon());  // the platform's boxes show text only
    }
}

// Wide enough that a window manager shows the whole caption, in its title
// font and bold as most draw it, as the platform's own boxes are; the box
// already fits its buttons and text.
int CaptionRoom(const QString& caption) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics fm(font);
  return fm.horizontalAdvance(caption) + afx_qt::kTitleBarButtons * (fm.height() + afx_qt::kTitleButtonPadding) +
         2 * afx_qt::kTitleBarMargin;
}

void WidenForCaption(QMessageBox& box) {
  // QMessageBox is never narrower than its layout's minimum.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(CaptionRoom(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

int BoxResult(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Cancel:
      return IDCANCEL;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      return IDOK;
  }
}

}  // namespace

int MessageBox(BackendWindow* owner, const std::string& textUtf8, const std::string& captionUtf8, UINT nType) {
  if (!qApp) {
    std::fprintf(stderr, "%s: %s\n", captionUtf8.c_str(), textUtf8.c_str());
    return IDOK;
  }
  QMessageBox box(BoxIcon(nType), QString::fromStdString(captionUtf8), QString::fromStdString(textUtf8),
                  BoxButtons(nType));
  box.setObjectName(QStringLiteral("afx_message_box"));
  LabelButtons(box);
  box.setTextFormat(Qt::PlainText);
  WidenForCaption(box);
  box.setWindowModality(Qt::ApplicationModal);
  QWidget* ownerWidget = afx_qt::OwnerWidget(owner);
  afx_qt::SetTransientOwner(&box, ownerWidget);
  if (ownerWidget) {
    box.adjustSize();
    afx_qt::CenterOver(&box, ownerWidget);
  }
  box.exec();
  return BoxResult(box.standardButton(box.clickedButton()));
}

int GetSystemMetrics(int nIndex) {
  return (nIndex == SM_CXICON || nIndex == SM_CYICON) ? afx_qt::kIconSize : 0;
}

void BeginWaitCursor() {
  if (qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void EndWaitCursor() {
  if (qApp) QApplication::restoreOverrideCursor();
}

}  // namespace afx_backend

namespace afx_qt {

bool InstallToolkitTranslation() {
  static QTranslator* installed = nullptr;
  if (installed) return true;
  auto* translator = new QTranslator(qApp);
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_zh_TW"), dir)) {
    delete translator;
    std::fprintf(stderr, "Sorvane: %s/qtbase_zh_TW.qm is missing (package qt6-translations-l10n); "
                 "menus of the text boxes stay in English\n", qPrintable(dir));
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace afx_qt

namespace afx_qt_test {

QWidget* DialogWidget(const CWnd& wnd) {
  BackendWindow* w = wnd.GetBackendWindow();
  return w ? Of(w)->widget : nullptr;
}

}  // namespace afx_qt_test
