// Thin wrappers over the Win32 user-interface calls the backend makes, each
// named after the call it forwards to. Handles are opaque pointers here:
// <windows.h> stays inside Win32Ui.cpp, because its typedefs and macros clash
// with the framework's own names (LPARAM, LoadString, AppendMenu...).
#pragma once

#include <cstdint>
#include <string>

namespace win32ui {

using Handle = void*;  // HWND, HICON or HDC

// What the dialog procedure hands to the portable side.
class DialogEvents {
 public:
  // WM_SYSCOMMAND, WM_PAINT, WM_QUERYDRAGICON. FALSE: the platform's
  // default processing is to run.
  virtual bool Message(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                       std::intptr_t* result) = 0;
  // A push button was clicked, or the dialog manager turned Enter, Escape or
  // Close into a command.
  virtual void Command(int id) = 0;
  // The system menu is about to open.
  virtual void MenuOpening() = 0;

 protected:
  ~DialogEvents() = default;
};

// The dialog manager, over a template built by BuildDialogTemplate; hidden.
Handle CreateDialogIndirectParam(const std::uint16_t* dialogTemplate, Handle owner,
                                 DialogEvents* events);
void DestroyWindow(Handle hwnd);
// Shows the dialog and puts the focus on focus (when given) as the dialog
// manager does (WM_NEXTDLGCTL).
void ShowDialog(Handle hwnd, Handle focus);
// Runs a modal message loop through IsDialogMessage until *ended.
void RunDialogLoop(Handle hwnd, const bool* ended);
// Wakes the loop so that it sees *ended.
void PostNull(Handle hwnd);
void EnableWindow(Handle hwnd, bool enable);

Handle GetDlgItem(Handle hwnd, int id);
// The index-th child in creation order, which is template order.
Handle ChildAt(Handle hwnd, int index);
bool IsEditClass(Handle control);
std::string GetWindowText(Handle control);  // UTF-8
void SetWindowText(Handle control, const std::string& utf8);
void LimitText(Handle control, int nChars);  // EM_LIMITTEXT
void NextDlgCtl(Handle hwnd, Handle control);
void SelectAll(Handle control);  // EM_SETSEL 0, -1
void SetStaticIcon(Handle control, Handle icon);
// Gives a control the accessible name utf8 where it is to differ from the one
// the system derives: as a Dynamic Annotation (IAccPropServices::
// SetHwndPropStr, PROPID_ACC_NAME), and as a hidden static text holding the
// name just before the control in z-order, which the label search reads on
// systems without annotations (Wine). False when neither took.
bool SetAccessibleName(Handle control, const std::string& utf8);

// The real system menu.
void RevertSystemMenu(Handle hwnd);  // GetSystemMenu(TRUE)
void AppendSystemMenuSeparator(Handle hwnd);
void AppendSystemMenuString(Handle hwnd, std::uintptr_t id, const std::string& utf8);

bool IsIconic(Handle hwnd);
void GetClientRect(Handle hwnd, int* width, int* height);
void SetIcons(Handle hwnd, Handle big, Handle small);  // WM_SETICON
// An icon from rows of RGB bytes, top to bottom; fully opaque.
Handle CreateIconFromRgb(const unsigned char* rgb, int width, int height);
// Icon nId of the program's resources; nullptr when it has none.
Handle LoadIcon(unsigned nId, int width, int height);

// BeginPaint/EndPaint; the PAINTSTRUCT lives in the caller's storage.
struct PaintStorage {
  alignas(8) unsigned char bytes[72];
};
Handle BeginPaint(Handle hwnd, PaintStorage* ps);
void EndPaint(Handle hwnd, PaintStorage* ps);
bool DrawIcon(Handle hdc, int x, int y, Handle icon);
// DefWindowProc, for messages the dialog passes on outside its own dispatch.
std::intptr_t DefWindowProc(Handle hwnd, unsigned message, std::uintptr_t wParam,
                            std::intptr_t lParam);

int MessageBox(Handle owner, const std::string& textUtf8, const std::string& captionUtf8,
               unsigned type);
int GetSystemMetrics(int index);
void SetWaitCursor(bool wait);

}  // namespace win32ui
