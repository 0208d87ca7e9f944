/*
 * Turns stored English states, numeric codes and answers into Chinese wording through constant
 * tables and switches. Free-text answers enter at AnswerWords, which splits off a last answer and
 * hands the parts to OneAnswer; that tries an HTTP status, then libcurl's texts, then two known
 * prefixes. An unknown code or state gets a general word, while an unknown answer or link status
 * comes back unchanged. Nothing is kept between calls.
 */
#include "console/Words.h"

#include <cctype>
#include <curl/curl.h>
#include <string_view>

namespace gw::console {
namespace {

struct Word {
  const char* english;
  const char* chinese;
};

constexpr Word kRelayStates[] = {
    {"queued", "等待傳送"},       {"sending", "傳送中"},     {"accepted", "Kannel 已收下"},
    {"refused", "Kannel 已拒絕"}, {"expired", "逾時未送出"}, {"cancelled", "已取消"},
};

constexpr Word kAuditActions[] = {
    {"retry", "立即重試"}, {"cancel", "取消傳送"},         {"sign-in", "登入"},
    {"sign-out", "登出"},  {"sign-in-failed", "登入失敗"}, {"password", "變更密碼"},
};

// bearerbox's link states by their first word.
constexpr Word kLinkStates[] = {
    {"online", "已連線"}, {"connecting", "連線中"},   {"re-connecting", "重新連線中"},
    {"dead", "已中斷"},   {"disconnected", "已斷線"}, {"unknown", "不明"},
};

// Kannel's sendsms answers, by a piece of their text.
constexpr Word kKannelAnswers[] = {
    {"Accepted for delivery", "Kannel 已收下，將交給簡訊中心"},
    {"Queued for later delivery", "Kannel 已收下，稍後交給簡訊中心"},
    {"Authorization failed", "Kannel 拒絕：sendsms 的帳號或密碼不對"},
    {"Temporal failure", "Kannel 暫時無法處理，稍後重試"},
    {"Not routable", "Kannel 沒有可送往此號碼的簡訊中心"},
    {"Sender missing", "Kannel 拒絕：缺少發送者號碼"},
    {"Receiver number missing", "Kannel 拒絕：缺少收件號碼"},
    {"Empty receiver number", "Kannel 拒絕：收件號碼是空的"},
    {"Too many receivers", "Kannel 拒絕：收件號碼過多"},
    {"fail regex", "Kannel 拒絕：號碼不符它的號碼規則"},
};

// libcurl's errors, matched by its own text for each code, so that a
// libcurl that words them otherwise still matches.
struct CurlWord {
  CURLcode code;
  const char* chinese;
};
constexpr CurlWord kCurlErrors[] = {
    {CURLE_COULDNT_CONNECT, "無法連線到 Kannel"},
    {CURLE_OPERATION_TIMEDOUT, "等候 Kannel 回應逾時"},
    {CURLE_COULDNT_RESOLVE_HOST, "找不到 Kannel 的主機名稱"},
    {CURLE_RECV_ERROR, "接收 Kannel 的回應時連線中斷"},
    {CURLE_SEND_ERROR, "傳給 Kannel 時連線中斷"},
    {CURLE_GOT_NOTHING, "Kannel 沒有回應任何資料"},
    {CURLE_WEIRD_SERVER_REPLY, "Kannel 的回應無法辨識"},
    {CURLE_SSL_CONNECT_ERROR, "與 Kannel 的加密連線失敗"},
    {CURLE_PEER_FAILED_VERIFICATION, "Kannel 的憑證無法驗證"},
    {CURLE_PARTIAL_FILE, "Kannel 的回應不完整"},
    {CURLE_URL_MALFORMAT, "Kannel 的網址格式錯誤"},
};

constexpr std::string_view kLastAnswer = "; last answer: ";
constexpr std::string_view kCancelledBy = "cancelled by ";
constexpr std::string_view kNotAcceptedWithin = "not accepted by Kannel within ";

// Scans for an exact match of the whole text. The caller chooses what a miss returns, so
// LinkStatusWord can pass null and tell a miss from a word.
const char* Lookup(const Word* begin, const Word* end, std::string_view english,
                   const char* otherwise) {
  for (const Word* w = begin; w != end; ++w) {
    if (english == w->english) return w->chinese;
  }
  return otherwise;
}

// "503 Temporal failure": an HTTP status, a blank, Kannel's body.
bool SplitHttp(const std::string& answer, int& status, std::string_view& body) {
  // The casts are needed because std::isdigit is undefined for negative values, which UTF-8 bytes
  // become where char is signed. "1234 x" is no status, since its fourth character is not a blank.
  if (answer.size() < 3 || !std::isdigit(static_cast<unsigned char>(answer[0])) ||
      !std::isdigit(static_cast<unsigned char>(answer[1])) ||
      !std::isdigit(static_cast<unsigned char>(answer[2])) ||
      (answer.size() > 3 && answer[3] != ' ')) {
    return false;
  }
  status = std::stoi(answer.substr(0, 3));
  // Skips the three digits and the blank. A bare "503" has size 3, so the minimum gives an empty
  // body where substr(4) would throw.
  body = std::string_view(answer).substr(std::min<std::size_t>(answer.size(), 4));
  return true;
}

std::string HttpWords(int status, std::string_view body) {
  // Kannel's own text is tried before the status because it says more: "503 Temporal failure" gets
  // its table wording without a code, and the number decides only when no piece is found.
  for (const Word& w : kKannelAnswers) {
    if (body.find(w.english) != std::string_view::npos) return w.chinese;
  }
  std::string code = "（HTTP " + std::to_string(status) + "）";
  if (status >= 200 && status < 300) return "Kannel 已回應" + code;
  if (status >= 400 && status < 500) return "Kannel 拒絕此請求" + code;
  if (status >= 500) return "Kannel 暫時無法處理" + code;
  // Reached for statuses below 200 and from 300 to 399, such as a redirect.
  return "Kannel 的回應無法辨識" + code;
}

// One answer, without a "; last answer:" part.
std::string OneAnswer(const std::string& answer) {
  if (answer.empty()) return answer;
  int status = 0;
  std::string_view body;
  if (SplitHttp(answer, status, body)) return HttpWords(status, body);
  for (const CurlWord& c : kCurlErrors) {
    if (answer == curl_easy_strerror(c.code)) return c.chinese;
  }
  if (answer.starts_with(kCancelledBy))
    return "由操作員 " + answer.substr(kCancelledBy.size()) + " 取消";
  if (answer.starts_with(kNotAcceptedWithin)) {
    std::string rest = answer.substr(kNotAcceptedWithin.size());
    // From "not accepted by Kannel within 60 minutes" the rest is "60 minutes", and the part
    // before the blank is "60". Without a blank, find gives npos and substr keeps the whole rest.
    std::string minutes = rest.substr(0, rest.find(' '));
    return "Kannel 在 " + minutes + " 分鐘內未收下，不再傳送";
  }
  return answer;  // an operator's reason, or an answer no table knows
}

}  // namespace

const char* RelayStateWord(const std::string& relay_state) {
  return Lookup(std::begin(kRelayStates), std::end(kRelayStates), relay_state, "不明");
}

const char* VerdictWord(int verdict) {
  switch (verdict) {
    case 0: return "已接受";
    case 1: return "稍後重試";
    case 2: return "拒絕";
    default: return "不明";
  }
}

const char* ReportWord(int kind) {
  // The kinds are powers of two but are compared whole, so a combination such as 3 falls to the
  // default.
  switch (kind) {
    case 1: return "已送達";
    case 2: return "無法送達";
    case 4: return "暫存於簡訊中心";
    case 8: return "簡訊中心已接收";
    case 16: return "簡訊中心拒收";
    default: return "不明";
  }
}

const char* AuditActionWord(const std::string& action) {
  return Lookup(std::begin(kAuditActions), std::end(kAuditActions), action, "其他操作");
}

std::string LinkStatusWord(const std::string& status) {
  // "online 12s" is looked up as "online", so the time is dropped from the word. Without a blank
  // the whole status is looked up.
  std::string first = status.substr(0, status.find(' '));
  const char* word = Lookup(std::begin(kLinkStates), std::end(kLinkStates), first, nullptr);
  return word ? word : status;  // bearerbox's own why, when it could not be asked
}

std::string AnswerWords(const std::string& answer) {
  auto at = answer.find(kLastAnswer);
  if (at == std::string::npos) return OneAnswer(answer);
  // Splits at the first marker: "not accepted by Kannel within 60 minutes; last answer: 503
  // Temporal failure" gives one sentence for the time limit and one for the 503, translated
  // separately and joined.
  return OneAnswer(answer.substr(0, at)) + "；Kannel 最後的回應：" +
         OneAnswer(answer.substr(at + kLastAnswer.size()));
}

}  // namespace gw::console
