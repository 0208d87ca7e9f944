// The interface between the portable framework code and a toolkit backend.
// Internal to src/framework: the core never includes it. Each backend library
// (headless, qt, win32) defines these functions; CMake links exactly one.
// Texts cross this interface as UTF-8; the portable side converts to and from
// CP950.
#pragma once

#include <string>
#include <string_view>

#include "CMenu.h"
#include "CWnd.h"
#include "afx.h"

class CDialog;
struct DialogTemplate;
struct IconResource;

// The portable part of every backend window; each backend derives its own.
struct BackendWindow {
  BackendWindow(CDialog* pDialog, const DialogTemplate* pTemplate)
      : dialog(pDialog), tmpl(pTemplate) {}
  virtual ~BackendWindow() = default;
  BackendWindow(const BackendWindow&) = delete;
  BackendWindow& operator=(const BackendWindow&) = delete;

  CDialog* dialog;
  const DialogTemplate* tmpl;
  BackendWindow* owner = nullptr;  // the window this one is modal over
  CMenu systemMenu;                // holds Close first, then what the dialog appended
  bool hasSystemMenu = false;
  bool enabled = true;  // input is refused while false
  bool ended = false;   // EndDialog has run
  int result = 0;       // the value given to EndDialog
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  // Set by a backend whose platform has a default processing of its own
  // (Win32's dialog manager): CDialog::Default hands every message to it.
  LRESULT (*defaultProc)(BackendWindow* w, UINT message, WPARAM wParam, LPARAM lParam) = nullptr;
};

// Portable helpers the backends share.
namespace afx_internal {
// The system menu every dialog with DS_SYSMENU starts with: Close.
CMenu StandardSystemMenu();
// The running program's file (UTF-8 path); empty when unknown. The same
// for every backend: the platform layer knows it.
std::string ModuleFileName();
}  // namespace afx_internal

namespace afx_backend {

// Window life. Create builds the window and its controls from the template,
// hidden; nullptr when it cannot.
BackendWindow* CreateDialogWindow(CDialog* pDialog, const DialogTemplate& tmpl,
                                  BackendWindow* owner);
void DestroyDialogWindow(BackendWindow* w);
// Shows a window created without a modal loop (DS_VISIBLE templates).
void ShowWindow(BackendWindow* w);
// Shows the window modally and returns once w->ended is set (returns at once
// when it already is).
void RunModalLoop(BackendWindow* w);
// Called by EndDialog after w->ended and w->result are set.
void EndModalLoop(BackendWindow* w);
void EnableWindow(BackendWindow* w, bool enable);

// Controls, by id. Multi-line edits hand their text with CR LF line breaks.
bool HasControl(BackendWindow* w, int id);
bool IsEditControl(BackendWindow* w, int id);
std::string GetControlText(BackendWindow* w, int id);
void SetControlText(BackendWindow* w, int id, std::string_view utf8);
// Typing and pasting stop at nChars characters; a longer text already in the
// control stays whole.
void SetTextLimit(BackendWindow* w, int id, int nChars);
void FocusControl(BackendWindow* w, int id, bool selectAll);
void FocusFirstTabStop(BackendWindow* w);

// Window chrome.
bool IsIconic(BackendWindow* w);
CRect GetClientRect(BackendWindow* w);
void ApplyIcons(BackendWindow* w);  // after bigIcon/smallIcon changed
HICON IconFromResource(const IconResource& icon);

// Painting inside WM_PAINT; 0 when the window cannot be painted now.
WPARAM BeginPaint(BackendWindow* w);
void EndPaint(BackendWindow* w, WPARAM hdc);
bool DrawIcon(BackendWindow* w, WPARAM hdc, int x, int y, HICON hIcon);

// A modal message box over owner (nullptr: none); owner is already disabled.
// Returns IDOK, IDCANCEL, IDYES or IDNO.
int MessageBox(BackendWindow* owner, const std::string& textUtf8, const std::string& captionUtf8,
               UINT nType);

int GetSystemMetrics(int nIndex);
void BeginWaitCursor();
void EndWaitCursor();

}  // namespace afx_backend
