// The status query: every filled slot asked about by the reference that the
// last send stored for it, the answers in the query results and the query
// log.
#include "CommandSteps.h"
#include "resource.h"

namespace commands {

namespace {

constexpr const char* kQueryLogName = "Sorvane2.txt";

int QuerySlot(CSmsGateway& client, const DialogFields& fields, int slot, CString& reply) {
  // Empty when the slot has no answer from a send.
  const CString reference = fields.sendResults[slot].Text();
  return client.Query(fields.phones[slot], reference, reply);
}

std::size_t QueryRecord(RecordBuffer& record, const char* timestamp, const DialogFields& fields,
                        int slot) {
  const ResultSlot& answer = fields.queryResults[slot];
  return ComposeQueryRecord(
      record, {timestamp, fields.account, fields.phones[slot], fields.sendResults[slot].text,
               answer.status, answer.text, fields.message});
}

}  // namespace

void QueryResults(DialogFields& fields, DialogServices& dialog) {
  RunSlotCommand(fields, dialog,
                 {fields.queryResults, &QuerySlot, &QueryRecord, kQueryLogName,
                  MessageRule::NotChecked, IDS_QUERY_DONE, IDS_QUERY_DONE_NOLOG});
}

}  // namespace commands
