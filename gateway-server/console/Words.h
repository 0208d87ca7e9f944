// What an operator reads, in Traditional Chinese: the one table of the
// console's words for the store's and Kannel's English. The JSON keeps the
// store's own values (relay states, audit actions, Kannel's and libcurl's
// answers) beside the words made of them here, so that nothing is lost and
// the pages and the CSV export show the same words.
#pragma once

#include <string>

namespace gw::console {

// queued: 等待傳送, sending: 傳送中, accepted: Kannel 已收下, ...
const char* RelayStateWord(const std::string& relay_state);
// A kannel::Verdict's number: 已接受, 稍後重試, 拒絕.
const char* VerdictWord(int verdict);
// A delivery report's kind (kannel::report): 已送達, 無法送達, ...
const char* ReportWord(int kind);
// An audit entry's action: retry: 立即重試, cancel: 取消傳送, sign-in: 登入, ...
const char* AuditActionWord(const std::string& action);
// bearerbox's status of a link (online 12s, connecting, dead, ...).
std::string LinkStatusWord(const std::string& status);
// Kannel's answer as the relay keeps it ("503 Temporal failure", a libcurl
// error, or why a message ended then "; last answer: ..."), as a plain
// sentence. A text it does not know (an operator's own reason) is kept.
std::string AnswerWords(const std::string& answer);

}  // namespace gw::console
