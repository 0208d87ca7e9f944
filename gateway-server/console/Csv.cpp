/*
 * Turns stored messages and replies into CSV text. The caller takes a head once and then appends
 * rows, page by page if it likes, since the row functions keep no state between calls. Text from
 * outside goes through CsvField before AppendLine joins the fields, because AppendLine itself
 * quotes nothing.
 */
#include "console/Csv.h"

#include <ctime>
#include <string_view>

#include "console/Api.h"
#include "console/Words.h"

namespace gw::console {
namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";
// What a spreadsheet reads as the start of a formula.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";
// The columns stand in the order of the fields in AppendCsvRows; a change to one needs the same
// change to the other.
constexpr const char* kHeader =
    "編號,送出時間,帳號,電話號碼,狀態,送達時間,轉送狀態,嘗試次數,最後回應,Kannel 的原文,內容";

// Local time as a spreadsheet reads it; empty for none.
std::string LocalTime(std::int64_t unix_ms) {
  // A time of 0 stands for none, so the cell stays empty instead of showing 1970.
  if (unix_ms <= 0) return "";
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// N is taken from the array, so a row has as many columns as its initialiser lists.
template <std::size_t N>
void AppendLine(const std::string (&fields)[N], std::string& out) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ',';
    out += fields[i];
  }
  out += "\r\n";
}

}  // namespace

// The mark against formulas goes in before the quoting and so ends up inside the quotes: `=A1,"x"`
// from outside becomes `"'=A1,""x"""`. A phone number such as +886 becomes '+886.
std::string CsvField(const std::string& text, bool from_outside) {
  std::string value = text;
  if (from_outside && !value.empty() && kFormulaStarts.find(value[0]) != std::string_view::npos) {
    value.insert(value.begin(), '\'');
  }
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string ReplyCsvHead() {
  return std::string(kBom) + "編號,收到時間,發送者,接收號碼,傳送時間,編碼,回覆的簡訊,內容\r\n";
}

void AppendReplyCsvRows(const std::vector<Reply>& replies, std::string& out) {
  for (const Reply& r : replies) {
    const std::string fields[] = {
        std::to_string(r.id),
        LocalTime(r.received_ms),
        CsvField(r.sender, true),
        CsvField(r.receiver, true),
        LocalTime(r.sent_ms),
        CodingName(r.coding),
        r.reference ? std::to_string(r.reference) : "",
        CsvField(r.text, true),
    };
    AppendLine(fields, out);
  }
}

std::string CsvHead() { return std::string(kBom) + kHeader + "\r\n"; }

void AppendCsvRows(const Page& page, std::string& out) {
  for (const MessageView& m : page.messages) {
    // The answer in words fills one column; Kannel's raw text fills the next only when it differs,
    // so nothing is shown twice.
    std::string answer = AnswerWords(m.answer);
    const std::string fields[] = {
        std::to_string(m.reference),
        LocalTime(m.submitted_ms),
        CsvField(m.account, true),
        CsvField(m.number, true),
        StateName(m.state),
        LocalTime(m.delivered_ms),
        m.relayed ? RelayStateWord(m.relay_state) : "",
        m.relayed ? std::to_string(m.attempts) : "",
        CsvField(answer, true),
        answer == m.answer ? "" : CsvField(m.answer, true),
        CsvField(m.text, true),
    };
    AppendLine(fields, out);
  }
}

}  // namespace gw::console
