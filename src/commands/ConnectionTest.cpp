// The connection test: one login and close, reported in one of three texts.
// Touches neither result table nor any log.
#include "CommandSteps.h"
#include "afxwin.h"

namespace {

UINT ConnectionTestText(int login) {
  switch (login) {
    case commands::kLoginAccepted:
      return IDS_TEST_OK;
    case commands::kLoginRefused:
      return IDS_TEST_REFUSED;
    default:
      return IDS_TEST_FAILED;
  }
}

int LoginAndClose(const CSmsDlg& dlg) {
  CWaitCursor wait;
  CSmsGateway client;
  CString reply;  // never shown
  const int login = commands::Login(client, dlg, reply);
  client.Close();
  return login;
}

}  // namespace

void CSmsDlg::OnConnectionTest() {
  // A failed exchange has shown its own message; the command ends there.
  if (!UpdateData(TRUE)) return;
  if (const auto failure = commands::CheckCredentials(m_strAccount, m_strPassword)) {
    commands::Show(*failure);
    return;
  }
  commands::Show(ConnectionTestText(LoginAndClose(*this)));
}
