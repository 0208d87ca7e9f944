// Shows one message box through the framework, with the text given in
// E2E_BOX_TEXT (UTF-8) and the program's caption, and ends when it is closed.
// The end-to-end test photographs it beside the box that the program shows,
// so that the program's box text is checked as a person would read it.
#include <cstdlib>

#include "CWinApp.h"
#include "afxwin.h"
#include "codepage.h"

namespace {

class CBoxReferenceApp : public CWinApp {
 public:
  CBoxReferenceApp() : CWinApp("Sorvane") {}

  BOOL InitInstance() override {
    const char* text = std::getenv("E2E_BOX_TEXT");
    AfxMessageBox(CString(std::string_view(Utf8ToAnsi(text ? text : ""))));
    return FALSE;
  }
};

CBoxReferenceApp theApp;

}  // namespace
