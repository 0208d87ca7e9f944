// Window base: the calls a dialog makes on its own window. Each forwards to
// the backend's window; the core sees no toolkit type.
#pragma once

#include "CString.h"
#include "afx.h"

class CMenu;
struct BackendWindow;  // defined by each backend

struct CPoint {
  int x = 0;
  int y = 0;
};

struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  BOOL IsIconic() const;
  void GetClientRect(CRect* lpRect) const;
  // The window's system menu; nullptr when the window has none.
  CMenu* GetSystemMenu(BOOL bRevert);
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  // Handled at once by the window's own WindowProc, as on the platform.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // The window procedure: dispatches a message to its handler. A window
  // class that handles messages overrides it; this one passes every message
  // to Default.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  void SetDlgItemText(int nID, const CString& text);
  CString GetDlgItemText(int nID) const;

  BackendWindow* GetBackendWindow() const { return m_pWindow; }

 protected:
  // Default handling of a message the class did not take.
  virtual LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

  BackendWindow* m_pWindow = nullptr;
};

int GetSystemMetrics(int nIndex);

// Painting context for WM_PAINT (BeginPaint/EndPaint).
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  WPARAM GetSafeHdc() const { return m_hdc; }
  BOOL DrawIcon(int x, int y, HICON hIcon);

 private:
  CWnd* m_pWnd;
  WPARAM m_hdc = 0;
};
