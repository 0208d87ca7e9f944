// The connection test: one login and close, reported in one of three texts.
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

int LoginAndClose(const DialogFields& fields, DialogServices& dialog) {
  BusyCursor busy(dialog);
  CSmsGateway client;
  CString reply;  // never shown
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
  Show(dialog, ConnectionTestText(LoginAndClose(fields, dialog)));
}

}  // namespace commands
