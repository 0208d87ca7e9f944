// The status query: every filled slot asked about by the reference that the
// last send stored for it, the answers in m_QueryResults and the query log.
#include "CommandSteps.h"

namespace {

constexpr const char* kQueryLogName = "Sorvane2.txt";

int QuerySlot(CSmsGateway& client, const CSmsDlg& dlg, int slot, CString& reply) {
  // Empty when the slot has no answer from a send.
  const CString reference = dlg.m_SendResults[slot].Text();
  return client.Query(dlg.m_strPhone[slot], reference, reply);
}

std::size_t QueryRecord(commands::RecordBuffer& record, const char* timestamp, const CSmsDlg& dlg,
                        int slot) {
  const ResultSlot& answer = dlg.m_QueryResults[slot];
  return commands::ComposeQueryRecord(
      record, {timestamp, dlg.m_strAccount, dlg.m_strPhone[slot], dlg.m_SendResults[slot].text,
               answer.status, answer.text, dlg.m_strMessage});
}

}  // namespace

void CSmsDlg::OnQueryResults() {
  // A failed exchange has shown its own message; the command ends there.
  if (!UpdateData(TRUE)) return;
  commands::RunSlotCommand(*this, {m_QueryResults, &QuerySlot, &QueryRecord, kQueryLogName,
                                   commands::MessageRule::NotChecked, IDS_QUERY_DONE,
                                   IDS_QUERY_DONE_NOLOG});
}
