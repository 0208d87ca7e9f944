// list: the stored messages, newest first, through the filters.
#include <cstdio>
#include <sqlite3.h>

#include "admin/Admin.h"
#include "admin/ReadStore.h"
#include "common/Clock.h"
#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "relay/RelayStore.h"
#include "store/Messages.h"

namespace gw::admin {
namespace {

constexpr const char* kMessageColumns =
    "m.reference, m.account, m.number, m.text, m.option, m.extra, m.submitted_ms, m.due_ms, "
    "m.undeliverable";
constexpr const char* kRelayColumns =
    "r.reference, r.token, r.state, r.attempts, r.next_ms, r.answer, r.report, r.report_ms";
constexpr int kRelayFirst = 9;  // the relay columns' first index

Message ReadMessage(sqlite3_stmt* s) {
  Message m;
  m.reference = sqlite3_column_int64(s, 0);
  m.account = ColumnBytes(s, 1);
  m.number = ColumnBytes(s, 2);
  m.text = ColumnBytes(s, 3);
  m.option = static_cast<std::uint8_t>(sqlite3_column_int(s, 4));
  m.extra = ColumnBytes(s, 5);
  m.submitted_ms = sqlite3_column_int64(s, 6);
  m.due_ms = sqlite3_column_int64(s, 7);
  m.undeliverable = sqlite3_column_int(s, 8) != 0;
  return m;
}

// The relay's row of the message, when it has one.
bool ReadRelay(sqlite3_stmt* s, RelayRow& row) {
  int i = kRelayFirst;
  if (sqlite3_column_count(s) <= i || sqlite3_column_type(s, i) == SQLITE_NULL) return false;
  row.reference = sqlite3_column_int64(s, i);
  row.token_hex = ColumnBytes(s, i + 1);
  row.state = static_cast<RelayState>(sqlite3_column_int(s, i + 2));
  row.attempts = sqlite3_column_int(s, i + 3);
  row.next_ms = sqlite3_column_int64(s, i + 4);
  row.answer = ColumnBytes(s, i + 5);
  row.report = sqlite3_column_int(s, i + 6);
  row.report_ms = sqlite3_column_int64(s, i + 7);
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

int List(const std::filesystem::path& dir, const ListFilter& filter) {
  std::string error;
  std::error_code ec;
  if (!std::filesystem::exists(MessageStore(dir), ec)) return 0;  // nothing stored yet
  auto store = ReadStore::Open(MessageStore(dir), error);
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
  Query q(store->db(), sql);
  if (!q.ok()) {
    gw::log::Error("message store: " + store->Error());
    return 1;
  }
  if (filter.number) sqlite3_bind_text(q.get(), 1, filter.number->c_str(), -1, SQLITE_TRANSIENT);
  if (account) {
    sqlite3_bind_blob(q.get(), 2, account->data(), static_cast<int>(account->size()),
                      SQLITE_TRANSIENT);
  }
  if (filter.since_ms) sqlite3_bind_int64(q.get(), 3, *filter.since_ms);
  const std::int64_t now = NowMs();
  int shown = 0;
  int rc = SQLITE_DONE;
  while ((!filter.limit || shown < *filter.limit) && (rc = q.Step()) == SQLITE_ROW) {
    Message m = ReadMessage(q.get());
    RelayRow row;
    bool relayed = relay && ReadRelay(q.get(), row);
    State state = relayed ? RelayQueryState(row) : StateAt(m, now);
    if (filter.state && !StateMatches(*filter.state, state, relayed ? &row : nullptr)) continue;
    std::string line = relayed ? RelayListLine(m, row) : ListLine(m, now);
    std::printf("%s\n", line.c_str());
    ++shown;
  }
  if (filter.limit && shown >= *filter.limit) return 0;
  if (rc != SQLITE_DONE) {
    gw::log::Error("message store: " + store->Error());
    return 1;
  }
  return 0;
}

}  // namespace gw::admin
