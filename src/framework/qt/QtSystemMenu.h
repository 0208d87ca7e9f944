// The dialog's own system menu. Internal to src/framework/qt.
#pragma once

class QPoint;

namespace afx_qt {

struct QtWindow;

// Opens the menu at a global position and sends the chosen item's id as
// WM_SYSCOMMAND; nothing while the dialog has no system menu or takes no
// input.
void ShowSystemMenu(QtWindow* w, const QPoint& globalPos);

}  // namespace afx_qt
