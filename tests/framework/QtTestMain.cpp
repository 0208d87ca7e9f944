// Runs the Qt backend's tests inside one QApplication, on the offscreen
// platform unless another is asked for.
#include <gtest/gtest.h>

#include <QApplication>

#include "CWinApp.h"
#include "QtTranslation.h"

namespace {
CWinApp g_app("Sorvane");
}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  afx_qt::InstallToolkitTranslation();  // as the program does
  return RUN_ALL_TESTS();
}
