// The application object: one global instance; the backend's entry point
// calls InitInstance and ends the process when it returns.
#pragma once

#include <string>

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
  const CString& GetAppName() const;
  void SetModuleFileName(const char* path);  // called by the entry point

  CWnd* m_pMainWnd = nullptr;

 private:
  // Worked out on first use: the global object is built before main, when
  // the code-page conversion may not be ready yet.
  mutable CString m_strAppName;
  mutable bool m_bNameKnown = false;
  std::string m_strModulePath;  // UTF-8
  bool m_bNameGiven = false;
};

CWinApp* AfxGetApp();
