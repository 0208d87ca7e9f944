#include "CWnd.h"

#include "Backend.h"
#include "CMenu.h"
#include "codepage.h"
#include "resource.h"

CMenu afx_internal::StandardSystemMenu() {
  CMenu menu;
  CString close;
  // If the string is missing, close stays empty but is no null pointer, so the item is still
  // added.
  close.LoadString(AFX_IDS_SCCLOSE);
  menu.AppendMenu(MF_STRING, SC_CLOSE, close);
  return menu;
}

BOOL CWnd::IsIconic() const { return m_pWindow && afx_backend::IsIconic(m_pWindow); }

void CWnd::GetClientRect(CRect* lpRect) const {
  *lpRect = m_pWindow ? afx_backend::GetClientRect(m_pWindow) : CRect{};
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
  if (!m_pWindow || !m_pWindow->hasSystemMenu) return nullptr;
  if (bRevert) {
    // Back to the standard menu; like the platform, hands back no menu.
    m_pWindow->systemMenu = afx_internal::StandardSystemMenu();
    return nullptr;
  }
  // Points into the window itself: changes take effect on its menu, and the pointer dies with the
  // window.
  return &m_pWindow->systemMenu;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  if (!m_pWindow) return nullptr;
  HICON& slot = bBigIcon ? m_pWindow->bigIcon : m_pWindow->smallIcon;
  HICON previous = slot;
  slot = hIcon;
  afx_backend::ApplyIcons(m_pWindow);
  return previous;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return Default(message, wParam, lParam);
}

void CWnd::SetDlgItemText(int nID, const CString& text) {
  if (m_pWindow) afx_backend::SetControlText(m_pWindow, nID, AnsiToUtf8(text.View()));
}

CString CWnd::GetDlgItemText(int nID) const {
  if (!m_pWindow) return CString();
  // Unlike DDX_Text, this asks for no loss flag, so the caller is not told of characters the code
  // page cannot hold.
  return CString(Utf8ToAnsi(afx_backend::GetControlText(m_pWindow, nID)));
}

LRESULT CWnd::Default(UINT, WPARAM, LPARAM) { return 0; }

int GetSystemMetrics(int nIndex) { return afx_backend::GetSystemMetrics(nIndex); }

CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {
  if (BackendWindow* w = pWnd ? pWnd->GetBackendWindow() : nullptr)
    m_hdc = afx_backend::BeginPaint(w);
}

CPaintDC::~CPaintDC() {
  if (BackendWindow* w = m_pWnd ? m_pWnd->GetBackendWindow() : nullptr)
    afx_backend::EndPaint(w, m_hdc);
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
  BackendWindow* w = m_pWnd ? m_pWnd->GetBackendWindow() : nullptr;
  return w && afx_backend::DrawIcon(w, m_hdc, x, y, hIcon);
}
