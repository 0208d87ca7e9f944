// The send command: the message to every filled phone slot, the answers in
// the send results and in the send log.
#include "CommandSteps.h"
#include "resource.h"

namespace commands {

namespace {

constexpr const char* kSendLogName = "Sorvane1.txt";
constexpr std::uint8_t kSubmitOption = 100;

int SubmitSlot(CSmsGateway& client, const DialogFields& fields, int slot, CString& reply) {
  return client.Submit(fields.phones[slot], fields.message, kSubmitOption, CString(), reply);
}

std::size_t SendRecord(RecordBuffer& record, const char* timestamp, const DialogFields& fields,
                       int slot) {
  const ResultSlot& answer = fields.sendResults[slot];
  return ComposeSendRecord(record, {timestamp, fields.account, fields.phones[slot], answer.status,
                                    answer.text, fields.message});
}

}  // namespace

void Send(DialogFields& fields, DialogServices& dialog) {
  RunSlotCommand(fields, dialog,
                 {fields.sendResults, &SubmitSlot, &SendRecord, kSendLogName, MessageRule::Required,
                  IDS_SEND_DONE, IDS_SEND_DONE_NOLOG});
}

}  // namespace commands
