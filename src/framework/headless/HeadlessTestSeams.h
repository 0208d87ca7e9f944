// Seams for tests of the headless backend; product code never calls these.
// A test links sorvane_framework_headless and drives a dialog created with
// CDialog::Create() or run with DoModal() through these calls. Texts here are UTF-8, as a user
// types them; multi-line edits keep LF line breaks (the field exchange sees CR LF).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "afx.h"

class CDialog;
class CWnd;

namespace headless_test {

// Called by every DoModal once the dialog is initialised (nested dialogs
// too: look at GetTemplateId()). When it returns without ending the dialog,
// or when none is set, DoModal ends as if the dialog had been closed and
// returns IDCANCEL at once; OnCancel is not called.
using ModalScript = std::function<void(CDialog& dlg)>;
void SetModalScript(ModalScript script);

// Control texts.
std::string ControlText(const CWnd& wnd, int id);
// As a program sets it: the whole text, whatever the limit.
void SetControlText(CWnd& wnd, int id, std::string_view utf8);
// As a user types or pastes it: focuses the control and replaces its
// selection (else appends), keeping within the control's text limit.
void TypeText(CWnd& wnd, int id, std::string_view utf8);

// 0 when no limit was set. Counted in characters (UTF-16 units).
int TextLimit(const CWnd& wnd, int id);
// 0 when no control has the focus.
int FocusedControl(const CWnd& wnd);
struct Selection {
  int start;
  int end;
};
Selection GetSelection(const CWnd& wnd, int id);  // in characters

bool IsEnabled(const CWnd& wnd);
bool IsVisible(const CWnd& wnd);

// Keys and clicks, as the dialog manager turns them into commands.
void PressButton(CDialog& dlg, int id);
void PressEnter(CDialog& dlg);   // focused push button, else the default button
void PressEscape(CDialog& dlg);  // Cancel
void CloseBox(CDialog& dlg);     // WM_SYSCOMMAND SC_CLOSE
// Chooses a system-menu item as the popup does; FALSE when the menu holds no
// item with that id.
BOOL ChooseSystemMenuItem(CDialog& dlg, UINT id);

// Minimised painting.
void SetIconic(CWnd& wnd, bool iconic);
void SetClientSize(CWnd& wnd, int width, int height);  // default: template at 6 x 12 base units
struct DrawnIcon {
  int x;
  int y;
  HICON icon;
};
std::vector<DrawnIcon> DrawnIcons(const CWnd& wnd);
void Paint(CDialog& dlg);  // sends WM_PAINT
HICON WindowIcon(const CWnd& wnd, bool big);

// Nesting depth of CWaitCursor objects alive now.
int WaitCursorDepth();

}  // namespace headless_test
