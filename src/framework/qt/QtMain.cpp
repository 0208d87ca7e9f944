// The program's entry point over Qt: the application object's InitInstance
// runs the program (its dialog's modal loop is the main loop); when it
// returns, the program ends.
#include <QApplication>

#include "Backend.h"
#include "CWinApp.h"
#include "QtTranslation.h"

int main(int argc, char** argv) {
  // The program takes no command line: Qt sees only the program's name, so
  // options such as -style or -platform cannot change it.
  int qtArgc = argc > 0 ? 1 : 0;
  QApplication qapp(qtArgc, argv);
  // Only the end of InitInstance ends the program, not the last window.
  qapp.setQuitOnLastWindowClosed(false);
  afx_qt::InstallToolkitTranslation();

  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  const std::string exe = afx_internal::ModuleFileName();
  app->SetModuleFileName(exe.empty() ? argv[0] : exe.c_str());
  // TRUE would ask for a message loop of the framework's own; the program
  // runs all of its work inside InitInstance and never asks for one.
  app->InitInstance();
  return 0;
}
