/*
 * Centres a top-level widget over an owner or screen, and ties it to that owner through their
 * native windows.
 */
#include "QtPlacement.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace afx_qt {

void CenterOver(QWidget* widget, QWidget* owner) {
  QRect area = owner ? owner->frameGeometry()
                     : (widget->screen() ? widget->screen()->availableGeometry() : QRect());
  if (area.isEmpty()) return;
  QRect r(QPoint(), widget->size());
  r.moveCenter(area.center());
  widget->move(r.topLeft());
}

void SetTransientOwner(QWidget* widget, QWidget* owner) {
  if (!owner) return;
  // winId() forces the native window into being; until then windowHandle() can be null and no link
  // would be set.
  widget->winId();
  owner->winId();
  if (widget->windowHandle() && owner->windowHandle())
    widget->windowHandle()->setTransientParent(owner->windowHandle());
}

}  // namespace afx_qt
