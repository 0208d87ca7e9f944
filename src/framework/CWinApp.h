// The application object: one global instance; the backend's entry point
// calls InitInstance and ends the process when it returns.
#pragma once

#include "CString.h"
#include "afx.h"

class CWnd;

class CWinApp {
 public:
  explicit CWinApp(const char* pszAppName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance();

  // Icon resource nID; the handle is shared and never destroyed.
  HICON LoadIcon(UINT nIDResource) const;

  // The application name: the given name, else the executable's file name
  // without directory and extension. It captions every message box.
  const CString& GetAppName() const { return m_strAppName; }
  void SetModuleFileName(const char* path);  // called by the entry point

  CWnd* m_pMainWnd = nullptr;

 private:
  CString m_strAppName;
  bool m_bNameGiven = false;
};

CWinApp* AfxGetApp();
