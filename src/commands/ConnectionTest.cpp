// The connection test: one login and close, reported in one of three texts
// (or, with no gateway to try, why not).
// Touches neither result table nor any log.
#include "CommandSteps.h"
#include "resource.h"

namespace commands {

namespace {

UINT ConnectionTestText(int login) {
  switch (login) {
    case kLoginAccepted:
      return IDS_TEST_OK;
    case kLoginRefused:
      return IDS_TEST_REFUSED;
    default:
      return IDS_TEST_FAILED;
  }
}

// The reply is shown only when there was no gateway to try.
int LoginAndClose(const DialogFields& fields, DialogServices& dialog, CString& reply) {
  BusyCursor busy(dialog);
  CSmsGateway client;
  const int login = Login(client, fields, reply);
  client.Close();
  return login;
}

}  // namespace

void ConnectionTest(const DialogFields& fields, DialogServices& dialog) {
  if (const auto failure = CheckCredentials(fields.account, fields.password)) {
    dialog.Show(*failure);
    return;
  }
  CString reply;
  const int login = LoginAndClose(fields, dialog, reply);
  // With no gateway to try, the network is not what to check: say why.
  if (login == kNoGateway)
    dialog.Show(reply);
  else
    Show(dialog, ConnectionTestText(login));
}

}  // namespace commands
