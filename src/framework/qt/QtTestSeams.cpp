#include "QtTestSeams.h"

#include <QString>

#include "DialogTemplate.h"
#include "QtControls.h"
#include "QtWindow.h"

namespace qt_test {

QWidget* DialogWidget(const CWnd& wnd) {
  BackendWindow* w = wnd.GetBackendWindow();
  return w ? afx_qt::Of(w)->widget : nullptr;
}

QWidget* Control(const CWnd& wnd, int id) {
  QWidget* top = DialogWidget(wnd);
  if (!top) return nullptr;
  const DialogTemplate& tmpl = *wnd.GetBackendWindow()->tmpl;
  for (int i = 0; i < tmpl.controlCount; ++i)
    if (id != IDC_STATIC && tmpl.controls[i].id == id)
      return top->findChild<QWidget*>(afx_qt::ControlObjectName(tmpl, i));
  return nullptr;
}

QWidget* ControlAt(const CWnd& wnd, int index) {
  QWidget* top = DialogWidget(wnd);
  return top ? top->findChild<QWidget*>(
                   afx_qt::ControlObjectName(*wnd.GetBackendWindow()->tmpl, index))
             : nullptr;
}

}  // namespace qt_test
