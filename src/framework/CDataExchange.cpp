#include "CDataExchange.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Backend.h"
#include "CDialog.h"
#include "ExchangeFailure.h"
#include "afxwin.h"
#include "codepage.h"
#include "resource.h"

namespace {

// Replaces "%1" in a CP950 format with arg, stepping over Big5 characters
// whole so that a trail byte is never taken for part of "%1".
CString FormatString1(const CString& format, const CString& arg) {
  std::string_view f = format.View();
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(f[i]);
    if (IsDBCSLeadByte(c) && i + 1 < f.size()) {
      out += f.substr(i, 2);
      ++i;
    } else if (c == '%' && i + 1 < f.size() && f[i + 1] == '1') {
      out += arg.View();
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return CString(out);
}

BackendWindow* WindowOf(CDataExchange* pDX) {
  return pDX->m_pDlgWnd ? pDX->m_pDlgWnd->GetBackendWindow() : nullptr;
}

}  // namespace

void CDataExchange::Fail() {
  // Loading has no control to point the user at; it fails all the same.
  if (m_bSaveAndValidate && m_idLastControl != 0) {
    if (BackendWindow* w = WindowOf(this)) afx_backend::FocusControl(w, m_idLastControl, true);
  }
  throw CDataExchangeFailure{};
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  BackendWindow* w = WindowOf(pDX);
  // A field paired with a control the dialog lacks is a program fault.
  if (!w || !afx_backend::HasControl(w, nIDC)) throw std::logic_error("DDX_Text: no such control");
  pDX->PrepareEditCtrl(nIDC);
  if (!pDX->m_bSaveAndValidate) {
    afx_backend::SetControlText(w, nIDC, AnsiToUtf8(value.View()));
    return;
  }
  // A character with no CP950 form would reach the gateway as '?': refuse
  // the text and leave the field as it was.
  bool lossy = false;
  std::string ansi = Utf8ToAnsi(afx_backend::GetControlText(w, nIDC), &lossy);
  if (lossy) {
    AfxMessageBox(AFX_IDP_UNENCODABLE_TEXT, MB_ICONEXCLAMATION);
    pDX->Fail();
  }
  // A control's text ends at its first NUL, as the platform hands it over.
  ansi.resize(std::min(ansi.size(), ansi.find('\0')));
  value = CString(ansi);
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  if (pDX->m_bSaveAndValidate && value.GetLength() > nChars) {
    CString format;
    format.LoadString(AFX_IDP_PARSE_STRING_SIZE);
    AfxMessageBox(FormatString1(format, CString(std::to_string(nChars))), MB_ICONEXCLAMATION,
                  AFX_IDP_PARSE_STRING_SIZE);
    pDX->Fail();
  }
  BackendWindow* w = WindowOf(pDX);
  if (w && pDX->m_idLastControl != 0 && afx_backend::IsEditControl(w, pDX->m_idLastControl))
    afx_backend::SetTextLimit(w, pDX->m_idLastControl, nChars);
}
