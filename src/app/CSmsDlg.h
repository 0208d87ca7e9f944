// The message dialog: account, password, six phone numbers, the message, and
// the two tables of answers that carry data from the send to the query.
#pragma once

#include "CDialog.h"
#include "CString.h"
#include "Commands.h"
#include "ResultSlot.h"
#include "resource.h"

class CSmsDlg : public CDialog {
 public:
  static constexpr int kSlots = commands::kSlots;
  static constexpr int kAccountMax = 8;
  static constexpr int kPasswordMax = 8;
  static constexpr int kPhoneMax = 10;
  static constexpr int kMessageMax = 160;

  explicit CSmsDlg(CWnd* pParent = nullptr);
  ~CSmsDlg() override;

  CString m_strAccount;
  CString m_strPassword;
  CString m_strPhone[kSlots];
  CString m_strMessage;
  ResultSlot m_SendResults[kSlots];
  ResultSlot m_QueryResults[kSlots];
  HICON m_hIcon;

  void LoadCredentials();
  void SaveCredentials();

  // The three commands. Each handler makes the saving exchange and hands the
  // fields to its command in src/commands (Commands.h), one file each:
  void OnOK() override;     // commands::Send, SendCommand.cpp
  void OnConnectionTest();  // commands::ConnectionTest, ConnectionTest.cpp
  void OnQueryResults();    // commands::QueryResults, QueryCommand.cpp

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  BOOL OnCommand(UINT nID) override;
  void OnSysCommand(UINT nID, LPARAM lParam) override;
  void OnPaint() override;
  HCURSOR OnQueryDragIcon() override;
};

// Where the minimised icon is drawn in a client area of width x height:
// centred, in signed arithmetic with the division rounding toward zero.
CPoint IconOrigin(int width, int height, int cxIcon, int cyIcon);
