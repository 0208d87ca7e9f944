// Field exchange between a dialog's fields and its controls.
#pragma once

#include "CString.h"
#include "afx.h"

class CDialog;

class CDataExchange {
 public:
  CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

  // Remembers the control that the next check is about.
  void PrepareEditCtrl(int nIDC) { m_idLastControl = nIDC; }
  // Shows nothing itself: puts the focus on the last control, selects its
  // text, and ends the exchange as failed (the rest of DoDataExchange does
  // not run).
  [[noreturn]] void Fail();

  BOOL m_bSaveAndValidate;
  CDialog* m_pDlgWnd;
  int m_idLastControl = 0;
};

// Copies the text between field and control: loading sets the control's text,
// saving takes it into the field as CP950 bytes. Saving refuses a text holding
// a character that CP950 cannot hold: it shows a message and fails.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Saving: a value over nChars bytes shows the length message and fails.
// Both directions: limits the control to nChars characters.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
