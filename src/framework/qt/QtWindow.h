// The Qt backend's window: the portable window and the widgets that show it.
// Internal to src/framework/qt.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <map>

#include "Backend.h"
#include "BackendSupport.h"
#include "QtDialogWidget.h"

class QPainter;

namespace afx_qt {

struct QtWindow : BackendWindow {
  using BackendWindow::BackendWindow;
  DialogWidget* widget = nullptr;
  std::map<int, QWidget*> controls;  // by control id
  afx_internal::DialogBaseUnits baseUnits{0, 0};
  QEventLoop* loop = nullptr;
  QPainter* painter = nullptr;  // while WM_PAINT runs
  bool inPaintEvent = false;
  QPointer<QWidget> initialFocus;
};

inline QtWindow* Of(BackendWindow* w) { return static_cast<QtWindow*>(w); }

// The widget a window owned by w is to stay above; nullptr for none.
inline QWidget* OwnerWidget(BackendWindow* w) { return w ? Of(w)->widget : nullptr; }

}  // namespace afx_qt
