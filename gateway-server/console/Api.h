// The JSON of the console's API (docs/admin-guide.md, "The JSON API"): how the
// contract's figures are shown, and how a search's query is read. Times are
// Unix milliseconds; states are named as the dialog's query shows them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/KannelStatus.h"
#include "console/Live.h"
#include "store/ConsoleData.h"
#include "store/Replies.h"

namespace gw::console {

constexpr std::size_t kMaxAccountBytes = 64;
constexpr std::size_t kMaxNumberDigits = 20;
constexpr std::size_t kMaxReasonBytes = 200;
constexpr int kDefaultAuditSize = 100;
constexpr int kMaxAuditSize = 1000;
// The search's state for the messages whose final report is overdue.
constexpr const char* kOverdueState = "overdue";

// 傳送中, 已送達, 無法送達.
const char* StateName(State s);

// The search's query (number, reference, account, state, since, until,
// before, limit) into `f`; false with `error`, in Traditional Chinese,
// naming the field as the search form labels it.
bool ParseSearch(const std::map<std::string, std::string>& query, SearchFilter& f,
                 std::string& error);
// A message reference: decimal digits, 1 and above.
bool ParseReference(const std::string& text, std::int64_t& out);

// What the dashboard shows besides the store's figures.
struct Running {
  std::string version;
  std::int64_t now_ms = 0;
  std::optional<std::vector<LinkState>> kannel_links;  // bearerbox's; none: not asked
  std::optional<std::int64_t> replies_today;           // none: the replies could not be read
};

// A search of the replies: number and text (each contained), since, until,
// after (the keyset "MS-ID" of the last reply shown) and limit; false with
// `error` naming the field as the form labels it.
bool ParseReplySearch(const std::map<std::string, std::string>& query, ReplyFilter& f,
                      std::string& error);
// A number as the conversation takes it: digits, a leading + allowed.
bool IsPhoneNumber(const std::string& text);
// 一般 (GSM 7-bit), 8 位元, UCS-2.
const char* CodingName(ReplyCoding c);
std::string RepliesJson(const std::vector<Reply>& replies, bool more);
// What was sent to one number and what came back from it, in time order.
std::string ConversationJson(const std::string& number, const std::vector<MessageView>& sent,
                             const std::vector<Reply>& received);

std::string DashboardJson(const Dashboard& d, const Live& live, const Running& r);
std::string PageJson(const Page& p);
// The story with the replies that answer the message.
std::string StoryJson(const Story& s, const std::vector<Reply>& replies = {});
std::string AuditJson(const std::vector<AuditEntry>& entries);
std::string ErrorJson(const std::string& message);
// A sign-in's answer: the session's token and the operator's name.
std::string SignedInJson(const std::string& token, const std::string& operator_name);
std::string SessionJson(const std::string& operator_name);
// A change done.
std::string OkJson();

}  // namespace gw::console
