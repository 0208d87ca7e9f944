// The program's entry point on Windows: the application object's
// InitInstance runs the program (its dialog's modal loop is the main loop);
// when it returns, the program ends.
#include <windows.h>

#include "Win32App.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return afx_win32::RunApplication(); }
