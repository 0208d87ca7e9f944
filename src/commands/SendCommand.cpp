// The send command: the message to every filled phone slot, the answers in
// m_SendResults and in the send log.
#include "CommandSteps.h"

namespace {

constexpr const char* kSendLogName = "Sorvane1.txt";
constexpr std::uint8_t kSubmitOption = 100;

int SubmitSlot(CSmsGateway& client, const CSmsDlg& dlg, int slot, CString& reply) {
  return client.Submit(dlg.m_strPhone[slot], dlg.m_strMessage, kSubmitOption, CString(), reply);
}

std::size_t SendRecord(commands::RecordBuffer& record, const char* timestamp, const CSmsDlg& dlg,
                       int slot) {
  const ResultSlot& answer = dlg.m_SendResults[slot];
  return commands::ComposeSendRecord(
      record, {timestamp, dlg.m_strAccount, dlg.m_strPhone[slot], answer.status, answer.text,
               dlg.m_strMessage});
}

}  // namespace

void CSmsDlg::OnOK() {
  // A failed exchange has shown its own message; the command ends there.
  if (!UpdateData(TRUE)) return;
  commands::RunSlotCommand(*this, {m_SendResults, &SubmitSlot, &SendRecord, kSendLogName,
                                   commands::MessageRule::Required, IDS_SEND_DONE,
                                   IDS_SEND_DONE_NOLOG});
}
