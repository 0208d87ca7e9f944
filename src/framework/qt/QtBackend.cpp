// The Qt 6 Widgets backend's side of Backend.h: each function finds the
// window's widget and forwards to the file that does the work (the dialog
// widget, its controls, message boxes, icons).
#include <QApplication>
#include <QPainter>

#include "DialogTemplate.h"
#include "QtControls.h"
#include "QtIcons.h"
#include "QtMessageBox.h"
#include "QtPlacement.h"
#include "QtWindow.h"

using afx_qt::Of;
using afx_qt::QtWindow;

namespace afx_backend {

// Returns the window with its widget and controls built but not yet shown; ShowWindow or
// RunModalLoop does that.
BackendWindow* CreateDialogWindow(CDialog* pDialog, const DialogTemplate& tmpl,
                                  BackendWindow* owner) {
  // Widgets can't exist without a QApplication, so the check comes before anything is allocated.
  if (!qApp) return nullptr;
  afx_qt::DialogWidget::InstallAccessibility();
  // The template is passed by address and FocusFirstTabStop reads it through w->tmpl later, so it
  // must outlive the window.
  auto* w = new QtWindow(pDialog, &tmpl);
  w->owner = owner;
  // The widget's constructor stores the font's base units in w. CreateControls needs both the
  // widget as parent and those units to place the controls, so it has to come second.
  w->widget = new afx_qt::DialogWidget(w, tmpl);
  afx_qt::CreateControls(w);
  afx_qt::SetTransientOwner(w->widget, afx_qt::OwnerWidget(owner));
  return w;
}

void DestroyDialogWindow(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  if (w->loop) w->loop->exit(0);
  // From here on closeEvent accepts a close instead of sending the dialog SC_CLOSE.
  w->widget->AllowClose();
  // The controls are children of this widget and go with it, which leaves the pointers in
  // w->controls dangling until w itself is deleted.
  delete w->widget;
  delete w;
}

namespace {

void Show(QtWindow* w) {
  afx_qt::CenterOver(w->widget, afx_qt::OwnerWidget(w->owner));
  w->widget->show();
  w->widget->raise();
  w->widget->activateWindow();
  // FocusFirstTabStop may have run while the window was still hidden, so the control it remembered
  // gets the focus again now.
  if (w->initialFocus) w->initialFocus->setFocus(Qt::TabFocusReason);
}

// Gives nullptr for an unknown id, and for IDC_STATIC, which CreateControls never enters in the
// map.
QWidget* ControlOf(BackendWindow* w, int id) {
  auto it = Of(w)->controls.find(id);
  return it == Of(w)->controls.end() ? nullptr : it->second;
}

}  // namespace

void ShowWindow(BackendWindow* bw) { Show(Of(bw)); }

void RunModalLoop(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  if (w->ended) return;
  // Qt applies a change of modality only when the window is next shown, so this precedes Show.
  w->widget->setWindowModality(Qt::ApplicationModal);
  Show(w);
  // Showing can deliver events that end the dialog. EndModalLoop would then have found no loop to
  // exit, and a loop started now would wait for an exit that has already passed.
  if (!w->ended) {
    QEventLoop loop;
    // The loop lives on this stack frame, so the pointer is valid only while exec runs and is
    // cleared straight after.
    w->loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    w->loop = nullptr;
  }
  w->widget->hide();
}

void EndModalLoop(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  // exit only marks the loop as finished; exec returns in RunModalLoop once the current event
  // handler has unwound.
  if (w->loop) w->loop->exit(0);
  w->widget->hide();
}

void EnableWindow(BackendWindow* w, bool enable) {
  // Input is refused by the dialog's event filter; the controls keep their
  // look, as on Windows.
  if (w->enabled == enable) return;
  // Set before the report, because a screen reader that asks back reads this flag through
  // TakesInput().
  w->enabled = enable;
  Of(w)->widget->ReportInputChange();
}

bool HasControl(BackendWindow* w, int id) { return Of(w)->controls.count(id) != 0; }

bool IsEditControl(BackendWindow* w, int id) { return afx_qt::IsEdit(ControlOf(w, id)); }

std::string GetControlText(BackendWindow* w, int id) {
  return afx_qt::ControlText(ControlOf(w, id));
}

void SetControlText(BackendWindow* w, int id, std::string_view utf8) {
  afx_qt::SetControlText(ControlOf(w, id), utf8);
}

void SetTextLimit(BackendWindow* w, int id, int nChars) {
  afx_qt::SetTextLimit(ControlOf(w, id), nChars);
}

void FocusControl(BackendWindow* w, int id, bool selectAll) {
  QWidget* c = ControlOf(w, id);
  if (!c) return;
  c->setFocus(Qt::OtherFocusReason);
  if (selectAll) afx_qt::SelectAll(c);
}

void FocusFirstTabStop(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  for (int i = 0; i < w->tmpl->controlCount; ++i) {
    if (!(w->tmpl->controls[i].styles & CS_TABSTOP)) continue;
    // Searched by object name and not through ControlOf, since controls sharing IDC_STATIC are
    // missing from the map but still have a name made from their index.
    QWidget* widget = w->widget->findChild<QWidget*>(afx_qt::ControlObjectName(*w->tmpl, i));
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
  // Both sizes go into one QIcon, from which Qt takes the better fit for each use.
  for (HICON h : {bw->bigIcon, bw->smallIcon})
    if (h) icon.addPixmap(QPixmap::fromImage(afx_qt::IconImage(h)));
  Of(bw)->widget->setWindowIcon(icon);
}

HICON IconFromResource(const IconResource& res) { return afx_qt::IconFromResource(res); }

WPARAM BeginPaint(BackendWindow* bw) {
  QtWindow* w = Of(bw);
  // Qt lets a widget be painted only during its paint event, which DialogWidget::paintEvent marks
  // with inPaintEvent. A second call before EndPaint also gets 0, a handle that DrawIcon and
  // EndPaint refuse.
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
  w->painter->drawImage(QPoint(x, y), afx_qt::IconImage(hIcon));
  return true;
}

int MessageBox(BackendWindow* owner, const std::string& textUtf8, const std::string& captionUtf8,
               UINT nType) {
  return afx_qt::MessageBox(afx_qt::OwnerWidget(owner), textUtf8, captionUtf8, nType);
}

int GetSystemMetrics(int nIndex) {
  return (nIndex == SM_CXICON || nIndex == SM_CYICON) ? afx_qt::kIconSize : 0;
}

void BeginWaitCursor() {
  // Qt stacks override cursors, so nested waits work as long as each Begin is matched by one End.
  if (qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void EndWaitCursor() {
  if (qApp) QApplication::restoreOverrideCursor();
}

}  // namespace afx_backend
