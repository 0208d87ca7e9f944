// Seams for tests of the Win32 backend: its windows. Product code never
// calls these.
#pragma once

class CWnd;

namespace win32_test {

// The dialog's window handle (HWND); nullptr while it has no window.
void* DialogHandle(const CWnd& wnd);

}  // namespace win32_test
