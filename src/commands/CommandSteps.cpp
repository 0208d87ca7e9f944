#include "CommandSteps.h"

#include "GatewayEndpoint.h"
#include "LogWriter.h"
#include "afxwin.h"
#include "resource.h"

namespace commands {

namespace {

struct SlotRun {
  int login = kLoginAccepted;  // the slots ran only when accepted
  int slotsDone = 0;           // slots handled before a failure, or all
  bool Complete() const { return login == kLoginAccepted && slotsDone == CSmsDlg::kSlots; }
};

// Login, then each slot in order: its record cleared, and for a filled number
// one request whose answer is stored. A failed request ends the run with its
// slot left zero and the later slots untouched.
SlotRun TalkToGateway(CSmsDlg& dlg, const SlotCommand& command, CString& reply) {
  CWaitCursor wait;
  CSmsGateway client;
  SlotRun run;
  run.login = Login(client, dlg, reply);
  if (run.login == kLoginAccepted) {
    for (; run.slotsDone < CSmsDlg::kSlots; ++run.slotsDone) {
      const int i = run.slotsDone;
      command.results[i].Clear();
      if (dlg.m_strPhone[i].IsEmpty()) continue;
      const int result = command.request(client, dlg, i, reply);
      if (result < 0) break;
      command.results[i].Store(result, reply);
    }
  }
  client.Close();
  return run;
}

bool AnyText(const ResultSlot* results, int slots) {
  for (int i = 0; i < slots; ++i)
    if (results[i].HasText()) return true;
  return false;
}

// One record per slot before `slots` whose answer has a text, each with its
// own timestamp. Returns whether the log took every record.
bool WriteLog(const CSmsDlg& dlg, const SlotCommand& command, int slots) {
  LogWriter log(command.logName);
  for (int i = 0; i < slots; ++i) {
    if (!command.results[i].HasText()) continue;
    TimestampBuffer timestamp;
    TakeTimestamp(timestamp);
    RecordBuffer record;
    const std::size_t length = command.record(record, timestamp, dlg, i);
    log.WriteLine(record, length);
  }
  return log.Close();
}

// A refused login shows the gateway's text; when that is empty, the fixed
// refusal text stands in so the box is never blank.
CString LoginFailureText(int login, const CString& reply) {
  if (login == kLoginRefused && reply.IsEmpty()) {
    CString s;
    s.LoadString(IDS_TEST_REFUSED);
    return s;
  }
  return reply;
}

}  // namespace

void Show(const CString& text) { AfxMessageBox(text); }

void Show(UINT stringId) {
  CString s;
  s.LoadString(stringId);
  Show(s);
}

int Login(CSmsGateway& client, const CSmsDlg& dlg, CString& reply) {
  return client.Login(gateway::AddressText(), gateway::PortText(), dlg.m_strAccount,
                      dlg.m_strPassword, reply);
}

void RunSlotCommand(CSmsDlg& dlg, const SlotCommand& command) {
  const InputVerdict verdict = CheckInput(dlg.m_strAccount, dlg.m_strPassword, dlg.m_strPhone,
                                          dlg.m_strMessage, command.messageRule);
  if (verdict.failure) {
    Show(*verdict.failure);
    return;
  }

  CString reply;
  const SlotRun run = TalkToGateway(dlg, command, reply);
  if (run.login != kLoginAccepted) {
    Show(LoginFailureText(run.login, reply));
    return;
  }
  if (!run.Complete()) {
    // The slots before the failure were really answered: keep their record.
    if (AnyText(command.results, run.slotsDone)) WriteLog(dlg, command, run.slotsDone);
    Show(reply);
    return;
  }
  Show(WriteLog(dlg, command, CSmsDlg::kSlots) ? command.doneText : command.doneNoLogText);
}

}  // namespace commands
