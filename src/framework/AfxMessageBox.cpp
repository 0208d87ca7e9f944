#include <utility>

#include "AfxTestSeams.h"
#include "Backend.h"
#include "afxwin.h"
#include "codepage.h"

namespace {

afx_test::MessageBoxRecorder& Recorder() {
  static afx_test::MessageBoxRecorder recorder;
  return recorder;
}

// A box given no icon gets the exclamation icon; every button set this
// program can ask for is covered.
UINT WithDefaultIcon(UINT nType) {
  if ((nType & MB_ICONMASK) != 0) return nType;
  switch (nType & MB_TYPEMASK) {
    case MB_OK:
    case MB_OKCANCEL:
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return nType | MB_ICONEXCLAMATION;
    default:
      return nType;
  }
}

// The main window once it exists; nullptr before.
BackendWindow* OwnerWindow() {
  CWinApp* app = AfxGetApp();
  if (!app || !app->m_pMainWnd) return nullptr;
  return app->m_pMainWnd->GetBackendWindow();
}

CString Caption() {
  CWinApp* app = AfxGetApp();
  return app ? app->GetAppName() : CString();
}

// Disables the owner for the lifetime of the object, if it was enabled.
class OwnerDisabled {
 public:
  explicit OwnerDisabled(BackendWindow* owner)
      : m_owner(owner && owner->enabled ? owner : nullptr) {
    if (m_owner) afx_backend::EnableWindow(m_owner, false);
  }
  ~OwnerDisabled() {
    if (m_owner) afx_backend::EnableWindow(m_owner, true);
  }
  OwnerDisabled(const OwnerDisabled&) = delete;
  OwnerDisabled& operator=(const OwnerDisabled&) = delete;

 private:
  BackendWindow* m_owner;
};

}  // namespace

int AfxMessageBox(const CString& text, UINT nType, UINT /*nIDHelp*/) {
  nType = WithDefaultIcon(nType);
  const CString caption = Caption();
  BackendWindow* owner = OwnerWindow();
  OwnerDisabled disabled(owner);
  if (afx_test::MessageBoxRecorder recorder = Recorder()) return recorder(text, caption, nType);
  return afx_backend::MessageBox(owner, AnsiToUtf8(text.View()), AnsiToUtf8(caption.View()), nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  // A missing string shows an empty box, as the framework does.
  CString text;
  text.LoadString(nIDPrompt);
  return AfxMessageBox(text, nType, nIDHelp == (UINT)-1 ? nIDPrompt : nIDHelp);
}

namespace afx_test {

void SetMessageBoxRecorder(MessageBoxRecorder recorder) { Recorder() = std::move(recorder); }

}  // namespace afx_test
