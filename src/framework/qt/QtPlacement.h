// Where a top-level window (a dialog, a message box) goes on the screen.
// Internal to src/framework/qt.
#pragma once

class QWidget;

namespace afx_qt {

// Centres widget over owner, else over the available screen.
void CenterOver(QWidget* widget, QWidget* owner);

// Keeps a top-level window above its owner (nullptr: none). Both stay
// separate top-levels, so that disabling the owner does not disable the
// window.
void SetTransientOwner(QWidget* widget, QWidget* owner);

}  // namespace afx_qt
