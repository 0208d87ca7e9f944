// The three commands behind the dialog's buttons: the connection test, the
// send command and the status query. Each takes the dialog's fields as its
// saving exchange left them and hands its answers back through them; the
// few things it asks of the window it runs for (a message box, the busy
// cursor) go through DialogServices. Nothing here knows the dialog itself.
#pragma once

#include "CString.h"
#include "ResultSlot.h"

namespace commands {

// Phone slots 1 to 6: element i of each array below belongs to slot i + 1.
constexpr int kSlots = 6;

// The dialog's fields, in and out.
struct DialogFields {
  CString account;
  CString password;
  CString phones[kSlots];
  CString message;
  // The last send's answers: written by Send; their texts are the message
  // references that QueryResults sends. Never saved.
  ResultSlot sendResults[kSlots]{};
  // The last query's answers: written by QueryResults.
  ResultSlot queryResults[kSlots]{};
};

// What the dialog does for a command.
class DialogServices {
 public:
  virtual ~DialogServices() = default;

  // One modal message box with the text alone; how it was closed does not
  // matter.
  virtual void Show(const CString& text) = 0;
  // The busy cursor, from Begin to End while the command talks to the
  // gateway. A command begins it at most once and always ends it before its
  // message box.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
};

// Each shows exactly one message box, at its end.
// Login and close: whether the gateway is reachable and takes the account
// and password. Reads account and password only.
void ConnectionTest(const DialogFields& fields, DialogServices& dialog);
// The message to every filled phone slot; the answers into sendResults and
// the send log.
void Send(DialogFields& fields, DialogServices& dialog);
// Every filled phone slot asked about by its reference in sendResults; the
// answers into queryResults and the query log.
void QueryResults(DialogFields& fields, DialogServices& dialog);

}  // namespace commands
