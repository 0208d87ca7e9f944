#include "CDialog.h"

#include <new>

#include "Backend.h"
#include "CDataExchange.h"
#include "CWinApp.h"
#include "DialogTemplate.h"
#include "ExchangeFailure.h"
#include "afxwin.h"
#include "resource.h"

namespace {

// Windows keeps the low four bits of a WM_SYSCOMMAND wParam for itself; masked, 0xF063 compares as
// 0xF060.
constexpr UINT kSysCommandMask = 0xFFF0;
constexpr INT_PTR kCreateFailed = -1;

// A dialog is modal over its parent, else over the main window.
BackendWindow* OwnerFor(const CDialog* dlg) {
  CWnd* owner = dlg->GetParent();
  if (!owner) {
    CWinApp* app = AfxGetApp();
    // The dialog may itself be the main window, and it cannot own itself.
    if (app && app->m_pMainWnd != dlg) owner = app->m_pMainWnd;
  }
  return owner ? owner->GetBackendWindow() : nullptr;
}

}  // namespace

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() { DestroyWindow(); }

BOOL CDialog::CreateOver(BackendWindow* owner) {
  if (m_pWindow) return FALSE;
  const DialogTemplate* tmpl = AfxFindDialogTemplate(m_nIDTemplate);
  if (!tmpl) return FALSE;
  m_pWindow = afx_backend::CreateDialogWindow(this, *tmpl, owner);
  if (!m_pWindow) return FALSE;
  m_pWindow->owner = owner;
  // Done before OnInitDialog runs, so that an override can already fetch the menu and append to
  // it.
  if (tmpl->styles & DS_SYSMENU) {
    m_pWindow->hasSystemMenu = true;
    m_pWindow->systemMenu = afx_internal::StandardSystemMenu();
  }
  // TRUE from OnInitDialog: the focus goes to the first tab stop.
  if (OnInitDialog() && !m_pWindow->ended) afx_backend::FocusFirstTabStop(m_pWindow);
  // Also TRUE when OnInitDialog ended the dialog: the window exists, and ended and result tell the
  // rest.
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  BackendWindow* owner = OwnerFor(this);
  // An owner that was disabled already, by another modal dialog for instance, is left as found and
  // not enabled at the end.
  const bool disableOwner = owner && owner->enabled;
  if (disableOwner) afx_backend::EnableWindow(owner, false);

  INT_PTR result = kCreateFailed;
  if (CreateOver(owner)) {
    afx_backend::RunModalLoop(m_pWindow);
    result = m_pWindow->result;
  }

  // Before the dialog goes: on Windows, destroying it while its owner is disabled would activate
  // some other window. The result was read above because it lives in the window.
  if (disableOwner) afx_backend::EnableWindow(owner, true);
  DestroyWindow();
  return result;
}

BOOL CDialog::Create() {
  BackendWindow* owner = m_pParentWnd ? m_pParentWnd->GetBackendWindow() : nullptr;
  if (!CreateOver(owner)) return FALSE;
  if ((m_pWindow->tmpl->styles & DS_VISIBLE) && !m_pWindow->ended)
    afx_backend::ShowWindow(m_pWindow);
  return TRUE;
}

void CDialog::DestroyWindow() {
  if (!m_pWindow) return;
  afx_backend::DestroyDialogWindow(m_pWindow);
  m_pWindow = nullptr;
}

// A failing check leaves DoDataExchange by exception, so fields saved before it keep their new
// values; nothing is rolled back.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  try {
    DoDataExchange(&dx);
    return TRUE;
  } catch (const CDataExchangeFailure&) {
    // The check that failed has shown its message already.
  } catch (const std::bad_alloc&) {
    AfxMessageBox(AFX_IDP_NO_MEMORY, MB_ICONEXCLAMATION);
  } catch (...) {
    // Also takes the std::logic_error that DDX_Text throws for a control the dialog lacks.
    AfxMessageBox(AFX_IDP_INTERNAL_FAILURE, MB_ICONEXCLAMATION);
  }
  return FALSE;
}

void CDialog::EndDialog(int nResult) {
  if (!m_pWindow) return;
  // Set before the loop is told to end, and needed when no loop runs yet: a call from within
  // OnInitDialog makes CreateOver skip the focus and Create skip showing. The window itself stays
  // until DestroyWindow.
  m_pWindow->ended = true;
  m_pWindow->result = nResult;
  afx_backend::EndModalLoop(m_pWindow);
}

BOOL CDialog::OnInitDialog() {
  // A failed loading exchange ends the dialog before it is shown.
  if (!UpdateData(FALSE)) {
    EndDialog(-1);
    return FALSE;
  }
  return TRUE;
}

void CDialog::OnOK() {
  // A failed save keeps the dialog open for the user to correct the input.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnCommand(UINT) { return FALSE; }

void CDialog::OnSysCommand(UINT nID, LPARAM lParam) { Default(WM_SYSCOMMAND, nID, lParam); }

void CDialog::OnPaint() { Default(WM_PAINT, 0, 0); }

HCURSOR CDialog::OnQueryDragIcon() { return nullptr; }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      // The id is passed on unmasked, so an override that compares it has to apply the mask
      // itself.
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    default:
      return Default(message, wParam, lParam);
  }
}

void CDialog::DispatchCommand(UINT nID) {
  switch (nID) {
    case IDOK:
      OnOK();
      break;
    case IDCANCEL:
      OnCancel();
      break;
    default:
      OnCommand(nID);
      break;
  }
}

LRESULT CDialog::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pWindow && m_pWindow->defaultProc)
    return m_pWindow->defaultProc(m_pWindow, message, wParam, lParam);
  // Close (menu item or close box) gives Cancel, as the dialog manager does.
  if (message == WM_SYSCOMMAND && (wParam & kSysCommandMask) == SC_CLOSE) DispatchCommand(IDCANCEL);
  return 0;
}
