#include "QtDialogWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>

#include "CDialog.h"
#include "DialogTemplate.h"
#include "QtControls.h"
#include "QtDialogUnits.h"
#include "QtEdits.h"
#include "QtSystemMenu.h"
#include "QtWindow.h"

namespace afx_qt {

namespace {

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

DialogWidget::DialogWidget(QtWindow* window, const DialogTemplate& tmpl)
    : QWidget(nullptr, FrameFlags(tmpl)), m_window(window) {
  installEventFilter(this);
  setObjectName(QStringLiteral("afx_dialog_%1").arg(tmpl.id));
  setWindowTitle(QString::fromUtf8(tmpl.captionUtf8 ? tmpl.captionUtf8 : ""));
  const QFont font = DialogFont(tmpl);
  setFont(font);
  window->baseUnits = BaseUnits(font);
  setFixedSize(afx_internal::DialogXToPixels(tmpl.cx, window->baseUnits),
               afx_internal::DialogYToPixels(tmpl.cy, window->baseUnits));
}

void DialogWidget::InstallAccessibility() {
  static const bool installed = (QAccessible::installFactory(DialogAccessibleFactory), true);
  (void)installed;
}

bool DialogWidget::TakesInput() const { return m_window->enabled; }

void DialogWidget::ReportInputChange() {
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.disabled = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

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
      dlg->DispatchCommand(
          static_cast<UINT>(afx_internal::EnterCommandId(*m_window->tmpl, ControlId(watched))));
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

}  // namespace afx_qt
