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
};

std::string DashboardJson(const Dashboard& d, const Live& live, const Running& r);
std::string PageJson(const Page& p);
std::string StoryJson(const Story& s);
std::string AuditJson(const std::vector<AuditEntry>& entries);
std::string ErrorJson(const std::string& message);
// A sign-in's answer: the session's token and the operator's name.
std::string SignedInJson(const std::string& token, const std::string& operator_name);
std::string SessionJson(const std::string& operator_name);
// A change done.
std::string OkJson();

}  // namespace gw::console
