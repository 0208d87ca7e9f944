// Modal dialog built from a template of src/res. The base class holds the
// window procedure and the virtual hooks.
#pragma once

#include "CWnd.h"

class CDataExchange;
struct DialogTemplate;

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Runs the dialog until EndDialog; returns its result, -1 when it could
  // not be created or its loading exchange failed.
  virtual INT_PTR DoModal();
  // Creates the window and runs OnInitDialog without a modal loop (tests,
  // embedding). FALSE when it could not be created.
  BOOL Create();
  void DestroyWindow();

  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  void EndDialog(int nResult);

  // Virtual hooks.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* pDX);
  // A push button other than IDOK/IDCANCEL was clicked. TRUE when handled.
  virtual BOOL OnCommand(UINT nID);
  virtual void OnSysCommand(UINT nID, LPARAM lParam);
  virtual void OnPaint();
  virtual HCURSOR OnQueryDragIcon();

  // Entry from the backend's window procedure: the system menu, painting
  // and the dragged icon go to their hooks, the rest to Default.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Entry from the backend for a command (button click, Enter, Escape).
  void DispatchCommand(UINT nID);

  UINT GetTemplateId() const { return m_nIDTemplate; }
  CWnd* GetParent() const { return m_pParentWnd; }

 protected:
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // Builds the window over owner and runs OnInitDialog. FALSE when the
  // window could not be built.
  BOOL CreateOver(BackendWindow* owner);

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};
