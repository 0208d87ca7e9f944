// list: the stored messages, newest first, through the filters.
#include <cstdio>

#include "admin/Admin.h"
#include "admin/ReadStore.h"
#include "common/Clock.h"
#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "relay/RelayStore.h"
#include "store/Messages.h"
#include "store/Sqlite.h"

namespace gw::admin {
namespace {

using sqlite::Statement;
using sqlite::Step;

constexpr const char* kMessageColumns =
    "m.reference, m.account, m.number, m.text, m.option, m.extra, m.submitted_ms, m.due_ms, "
    "m.undeliverable";
constexpr const char* kRelayColumns =
    "r.reference, r.token, r.state, r.attempts, r.next_ms, r.answer, r.report, r.report_ms";
constexpr int kRelayFirst = 9;  // the relay columns' first index

// The relay's row of the message, when it has one (the statement selected
// the relay columns, and the message was relayed).
bool ReadRelay(const Statement& s, bool selected, RelayRow& row) {
  if (!selected || s.IsNull(kRelayFirst)) return false;
  row = ReadRelayRow(s, kRelayFirst);
  return true;
}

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
  if (wanted == StateText(shown)) return true;
  return relay && wanted == RelayStateName(relay->state);
}

}  // namespace

int List(const std::filesystem::path& dir, const ListFilter& filter,
         std::int64_t report_timeout_ms) {
  std::string error;
  std::error_code ec;
  if (!std::filesystem::exists(MessageStore(dir), ec)) return 0;  // nothing stored yet
  auto store = OpenReadStore(MessageStore(dir), error);
  if (!store) {
    gw::log::Error(error);
    return 1;
  }
  std::optional<std::string> account;
  if (filter.account) {
    account = cp950::FromUtf8(*filter.account);
    if (!account) return 0;  // no CP950 form: no account of that name
  }
  const bool relay = store->HasTable("relay");
  std::string sql = std::string("SELECT ") + kMessageColumns;
  if (relay) sql += std::string(", ") + kRelayColumns;
  sql += " FROM messages m";
  if (relay) sql += " LEFT JOIN relay r ON r.reference = m.reference";
  sql += " WHERE (?1 IS NULL OR m.number = ?1) AND (?2 IS NULL OR m.account = ?2)"
         " AND (?3 IS NULL OR m.submitted_ms >= ?3) ORDER BY m.reference DESC";
  Statement q(*store, sql);
  if (!q.ok()) {
    gw::log::Error("message store: " + store->LastError());
    return 1;
  }
  // A filter not given stays unbound: NULL, which lets every row pass.
  if (filter.number) q.Bind(1, *filter.number);
  if (account) q.BindBlob(2, *account);
  if (filter.since_ms) q.Bind(3, *filter.since_ms);
  const std::int64_t now = NowMs();
  const std::int64_t overdue_before = now - report_timeout_ms;
  int shown = 0;
  Step step = Step::kDone;
  while ((!filter.limit || shown < *filter.limit) && (step = q.Next()) == Step::kRow) {
    Message m = ReadMessage(q);
    RelayRow row;
    bool relayed = ReadRelay(q, relay, row);
    State state = relayed ? RelayQueryState(row) : StateAt(m, now);
    if (filter.state && !StateMatches(*filter.state, state, relayed ? &row : nullptr)) continue;
    const bool overdue = relayed && AwaitsReport(row) && m.submitted_ms <= overdue_before;
    if (filter.overdue && !overdue) continue;
    std::string line = relayed ? RelayListLine(m, row) : ListLine(m, now);
    std::printf("%s\n", line.c_str());
    ++shown;
  }
  if (filter.limit && shown >= *filter.limit) return 0;
  if (step != Step::kDone) {
    gw::log::Error("message store: " + store->LastError());
    return 1;
  }
  return 0;
}

}  // namespace gw::admin
