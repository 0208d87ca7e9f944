// Test access to the Qt backend's widgets. Every control widget carries its
// control id in the dynamic property "afxControlId" (int; -1 for statics)
// and is named "afx_control_<id>" (statics: "afx_static_<n>", n = the
// control's index in the template). The dialog's top-level widget is named
// "afx_dialog_<template id>".
#pragma once

#include <QString>
#include <QWidget>

#include "CWnd.h"

namespace afx_qt_test {

// The dialog's top-level widget; nullptr while it has no window.
QWidget* DialogWidget(const CWnd& wnd);

// The widget of control id (a QPushButton, QLineEdit, QPlainTextEdit, ...).
inline QWidget* Control(const CWnd& wnd, int id) {
  QWidget* top = DialogWidget(wnd);
  return top ? top->findChild<QWidget*>(QStringLiteral("afx_control_%1").arg(id)) : nullptr;
}

}  // namespace afx_qt_test
