#include "CSmsDlg.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "CAboutDlg.h"
#include "Credentials.h"
#include "afxwin.h"

namespace {

// Identifiers 16 to 31 all name the About item.
constexpr UINT kSysCommandMask = 0xFFF0;

// What the commands ask of the dialog: the framework's message box (over the
// main window, captioned with the application's name) and its wait cursor.
class FrameworkServices final : public commands::DialogServices {
 public:
  void Show(const CString& text) override { AfxMessageBox(text); }
  void BeginWaitCursor() override { m_wait.emplace(); }
  void EndWaitCursor() override { m_wait.reset(); }

 private:
  std::optional<CWaitCursor> m_wait;
};

// The fields as the saving exchange has just left them.
commands::DialogFields FieldsOf(const CSmsDlg& dlg) {
  commands::DialogFields fields;
  fields.account = dlg.m_strAccount;
  fields.password = dlg.m_strPassword;
  std::copy(std::begin(dlg.m_strPhone), std::end(dlg.m_strPhone), fields.phones);
  fields.message = dlg.m_strMessage;
  std::copy(std::begin(dlg.m_SendResults), std::end(dlg.m_SendResults), fields.sendResults);
  std::copy(std::begin(dlg.m_QueryResults), std::end(dlg.m_QueryResults), fields.queryResults);
  return fields;
}

void KeepResults(const ResultSlot (&from)[CSmsDlg::kSlots], ResultSlot (&to)[CSmsDlg::kSlots]) {
  std::copy(std::begin(from), std::end(from), to);
}

}  // namespace

CSmsDlg::CSmsDlg(CWnd* pParent) : CDialog(IDD_SORVANE_DIALOG, pParent) {
  for (int i = 0; i < kSlots; ++i) {
    m_SendResults[i].Clear();
    m_QueryResults[i].Clear();
  }
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
  // Loaded here so that the first exchange, made while the dialog initialises, already has them to
  // show.
  LoadCredentials();
}

CSmsDlg::~CSmsDlg() = default;

void CSmsDlg::LoadCredentials() { credentials::ReadCredentials(&m_strAccount, &m_strPassword); }

void CSmsDlg::SaveCredentials() { credentials::WriteCredentials(m_strAccount, m_strPassword); }

void CSmsDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);

  struct Item {
    int idc;
    CString* field;
    int limit;
  };
  const Item items[] = {
      {IDC_EDIT_ACCOUNT, &m_strAccount, kAccountMax},
      {IDC_EDIT_PASSWORD, &m_strPassword, kPasswordMax},
      {IDC_EDIT_PHONE1 + 0, &m_strPhone[0], kPhoneMax},
      {IDC_EDIT_PHONE1 + 1, &m_strPhone[1], kPhoneMax},
      {IDC_EDIT_PHONE1 + 2, &m_strPhone[2], kPhoneMax},
      {IDC_EDIT_PHONE1 + 3, &m_strPhone[3], kPhoneMax},
      {IDC_EDIT_PHONE1 + 4, &m_strPhone[4], kPhoneMax},
      {IDC_EDIT_PHONE1 + 5, &m_strPhone[5], kPhoneMax},
      {IDC_EDIT_MESSAGE, &m_strMessage, kMessageMax},
  };
  // Each length check directly follows its own field's transfer. If the third phone number is too
  // long, the account, the password and the first three numbers have already been exchanged, but
  // nothing is saved.
  for (const Item& item : items) {
    DDX_Text(pDX, item.idc, *item.field);
    DDV_MaxChars(pDX, *item.field, item.limit);
  }

  // Reached only when every check above passed: a failed check ends the
  // exchange before it.
  SaveCredentials();
}

BOOL CSmsDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // FALSE asks for a copy of the menu that may be changed; TRUE would reset it.
  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    CString strAboutMenu;
    strAboutMenu.LoadString(IDS_ABOUTBOX);
    if (!strAboutMenu.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
  }

  SetIcon(m_hIcon, ICON_BIG);
  SetIcon(m_hIcon, ICON_SMALL);

  // TRUE: the focus goes to the first control of the tab order.
  return TRUE;
}

void CSmsDlg::OnCancel() { CDialog::OnCancel(); }

// Each command begins with the saving exchange, which also writes the
// credentials file. A failed exchange has shown its own message; the command
// ends there. A command writes back only the table it fills.
void CSmsDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  commands::DialogFields fields = FieldsOf(*this);
  FrameworkServices services;
  commands::Send(fields, services);
  KeepResults(fields.sendResults, m_SendResults);
}

void CSmsDlg::OnConnectionTest() {
  if (!UpdateData(TRUE)) return;
  FrameworkServices services;
  commands::ConnectionTest(FieldsOf(*this), services);
}

void CSmsDlg::OnQueryResults() {
  if (!UpdateData(TRUE)) return;
  commands::DialogFields fields = FieldsOf(*this);
  FrameworkServices services;
  commands::QueryResults(fields, services);
  KeepResults(fields.queryResults, m_QueryResults);
}

BOOL CSmsDlg::OnCommand(UINT nID) {
  switch (nID) {
    case IDC_CONNECTION_TEST:
      OnConnectionTest();
      return TRUE;
    case IDC_QUERY_RESULTS:
      OnQueryResults();
      return TRUE;
    default:
      return CDialog::OnCommand(nID);
  }
}

void CSmsDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The system uses the low four bits itself, so they are masked off: 27 (0x1B) becomes 16.
  if ((nID & kSysCommandMask) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

// The + 1 rounds an odd positive remainder up: a width of 35 with a 32-pixel icon gives 4 / 2 = 2.
CPoint IconOrigin(int width, int height, int cxIcon, int cyIcon) {
  // Signed arithmetic, the division rounding toward zero: a 0 x 0 client
  // area gives -15, not -16, for a 32-pixel icon.
  return CPoint{(width - cxIcon + 1) / 2, (height - cyIcon + 1) / 2};
}

void CSmsDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  // The background must be erased before the icon is drawn, or it would cover it.
  SendMessage(WM_ICONERASEBKGND, dc.GetSafeHdc(), 0);
  CRect rect;
  GetClientRect(&rect);
  CPoint at = IconOrigin(rect.Width(), rect.Height(), GetSystemMetrics(SM_CXICON),
                         GetSystemMetrics(SM_CYICON));
  dc.DrawIcon(at.x, at.y, m_hIcon);
}

HCURSOR CSmsDlg::OnQueryDragIcon() { return m_hIcon; }
