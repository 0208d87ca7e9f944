// The dialog's controls as Qt widgets: made from the template, and their
// texts, limits and selection. Internal to src/framework/qt.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QObject;
class QWidget;
struct DialogTemplate;

namespace afx_qt {

struct QtWindow;

// The object name of control `index` of tmpl: "afx_control_<id>", for a
// static (IDC_STATIC) "afx_static_<index>".
QString ControlObjectName(const DialogTemplate& tmpl, int index);
// The control id a control widget carries (0 for other objects).
int ControlId(const QObject* object);

// Makes every control of w's template on w's dialog widget, named, placed in
// dialog units, in template tab order and with the dialog's key handling.
void CreateControls(QtWindow* w);

// The rest take nullptr (no such control) and then do nothing.
bool IsEdit(const QWidget* control);
// Multi-line edits hand their text with CR LF line breaks.
std::string ControlText(const QWidget* control);
// As the program sets it: whole, whatever the limit.
void SetControlText(QWidget* control, std::string_view utf8);
void SetTextLimit(QWidget* control, int nChars);
void SelectAll(QWidget* control);

}  // namespace afx_qt
