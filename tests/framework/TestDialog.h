// A dialog on template 102 with an exchange of its own: account (8), password
// (8) and message (160), then a marker that shows whether the exchange ran to
// its end.
#pragma once

#include "CDataExchange.h"
#include "CDialog.h"
#include "resource.h"

class TestDialog : public CDialog {
 public:
  static constexpr int kShortMax = 8;
  static constexpr int kMessageMax = 160;

  explicit TestDialog(CWnd* parent = nullptr) : CDialog(IDD_SORVANE_DIALOG, parent) {}
  ~TestDialog() override = default;

  CString m_strAccount;
  CString m_strPassword;
  CString m_strMessage;
  int m_nCompleted = 0;  // exchanges that reached their end
  std::vector<UINT> m_commands;
  std::vector<UINT> m_sysCommands;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, IDC_EDIT_ACCOUNT, m_strAccount);
    DDV_MaxChars(pDX, m_strAccount, kShortMax);
    DDX_Text(pDX, IDC_EDIT_PASSWORD, m_strPassword);
    DDV_MaxChars(pDX, m_strPassword, kShortMax);
    DDX_Text(pDX, IDC_EDIT_MESSAGE, m_strMessage);
    DDV_MaxChars(pDX, m_strMessage, kMessageMax);
    ++m_nCompleted;
  }
  BOOL OnCommand(UINT nID) override {
    m_commands.push_back(nID);
    return TRUE;
  }
  void OnSysCommand(UINT nID, LPARAM lParam) override {
    m_sysCommands.push_back(nID);
    CDialog::OnSysCommand(nID, lParam);
  }
};
