// The store file's tables and indexes, each table's columns named once: the
// SQLite engine's statements take their column lists and the positions of a
// row's fields from here, and the store is created and brought up to date
// (a store made before a table) here. Existing stores hold this format: a
// table or column may be added, none changes its meaning.
#pragma once

#include <optional>
#include <string>

#include "store/History.h"
#include "store/RelayStore.h"
#include "store/SchemaTable.h"
#include "store/Store.h"
#include "store/sqlite/Sqlite.h"

namespace gw::sqlite {

using schema::Column;
using schema::Table;

namespace table {

inline constexpr Column kMessageColumns[] = {
    {"reference", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"account", "BLOB NOT NULL"},
    {"number", "TEXT NOT NULL"},
    {"text", "BLOB NOT NULL"},
    {"option", "INTEGER NOT NULL"},
    {"extra", "BLOB NOT NULL"},
    {"submitted_ms", "INTEGER NOT NULL"},
    {"due_ms", "INTEGER NOT NULL"},
    {"undeliverable", "INTEGER NOT NULL"},
};
inline constexpr Table kMessages("messages", kMessageColumns);

// One row per relayed message (store/RelayStore.h).
inline constexpr Column kRelayColumns[] = {
    {"reference", "INTEGER PRIMARY KEY REFERENCES messages(reference)"},
    {"token", "TEXT NOT NULL"},
    {"state", "INTEGER NOT NULL"},
    {"attempts", "INTEGER NOT NULL DEFAULT 0"},
    {"next_ms", "INTEGER NOT NULL"},
    {"answer", "TEXT NOT NULL DEFAULT ''"},
    {"report", "INTEGER NOT NULL DEFAULT 0"},
    {"report_ms", "INTEGER NOT NULL DEFAULT 0"},
};
inline constexpr Table kRelay("relay", kRelayColumns);

// The history (store/History.h).
inline constexpr Column kAttemptColumns[] = {
    {"reference", "INTEGER NOT NULL"},
    {"at_ms", "INTEGER NOT NULL"},
    {"verdict", "INTEGER NOT NULL"},
    {"answer", "TEXT NOT NULL"},
};
inline constexpr Table kAttempts("attempts", kAttemptColumns);

inline constexpr Column kReportColumns[] = {
    {"reference", "INTEGER NOT NULL"},
    {"at_ms", "INTEGER NOT NULL"},
    {"kind", "INTEGER NOT NULL"},
    {"time_ms", "INTEGER NOT NULL"},
};
inline constexpr Table kReports("reports", kReportColumns);

inline constexpr Column kEndingColumns[] = {
    {"reference", "INTEGER NOT NULL"},
    {"at_ms", "INTEGER NOT NULL"},
    {"state", "INTEGER NOT NULL"},
};
inline constexpr Table kEndings("endings", kEndingColumns);

inline constexpr Column kCounterColumns[] = {
    {"name", "TEXT PRIMARY KEY"},
    {"value", "INTEGER NOT NULL"},
};
inline constexpr Table kCounters("counters", kCounterColumns);

// After minute_ms, one column per history::MinuteColumn, in its order.
inline constexpr Column kMinuteColumns[] = {
    {"minute_ms", "INTEGER PRIMARY KEY"},
    {"accepted", "INTEGER NOT NULL DEFAULT 0"},
    {"handed", "INTEGER NOT NULL DEFAULT 0"},
    {"delivered", "INTEGER NOT NULL DEFAULT 0"},
    {"failed", "INTEGER NOT NULL DEFAULT 0"},
    {"flagged", "INTEGER NOT NULL DEFAULT 0"},
    {"relayed", "INTEGER NOT NULL DEFAULT 0"},
    {"relayed_flagged", "INTEGER NOT NULL DEFAULT 0"},
    {"relay_delivered", "INTEGER NOT NULL DEFAULT 0"},
    {"relay_undeliverable", "INTEGER NOT NULL DEFAULT 0"},
};
inline constexpr Table kMinutes("minutes", kMinuteColumns);

inline constexpr Column kAuditColumns[] = {
    {"id", "INTEGER PRIMARY KEY"}, {"at_ms", "INTEGER NOT NULL"},     {"operator", "TEXT NOT NULL"},
    {"action", "TEXT NOT NULL"},   {"reference", "INTEGER NOT NULL"}, {"detail", "TEXT NOT NULL"},
};
inline constexpr Table kAudit("audit", kAuditColumns);

// What phones send (store/Replies.h); reference 0: answering none.
inline constexpr Column kReplyColumns[] = {
    {"id", "INTEGER PRIMARY KEY"},   {"sender", "TEXT NOT NULL"},
    {"receiver", "TEXT NOT NULL"},   {"received_ms", "INTEGER NOT NULL"},
    {"sent_ms", "INTEGER NOT NULL"}, {"text", "TEXT NOT NULL"},
    {"coding", "INTEGER NOT NULL"},  {"reference", "INTEGER NOT NULL DEFAULT 0"},
};
inline constexpr Table kReplies("replies", kReplyColumns);

}  // namespace table

// A message, or a relay row, from a row whose columns, from `first` on, are
// its table's in their order (Table::List).
Message ReadMessage(const Statement& s, int first = 0);
RelayRow ReadRelayRow(const Statement& s, int first = 0);
// The parameters of its table's Insert(), from a message or a relay row.
Statement& BindMessage(Statement& s, const Message& m);
Statement& BindRelayRow(Statement& s, const RelayRow& r);

// The messages table, when missing.
bool CreateMessages(Connection& db);
// The relay table and its indexes, when missing.
bool CreateRelay(Connection& db);
// The messages (as `m`) Kannel accepted whose final report is overdue, as
// SQL from the relay table's index of those awaiting one; its one parameter
// is the latest submit that counts (submitted at or before it).
extern const char* const kOverdueSql;
// The counter history::counter::kLongestDueMs: with it the count of the
// messages in transit is a range of the submit time's index, and no index of
// the due time costs each submit a write.
inline constexpr std::string_view kLongestDueCounter = history::counter::kLongestDueMs;
// The longest time from submit to due time among the stored messages, from
// all of them (a store made before the counter); nothing on a read error.
std::optional<std::int64_t> ScanLongestDue(Connection& db);
// The history tables and the indexes the console's reads use, when missing,
// and an index an older store had that none of them uses any more dropped.
// Inside a transaction of the caller's, who then fills its part's counters
// from what the store holds when they have no row yet (a store made before
// the counters). A minutes table made here is filled at once from the
// messages and the history rows; its relay columns are the relay table's to
// fill (kRelayMinutesFilled).
bool CreateHistory(Connection& db);
// The replies table and its indexes, when missing (a store made before it).
bool CreateReplies(Connection& db);

}  // namespace gw::sqlite
