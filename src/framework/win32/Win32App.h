// Runs the global application object. Internal to src/framework/win32.
#pragma once

namespace afx_win32 {
// Gives the application its module file name and calls InitInstance; the
// process's exit code.
int RunApplication();
}  // namespace afx_win32
