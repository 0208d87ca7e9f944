// The application object: starts the sockets layer and runs the message
// dialog as the main window; the program ends when the dialog does.
#pragma once

#include "CWinApp.h"

class CSmsApp : public CWinApp {
 public:
  CSmsApp();
  ~CSmsApp() override;
  BOOL InitInstance() override;
};

extern CSmsApp theApp;
