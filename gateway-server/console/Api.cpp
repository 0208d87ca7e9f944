/*
 * Reads the console's search fields into filters and writes its answers as JSON. ParseSearch and
 * ParseReplySearch check one field after another and stop at the first bad one, with an error text
 * meant for the operator. Each function that returns JSON fills a Json of its own from top to
 * bottom and returns its text; the helpers write into that same object, so they must be called
 * where their key or value belongs. Nothing is kept between calls. The paging marks written here
 * are read back by the two parsers.
 */
#include "console/Api.h"

#include <charconv>
#include <type_traits>

#include "common/Clock.h"
#include "common/Utf8.h"
#include "console/Json.h"
#include "console/Words.h"

namespace gw::console {
namespace {

// The whole text must be one decimal number from `min` to `max`, both included. The end check
// refuses "12a", and from_chars itself refuses a leading space or '+' and reports a number too
// large for 64 bits. `out` is set only on success.
bool ParseWhole(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return false;
  }
  out = v;
  return true;
}

// A time as the form's datetime-local field sends it, or Unix milliseconds.
bool ParseTime(const std::string& text, std::int64_t& out) {
  // Milliseconds are tried first, so a bare "2024" means 2024 ms after the epoch, not a year.
  // "2024-05-01" fails here, because the number stops at the dash, and goes on to ParseLocalTime.
  if (ParseWhole(text, 1, INT64_MAX, out)) return true;
  auto local = ParseLocalTime(text);
  if (!local) return false;
  out = *local;
  return true;
}

bool ParseState(const std::string& text, std::optional<State>& out) {
  // Compares with the words StateName gives, so the search accepts just what the answers show. A
  // new state must be added to this list too, or it cannot be searched for.
  for (State s : {State::kInTransit, State::kDelivered, State::kUndeliverable}) {
    if (text == StateName(s)) {
      out = s;
      return true;
    }
  }
  return false;
}

// One search field; false with the error naming it.
bool ApplyField(const std::string& key, const std::string& value, SearchFilter& f,
                std::string& error) {
  // Stays 0 when a value does not parse, and is stored in the filter all the same: after a false
  // return the filter must not be used.
  std::int64_t n = 0;
  bool ok = true;
  const char* why = "";
  if (key == "number") {
    f.number = value;
    ok = value.size() <= kMaxNumberDigits &&
         value.find_first_not_of("0123456789") == std::string::npos;
    why = "電話號碼：只能是數字，至多 20 位";
  } else if (key == "reference") {
    ok = ParseReference(value, n);
    f.reference = n;
    why = "簡訊編號：須為正整數";
  } else if (key == "account") {
    f.account = value;
    ok = value.size() <= kMaxAccountBytes && IsUtf8(value);
    why = "帳號：過長（至多 64 位元組）或編碼錯誤";
  } else if (key == "state" && value == kOverdueState) {
    // Has to be tested before the general state branch, which knows only the three State names. It
    // sets a flag of its own and leaves f.state alone.
    f.overdue = true;
  } else if (key == "state") {
    ok = ParseState(value, f.state);
    why = "狀態：須為 傳送中、已送達、無法送達 或 報告逾時";
  } else if (key == "since" || key == "until") {
    ok = ParseTime(value, n);
    (key == "since" ? f.since_ms : f.until_ms) = n;
    why = key == "since" ? "開始時間：格式須為 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM"
                         : "結束時間：格式須為 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM";
  } else if (key == "before") {
    // Takes the reference that PageJson gave as next_before.
    ok = ParseReference(value, n);
    f.before_reference = n;
    why = "下一頁：起點須為簡訊編號";
  } else if (key == "limit") {
    ok = ParseWhole(value, 1, kMaxPageSize, n);
    // The cast loses nothing: n is at most kMaxPageSize, or 0 after a failure.
    f.limit = static_cast<int>(n);
    why = "每頁筆數：須為 1 到 200";
  } else {
    // Ignoring an unknown field would return more than was asked for, so it is an error. It
    // returns at once because the shared ending would overwrite the message with the empty `why`.
    ok = false;
    error = "不明的查詢欄位：" + key;
    return false;
  }
  if (!ok) error = why;
  return ok;
}

// Writes a bare object without a key, so that it fits both in an array and after a Key call.
void ReplyView(Json& j, const Reply& r) {
  j.Open('{')
      .Field("id", r.id)
      .Field("sender", r.sender)
      .Field("receiver", r.receiver)
      .Field("received_ms", r.received_ms)
      .Field("sent_ms", r.sent_ms)
      .Field("text", r.text)
      .Field("coding", static_cast<int>(r.coding))
      .Field("coding_name", CodingName(r.coding))
      .Field("reference", r.reference)
      .Close('}');
}

// One message as a bare object, the same in lists, conversations and stories. The relay state's
// number goes out in any case, but its name is empty for a message that was not relayed.
void View(Json& j, const MessageView& m) {
  j.Open('{')
      .Field("reference", m.reference)
      .Field("account", m.account)
      .Field("number", m.number)
      .Field("text", m.text)
      .Field("submitted_ms", m.submitted_ms)
      .Field("state", StateName(m.state))
      .Field("delivered_ms", m.delivered_ms)
      .Field("relayed", m.relayed)
      .Field("relay_state", m.relay_state)
      .Field("relay_state_name", m.relayed ? RelayStateWord(m.relay_state) : "")
      .Field("attempts", m.attempts)
      .Field("next_ms", m.next_ms)
      .Field("answer", m.answer)
      .Field("answer_text", AnswerWords(m.answer))
      .Field("can_retry", m.can_retry)
      .Field("can_cancel", m.can_cancel)
      .Close('}');
}

// Writes the key and its object together, so the caller must have an object open, not an array;
// Times does the same.
void Counts(Json& j, const char* key, const StateCounts& c) {
  j.Key(key)
      .Open('{')
      .Field("in_transit", c.in_transit)
      .Field("delivered", c.delivered)
      .Field("undeliverable", c.undeliverable)
      .Close('}');
}

void Times(Json& j, const char* key, const Percentiles& p) {
  j.Key(key)
      .Open('{')
      .Field("count", p.count)
      .Field("p50_ms", p.p50_ms)
      .Field("p90_ms", p.p90_ms)
      .Field("p99_ms", p.p99_ms)
      .Close('}');
}

// Minutes go out in the order given, and one missing from the vector is not filled in with zeros.
void Minutes(Json& j, const std::vector<MinuteCounts>& minutes) {
  j.Key("minutes").Open('[');
  for (const auto& m : minutes) {
    j.Open('{')
        .Field("minute_ms", m.minute_ms)
        .Field("accepted", m.accepted)
        .Field("handed", m.handed)
        .Field("delivered", m.delivered)
        .Field("failed", m.failed)
        .Close('}');
  }
  j.Close(']');
}

void Logins(Json& j, const Live& live) {
  j.Key("logins")
      .Open('{')
      .Field("accepted", Live::Get(live.logins_accepted))
      .Field("refused", Live::Get(live.logins_refused))
      .Field("throttled", Live::Get(live.logins_throttled))
      .Field("waiting", Live::Get(live.logins_waiting))
      .Field("addresses_waiting", Live::Get(live.addresses_waiting))
      .Field("accounts_waiting", Live::Get(live.accounts_waiting))
      .Close('}');
}

// The key is written in either case, so a reader finds null where there is no value, not a missing
// member. The choice between Real and Number is made at compile time from T.
template <typename T>
void Maybe(Json& j, const char* key, const std::optional<T>& value) {
  j.Key(key);
  if (!value) {
    j.Null();
  } else if constexpr (std::is_floating_point_v<T>) {
    j.Real(*value);
  } else {
    j.Number(*value);
  }
}

// bearerbox's links as its status page gives them; null when not asked.
void Links(Json& j, const std::optional<std::vector<LinkState>>& links) {
  j.Key("links");
  if (!links) {
    j.Null();
    return;
  }
  // A status page without links gives [], which a reader can tell from the null above.
  j.Open('[');
  for (const auto& l : *links) {
    j.Open('{').Field("id", l.id).Field("status", l.status);
    j.Field("status_name", LinkStatusWord(l.status)).Field("up", l.up());
    // These figures are optional one by one: a link that lacks one shows null for it and keeps the
    // others.
    Maybe(j, "sent", l.sent);
    Maybe(j, "received", l.received);
    Maybe(j, "failed", l.failed);
    Maybe(j, "queued", l.queued);
    Maybe(j, "outbound_per_s", l.outbound_per_s);
    Maybe(j, "inbound_per_s", l.inbound_per_s);
    j.Close('}');
  }
  j.Close(']');
}

}  // namespace

const char* StateName(State s) {
  switch (s) {
    case State::kInTransit: return "傳送中";
    case State::kDelivered: return "已送達";
    case State::kUndeliverable: return "無法送達";
  }
  // Reached only by a value outside the enum, which is then shown as in transit. Without a default
  // case the compiler can warn when a new state is not handled above.
  return "傳送中";
}

// References start at 1, so 0 and negative numbers are refused. ParseReplySearch reads reply ids
// with it as well.
bool ParseReference(const std::string& text, std::int64_t& out) {
  return ParseWhole(text, 1, INT64_MAX, out);
}

bool ParseSearch(const std::map<std::string, std::string>& query, SearchFilter& f,
                 std::string& error) {
  // The map yields its keys in sorted order, so of several bad fields the error names the first by
  // name: "limit" before "number".
  for (const auto& [key, value] : query) {
    if (value.empty()) continue;  // an empty form field asks nothing
    if (!ApplyField(key, value, f, error)) return false;
  }
  // Can only be checked after the loop, when both ends are known. Equal times are refused too;
  // with one end missing there is nothing to compare.
  if (f.since_ms && f.until_ms && f.until_ms <= f.since_ms) {
    error = "結束時間：須晚於開始時間";
    return false;
  }
  return true;
}

// Joins three sources: the figures in `d`, the running counters in `live`, and what the caller
// adds in `r`. The clock is not read here; now_ms comes in with `r`.
std::string DashboardJson(const Dashboard& d, const Live& live, const Running& r) {
  Json j;
  j.Open('{');
  Counts(j, "today", d.today);
  Counts(j, "all", d.all);
  j.Key("queue")
      .Open('{')
      .Field("waiting", d.queue_waiting)
      .Field("retrying", d.queue_retrying)
      .Field("oldest_age_ms", d.oldest_queued_age_ms)
      .Close('}');
  j.Key("reports")
      .Open('{')
      .Field("overdue", d.reports_overdue)
      .Field("overdue_since_ms", d.overdue_since_ms)
      .Close('}');
  j.Key("kannel")
      .Open('{')
      .Field("relay", d.relay)
      .Field("link_up", d.link_up)
      .Field("last_answer_ms", d.last_answer_ms)
      .Field("retrying_since_ms", d.retrying_since_ms)
      .Field("last_error", d.last_error)
      .Field("last_error_text", AnswerWords(d.last_error));
  // Must come before the Close below, so that the links land inside the kannel object although
  // they come from `r`.
  Links(j, r.kannel_links);
  j.Close('}');
  Minutes(j, d.minutes);
  Times(j, "to_kannel", d.to_kannel);
  Times(j, "to_report", d.to_report);
  Logins(j, live);
  j.Key("replies").Open('{').Key("today");
  // No count gives null, not 0, so that "not known" does not look like "no replies today".
  if (r.replies_today) {
    j.Number(*r.replies_today);
  } else {
    j.Null();
  }
  j.Close('}');
  j.Field("connections", Live::Get(live.open_connections))
      .Field("version", r.version)
      .Field("started_ms", live.start_ms)
      .Field("now_ms", r.now_ms)
      .Close('}');
  return j.text();
}

// Looser than the gateway's check of 9 or 10 digits: one leading '+' may stand before 1 to
// kMaxNumberDigits digits and does not count towards them. A lone "+" fails because nothing is
// left after it.
bool IsPhoneNumber(const std::string& text) {
  std::string_view digits(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return !digits.empty() && digits.size() <= kMaxNumberDigits &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

const char* CodingName(ReplyCoding c) {
  switch (c) {
    case ReplyCoding::kGsm: return "一般";
    case ReplyCoding::kEightBit: return "8 位元";
    case ReplyCoding::kUcs2: return "UCS-2";
  }
  return "—";
}

bool ParseReplySearch(const std::map<std::string, std::string>& query, ReplyFilter& f,
                      std::string& error) {
  constexpr std::size_t kMaxTextBytes = 200;
  // `error` must be empty on entry: the loop tells a bad field by its text, so an old message
  // would fail the first field that has a value.
  for (const auto& [key, value] : query) {
    if (value.empty()) continue;
    std::int64_t n = 0;
    if (key == "number") {
      f.number = value;
      if (!IsPhoneNumber(value)) error = "電話號碼：只能是數字（可以 + 開頭），至多 20 位";
    } else if (key == "text") {
      f.text = value;
      if (value.size() > kMaxTextBytes || !IsUtf8(value))
        error = "內容：過長（至多 200 位元組）或編碼錯誤";
    } else if (key == "since" || key == "until") {
      if (!ParseTime(value, n)) {
        error = key == "since" ? "開始時間：格式須為 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM"
                               : "結束時間：格式須為 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM";
      }
      (key == "since" ? f.from_ms : f.until_ms) = n;
    } else if (key == "after") {
      // The mark is a time and an id joined by a dash, as RepliesJson writes it:
      // "1700000000000-42" gives after_ms 1700000000000 and after_id 42. The split is at the first
      // dash, so a negative time leaves an empty first part and is refused.
      auto dash = value.find('-');
      if (dash == std::string::npos ||
          !ParseWhole(value.substr(0, dash), 0, INT64_MAX, f.after_ms) ||
          !ParseReference(value.substr(dash + 1), f.after_id)) {
        error = "下一頁：起點格式錯誤";
      }
    } else if (key == "limit") {
      if (!ParseWhole(value, 1, kMaxPageSize, n)) error = "每頁筆數：須為 1 到 200";
      f.limit = static_cast<int>(n);
    } else {
      error = "不明的查詢欄位：" + key;
    }
    if (!error.empty()) return false;
  }
  if (f.from_ms && f.until_ms && f.until_ms <= f.from_ms) {
    error = "結束時間：須晚於開始時間";
    return false;
  }
  return true;
}

std::string RepliesJson(const std::vector<Reply>& replies, bool more) {
  Json j;
  j.Open('{').Key("replies").Open('[');
  for (const auto& r : replies) ReplyView(j, r);
  j.Close(']').Key("next_after");
  // The mark needs the id beside the time, since two replies may arrive in the same millisecond.
  // The test for an empty list guards back(), which must not be called on one.
  if (more && !replies.empty()) {
    j.String(std::to_string(replies.back().received_ms) + "-" + std::to_string(replies.back().id));
  } else {
    j.Null();
  }
  j.Close('}');
  return j.text();
}

std::string ConversationJson(const std::string& number, const std::vector<MessageView>& sent,
                             const std::vector<Reply>& received) {
  Json j;
  j.Open('{').Field("number", number).Key("items").Open('[');
  // Both lists come oldest first: merged by time, a reply after what was
  // sent at the same millisecond.
  std::size_t s = 0, r = 0;
  // Each round writes one item and moves one index. Sent at 100 and 300 with received at 100 and
  // 200 gives sent 100, received 100, received 200, sent 300.
  while (s < sent.size() || r < received.size()) {
    // The end of `received` is tested first, so received[r] is not read past it. In the else
    // branch a reply is surely left, or the loop would have ended.
    if (r == received.size() ||
        (s < sent.size() && sent[s].submitted_ms <= received[r].received_ms)) {
      j.Open('{').Field("kind", "sent").Field("at_ms", sent[s].submitted_ms).Key("message");
      // The index moves only here, after the line above has read the time of the same message.
      View(j, sent[s++]);
    } else {
      j.Open('{').Field("kind", "received").Field("at_ms", received[r].received_ms).Key("reply");
      ReplyView(j, received[r++]);
    }
    j.Close('}');
  }
  j.Close(']').Close('}');
  return j.text();
}

std::string PageJson(const Page& p) {
  Json j;
  j.Open('{').Key("messages").Open('[');
  for (const auto& m : p.messages) View(j, m);
  j.Close(']').Key("next_before");
  // Null tells the reader that there is no further page to ask for.
  if (p.next_before) {
    j.Number(*p.next_before);
  } else {
    j.Null();
  }
  j.Close('}');
  return j.text();
}

// The message comes with everything known of it: replies, attempts to hand it on, and reports.
// Each list keeps the order it came in, and codes go out both raw and in words.
std::string StoryJson(const Story& s, const std::vector<Reply>& replies) {
  Json j;
  j.Open('{').Key("message");
  View(j, s.message);
  j.Key("replies").Open('[');
  for (const auto& r : replies) ReplyView(j, r);
  j.Close(']');
  j.Key("attempts").Open('[');
  for (const auto& a : s.attempts) {
    j.Open('{')
        .Field("at_ms", a.at_ms)
        .Field("verdict", a.verdict)
        .Field("verdict_name", VerdictWord(a.verdict))
        .Field("answer", a.answer)
        .Field("answer_text", AnswerWords(a.answer))
        .Close('}');
  }
  j.Close(']').Key("reports").Open('[');
  for (const auto& r : s.reports) {
    j.Open('{')
        .Field("at_ms", r.at_ms)
        .Field("kind", r.kind)
        .Field("kind_name", ReportWord(r.kind))
        .Field("time_ms", r.time_ms)
        .Close('}');
  }
  j.Close(']').Close('}');
  return j.text();
}

// The detail is passed through AnswerWords as well, and the raw text stays beside it.
std::string AuditJson(const std::vector<AuditEntry>& entries) {
  Json j;
  j.Open('{').Key("audit").Open('[');
  for (const auto& e : entries) {
    j.Open('{')
        .Field("id", e.id)
        .Field("at_ms", e.at_ms)
        .Field("operator", e.operator_name)
        .Field("action", e.action)
        .Field("action_name", AuditActionWord(e.action))
        .Field("reference", e.reference)
        .Field("detail", e.detail)
        .Field("detail_text", AnswerWords(e.detail))
        .Close('}');
  }
  j.Close(']').Close('}');
  return j.text();
}

// The message can hold a field name taken from the request, so it has to be written through Json
// and not pasted into a ready-made string.
std::string ErrorJson(const std::string& message) {
  Json j;
  j.Open('{').Field("error", message).Close('}');
  return j.text();
}

// The only answer here that carries the token; SessionJson gives just the operator's name.
std::string SignedInJson(const std::string& token, const std::string& operator_name) {
  Json j;
  j.Open('{').Field("token", token).Field("operator", operator_name).Close('}');
  return j.text();
}

std::string SessionJson(const std::string& operator_name) {
  Json j;
  j.Open('{').Field("operator", operator_name).Close('}');
  return j.text();
}

std::string OkJson() {
  Json j;
  j.Open('{').Field("ok", true).Close('}');
  return j.text();
}

}  // namespace gw::console
