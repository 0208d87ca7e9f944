#include "Win32App.h"

#include "Backend.h"
#include "CWinApp.h"

namespace afx_win32 {

int RunApplication() {
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  const std::string exe = afx_internal::ModuleFileName();
  if (!exe.empty()) app->SetModuleFileName(exe.c_str());
  // TRUE would ask for a message loop of the framework's own; the program
  // runs all of its work inside InitInstance and never asks for one.
  app->InitInstance();
  return 0;
}

}  // namespace afx_win32
