// Seams for tests of the Qt backend: its widgets. Product code never calls
// these. Every control widget carries its control id in the dynamic property
// "afxControlId" (int; -1 for statics) and is named "afx_control_<id>"
// (statics: "afx_static_<n>", n = the control's index in the template). The
// dialog's top-level widget is named "afx_dialog_<template id>".
#pragma once

#include <QWidget>

#include "CWnd.h"

namespace qt_test {

// The dialog's top-level widget; nullptr while it has no window.
QWidget* DialogWidget(const CWnd& wnd);

// The widget of control id (a QPushButton, QLineEdit, QPlainTextEdit, ...),
// found by its name; nullptr for IDC_STATIC, which statics share.
QWidget* Control(const CWnd& wnd, int id);

// The widget of the template's control `index` (statics too), found by its
// name.
QWidget* ControlAt(const CWnd& wnd, int index);

}  // namespace qt_test
