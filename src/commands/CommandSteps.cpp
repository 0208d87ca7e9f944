#include "CommandSteps.h"

#include "GatewayEndpoint.h"
#include "LogWriter.h"
#include "codepage.h"
#include "resource.h"
#include "siteconfig.h"

namespace commands {

namespace {

struct SlotRun {
  int login = kLoginAccepted;  // the slots ran only when accepted
  int slotsDone = 0;           // slots handled before a failure, or all
  bool Complete() const { return login == kLoginAccepted && slotsDone == kSlots; }
};

// Login, then each slot in order: its record cleared, and for a filled number
// one request whose answer is stored. A failed request ends the run with its
// slot left zero and the later slots untouched.
SlotRun TalkToGateway(const DialogFields& fields, DialogServices& dialog,
                      const SlotCommand& command, CString& reply) {
  BusyCursor busy(dialog);
  CSmsGateway client;
  SlotRun run;
  run.login = Login(client, fields, reply);
  if (run.login == kLoginAccepted) {
    for (; run.slotsDone < kSlots; ++run.slotsDone) {
      const int i = run.slotsDone;
      command.results[i].Clear();
      if (fields.phones[i].IsEmpty()) continue;
      const int result = command.request(client, fields, i, reply);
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
bool WriteLog(const DialogFields& fields, const SlotCommand& command, int slots) {
  LogWriter log(command.logName);
  for (int i = 0; i < slots; ++i) {
    if (!command.results[i].HasText()) continue;
    TimestampBuffer timestamp;
    TakeTimestamp(timestamp);
    RecordBuffer record;
    const std::size_t length = command.record(record, timestamp, fields, i);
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

void Show(DialogServices& dialog, UINT stringId) {
  CString s;
  s.LoadString(stringId);
  dialog.Show(s);
}

// The client takes dotted IPv4 text only: a host name is looked up here, at
// each command, so a name whose address changes, or whose server was not
// reachable when the program started, is found when it is used.
int Login(CSmsGateway& client, const DialogFields& fields, CString& reply) {
  const gateway::Target target = gateway::CurrentTarget();
  if (!target.problem.IsEmpty()) {
    reply = target.problem;
    return kNoGateway;
  }
  std::string address;
  if (!ResolveIPv4(std::string(target.host.View()), &address)) {
    CString format;
    format.LoadString(IDS_GATEWAY_NOT_FOUND);
    reply.Format(format.GetString(), target.host.GetString(), Utf8ToAnsi(SiteConfigPath()).c_str());
    return kNoGateway;
  }
  return client.Login(CString(address), target.port, fields.account, fields.password, reply);
}

void RunSlotCommand(DialogFields& fields, DialogServices& dialog, const SlotCommand& command) {
  const InputVerdict verdict = CheckInput(fields.account, fields.password, fields.phones,
                                          fields.message, command.messageRule);
  if (verdict.failure) {
    dialog.Show(*verdict.failure);
    return;
  }

  CString reply;
  const SlotRun run = TalkToGateway(fields, dialog, command, reply);
  if (run.login != kLoginAccepted) {
    dialog.Show(LoginFailureText(run.login, reply));
    return;
  }
  if (!run.Complete()) {
    // The slots before the failure were really answered: keep their record.
    if (AnyText(command.results, run.slotsDone)) WriteLog(fields, command, run.slotsDone);
    dialog.Show(reply);
    return;
  }
  Show(dialog, WriteLog(fields, command, kSlots) ? command.doneText : command.doneNoLogText);
}

}  // namespace commands
