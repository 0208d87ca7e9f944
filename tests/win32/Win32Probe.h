// Looks at real windows for the dialog tests, which cannot include
// <windows.h> beside the framework's headers. Handles are HWNDs.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace probe {

std::string WindowText(void* hwnd);           // UTF-8
std::string ControlText(void* dialog, int id);  // UTF-8
bool HasStyle(void* dialog, int id, unsigned long bits);
int TextLimit(void* dialog, int id);  // EM_GETLIMITTEXT
// The system menu's items: id (0 for a separator) and UTF-8 text.
std::vector<std::pair<unsigned, std::string>> SystemMenu(void* dialog);
bool WantsReturn(void* dialog, int id);  // ES_WANTRETURN
bool HasScrolling(void* dialog, int id);  // ES_AUTOVSCROLL, WS_VSCROLL or WS_HSCROLL
bool IsPassword(void* dialog, int id);
bool IsMultiline(void* dialog, int id);
bool IsAppWindow(void* dialog);

// Activation and focus of this thread's windows.
void* ActiveWindow();      // GetActiveWindow
void* ForegroundWindow();  // GetForegroundWindow
void* FocusWindow();       // GetFocus
void* Control(void* dialog, int id);
bool IsEnabled(void* hwnd);
void FocusControl(void* dialog, int id);  // WM_NEXTDLGCTL, as the dialog manager moves it
void SendSysCommand(void* hwnd, unsigned id);

// What the platform's accessibility (oleacc) reports for a window: the name
// and state of its client object (OBJID_CLIENT, CHILDID_SELF). The name is
// "<none>", the state -1, when there is no accessible object.
std::string AccessibleName(void* hwnd);  // UTF-8
long AccessibleState(void* hwnd);
bool AccessibleUnavailable(void* hwnd);  // STATE_SYSTEM_UNAVAILABLE

// The id of the tab stop after control id, as Tab moves the focus
// (GetNextDlgTabItem).
int NextTabStop(void* dialog, int id);
// Presses and releases key vk (with Ctrl held when ctrl) on the focused
// window of this thread, through the dialog's message handling
// (IsDialogMessage, TranslateMessage) as the program's loop has it.
void PressKey(void* dialog, unsigned vk, bool ctrl);
void SetSelection(void* dialog, int id, int start, int end);  // EM_SETSEL

// While it lives, a timer of this thread looks for a visible window owned by
// owner (a message box or a modal dialog over it) and posts IDOK to it, as a
// click on its OK button does. Gives up after a bounded number of ticks by
// posting WM_QUIT, which ends every modal loop; the destructor takes that
// WM_QUIT out of the queue again. onFound runs when the window is found,
// before IDOK is posted.
class OwnedWindowCloser {
 public:
  explicit OwnedWindowCloser(void* owner, std::function<void()> onFound = {});
  ~OwnedWindowCloser();
  OwnedWindowCloser(const OwnedWindowCloser&) = delete;
  OwnedWindowCloser& operator=(const OwnedWindowCloser&) = delete;

  bool Closed() const;             // IDOK was posted to an owned window
  bool OwnerWasEnabled() const;    // the owner's state when that window was found
  bool OwnedWasActive() const;     // that window was the active one then
};

}  // namespace probe
