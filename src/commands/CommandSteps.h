// The steps that the send command and the status query share: the input
// checks, one login, one request per filled phone slot, the log and the
// closing message. The connection test uses the login and the message box.
#pragma once

#include <cstddef>

#include "CSmsDlg.h"
#include "CSmsGateway.h"
#include "CString.h"
#include "InputChecks.h"
#include "LogRecord.h"
#include "ResultSlot.h"

namespace commands {

// One modal message box; how it was closed does not matter.
void Show(const CString& text);
void Show(UINT stringId);

constexpr int kLoginAccepted = CSmsGateway::kLoginAccepted;
constexpr int kLoginRefused = CSmsGateway::kLoginRefused;

// Logs in to the built-in gateway with the dialog's account and password.
int Login(CSmsGateway& client, const CSmsDlg& dlg, CString& reply);

// The request for one filled slot (0-based): the gateway's result.
using SlotRequest = int (*)(CSmsGateway& client, const CSmsDlg& dlg, int slot, CString& reply);
// The log record of one answered slot; returns its length.
using SlotRecord = std::size_t (*)(RecordBuffer& record, const char* timestamp, const CSmsDlg& dlg,
                                   int slot);

struct SlotCommand {
  ResultSlot* results;  // the dialog's table that this command fills
  SlotRequest request;
  SlotRecord record;
  const char* logName;
  MessageRule messageRule;
  UINT doneText;       // results recorded in the log
  UINT doneNoLogText;  // the log could not be written
};

// Everything after the saving exchange.
void RunSlotCommand(CSmsDlg& dlg, const SlotCommand& command);

}  // namespace commands
