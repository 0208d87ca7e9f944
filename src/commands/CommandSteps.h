// The steps that the send command and the status query share: the input
// checks, one login, one request per filled phone slot, the log and the
// closing message. The connection test uses the login, the busy cursor and
// the message box.
#pragma once

#include <cstddef>

#include "CSmsGateway.h"
#include "CString.h"
#include "Commands.h"
#include "InputChecks.h"
#include "LogRecord.h"
#include "ResultSlot.h"

namespace commands {

// The text of string stringId, shown in one message box.
void Show(DialogServices& dialog, UINT stringId);

// The dialog's busy cursor for the lifetime of the object.
class BusyCursor {
 public:
  explicit BusyCursor(DialogServices& dialog) : m_dialog(dialog) { m_dialog.BeginWaitCursor(); }
  ~BusyCursor() { m_dialog.EndWaitCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  DialogServices& m_dialog;
};

constexpr int kLoginAccepted = CSmsGateway::kLoginAccepted;
constexpr int kLoginRefused = CSmsGateway::kLoginRefused;
// No gateway to log in to (the site's settings are bad, or its host name
// has no address): nothing was sent anywhere, and the reply says why.
constexpr int kNoGateway = -6;

// Logs in to the gateway (gateway::CurrentTarget, a host name looked up
// now) with the dialog's account and password.
int Login(CSmsGateway& client, const DialogFields& fields, CString& reply);

// The request for one filled slot (0-based): the gateway's result.
using SlotRequest = int (*)(CSmsGateway& client, const DialogFields& fields, int slot,
                            CString& reply);
// The log record of one answered slot; returns its length.
using SlotRecord = std::size_t (*)(RecordBuffer& record, const char* timestamp,
                                   const DialogFields& fields, int slot);

struct SlotCommand {
  ResultSlot* results;  // the table of the fields that this command fills
  SlotRequest request;
  SlotRecord record;
  const char* logName;
  MessageRule messageRule;
  UINT doneText;       // results recorded in the log
  UINT doneNoLogText;  // the log could not be written
};

// Everything after the saving exchange.
void RunSlotCommand(DialogFields& fields, DialogServices& dialog, const SlotCommand& command);

}  // namespace commands
