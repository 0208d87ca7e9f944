#include "CSmsApp.h"

#include "CSmsDlg.h"
#include "SiteConfig.h"
#include "afxwin.h"
#include "program.h"
#include "resource.h"

CSmsApp theApp;

// No name given: the framework takes the executable's file name, which then
// captions every message box.
CSmsApp::CSmsApp() = default;

CSmsApp::~CSmsApp() = default;

BOOL CSmsApp::InitInstance() {
  // Before anything reads the password.
  KeepMemoryPrivate();
  if (!AfxSocketInit()) {
    AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
    return FALSE;
  }
  // The gateway the commands use; a bad settings file is shown here, once,
  // before the dialog opens.
  siteconfig::ApplyAtStartUp();

  CSmsDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;  // the dialog ends with this scope

  // FALSE: there is no message loop of our own; the application ends here.
  return FALSE;
}
