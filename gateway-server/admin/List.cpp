// list: the stored messages, newest first, through the filters.
#include <cstdio>

#include "admin/Admin.h"
#include "common/Clock.h"
#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "store/Messages.h"
#include "store/RelayStore.h"
#include "store/StoreEngine.h"

namespace gw::admin {
namespace {

// Trailing blanks are cut so that the text can be compared whole with the --state option; a state
// other than the first two takes the undeliverable text.
std::string StateText(State s) {
  std::string_view t = s == State::kInTransit   ? text::kInTransit
                       : s == State::kDelivered ? text::kDelivered
                                                : text::kUndeliverable;
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);  // 已送達 is followed by its time
  return std::string(t);
}

// --state takes what a query would answer (傳送中, 已送達, 無法送達) or a
// relay state (queued, sending, accepted, refused, expired, cancelled).
bool StateMatches(const std::string& wanted, State shown, const RelayRow* relay) {
  // A message without a relay row can match only by its shown text, so a relay name such as
  // "queued" passes over it.
  if (wanted == StateText(shown)) return true;
  return relay && wanted == RelayStateName(relay->state);
}

const char* CodingName(ReplyCoding c) {
  switch (c) {
    case ReplyCoding::kGsm: return "gsm";
    case ReplyCoding::kEightBit: return "8bit";
    case ReplyCoding::kUcs2: return "ucs2";
  }
  return "?";
}

// One line a reply: control characters of its text as blanks.
std::string ReplyLine(const Reply& r) {
  std::string text = r.text;
  for (char& c : text) {
    auto b = static_cast<unsigned char>(c);
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative, count
    // as below 0x20 and be blanked, breaking multibyte characters.
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return std::to_string(r.id) + " " + ShownTime(r.received_ms) + " from=" + r.sender +
         " to=" + r.receiver + " sent=" + (r.sent_ms ? ShownTime(r.sent_ms) : "-") +
         " coding=" + CodingName(r.coding) +
         " answers=" + (r.reference ? std::to_string(r.reference) : "-") + " | " + text;
}

// Fetches the replies page by page, each page starting from the last row of the one before.
// Returns 2 for filters that do not apply and 1 when the store fails.
int ListReplies(const StoreEngine& engine, const ListFilter& filter) {
  if (filter.account || filter.state || filter.overdue) {
    gw::log::Error("--account, --state and --overdue do not apply to --replies");
    return 2;
  }
  std::string error;
  auto replies = engine.OpenReplies(true, 0, error);
  if (!replies) {
    gw::log::Error(error);
    return 1;
  }
  ReplyFilter f;
  f.number = filter.number.value_or("");
  f.from_ms = filter.since_ms.value_or(0);
  f.limit = 200;
  int shown = 0;
  for (bool more = true; more;) {
    std::vector<Reply> page;
    if (!replies->Find(f, page, more)) {
      gw::log::Error("message store: " + replies->LastError());
      return 1;
    }
    for (const Reply& r : page) {
      std::printf("%s\n", ReplyLine(r).c_str());
      // The count runs across pages: with a limit of 250 and pages of 200, the listing ends at the
      // 50th row of the second page.
      if (filter.limit && ++shown >= *filter.limit) return 0;
    }
    if (!page.empty()) {
      // Time and id together mark the place, since two replies may carry the same millisecond.
      f.after_ms = page.back().received_ms;
      f.after_id = page.back().id;
    }
  }
  return 0;
}

}  // namespace

int List(const std::filesystem::path& dir, const ListFilter& filter, std::int64_t report_timeout_ms,
         const std::optional<std::string>& database) {
  std::string error;
  std::error_code ec;
  if (!database && !std::filesystem::exists(MessageStore(dir), ec)) return 0;  // nothing stored yet
  const auto engine = ChooseStoreEngine(dir, database, error);
  if (filter.replies && engine) return ListReplies(*engine, filter);
  // A missing engine also skips the replies branch above, so its error is reported by the same
  // check as a store that does not open.
  auto store = engine ? engine->OpenReadOnly(error) : nullptr;
  if (!store) {
    gw::log::Error(error);
    return 1;
  }
  // Only number, account and time narrow the visit itself; --state and --overdue depend on the
  // relay row and are tested in the callback.
  StoredFilter stored{filter.number, std::nullopt, filter.since_ms};
  if (filter.account) {
    stored.account = cp950::FromUtf8(*filter.account);
    if (!stored.account) return 0;  // no CP950 form: no account of that name
  }
  const std::int64_t now = NowMs();
  const std::int64_t overdue_before = now - report_timeout_ms;
  int shown = 0;
  // Returning true goes on to the next message, false ends the visit. Messages the filters drop
  // return early and do not use up the limit.
  auto print = [&](const Message& m, const RelayRow* row) {
    State state = row ? RelayQueryState(*row) : StateAt(m, now);
    if (filter.state && !StateMatches(*filter.state, state, row)) return true;
    if (filter.overdue && !(row && AwaitsReport(*row) && m.submitted_ms <= overdue_before)) {
      return true;
    }
    std::string line = row ? RelayListLine(m, *row) : ListLine(m, now);
    std::printf("%s\n", line.c_str());
    // With a limit of 3, the third printed line makes shown 3, and 3 < 3 ends the visit.
    return !filter.limit || ++shown < *filter.limit;
  };
  if (!store->Visit(stored, ReadOnlyStore::Order::kNewestFirst, print)) {
    gw::log::Error("message store: " + store->LastError());
    return 1;
  }
  return 0;
}

}  // namespace gw::admin
