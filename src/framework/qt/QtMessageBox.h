// The message box of the Qt backend. Internal to src/framework/qt.
#pragma once

#include <string>

#include "afx.h"

class QWidget;

namespace afx_qt {

// A modal box of type nType (MB_ icon and buttons) over owner (nullptr:
// none), with the system's own button labels; IDOK, IDCANCEL, IDYES or IDNO.
// Without an application object the text goes to stderr and the answer is
// IDOK.
int MessageBox(QWidget* owner, const std::string& textUtf8, const std::string& captionUtf8,
               UINT nType);

}  // namespace afx_qt
