#include "store/sqlite/SqliteReadOnly.h"

#include <chrono>

#include "common/DataDir.h"
#include "store/sqlite/Schema.h"
#include "store/sqlite/SqliteStore.h"

namespace gw::sqlite {
namespace {

using table::kMessages;
using table::kRelay;

// Another process's write lock is short (a commit): wait this long for it.
constexpr auto kLockPatience = std::chrono::seconds(2);

// The messages table's key sequence at `highest` at least.
bool SetSequence(Connection& c, std::int64_t highest) {
  Statement raise(c, "UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = 'messages'");
  Statement add(c, "INSERT INTO sqlite_sequence (name, seq) SELECT 'messages', ? "
                   "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'messages')");
  return raise.Bind(1, highest).Run() && add.Bind(1, highest).Run();
}

}  // namespace

bool CheckStoreFiles(const std::filesystem::path& file, std::string& error) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (!CheckDataFile(companion, error)) return false;
  }
  return true;
}

std::unique_ptr<SqliteReadOnly> SqliteReadOnly::Open(const std::filesystem::path& file,
                                                     std::string& error) {
  if (!CheckStoreFiles(file, error)) return nullptr;
  auto db = Connection::Open(file, Connection::Mode::kReadOnly, error);
  if (!db) return nullptr;
  db->WaitAtMost(kLockPatience);
  if (!db->HasTable(kMessages.name())) {
    const std::string why = db->LastError().empty() ? "no table messages" : db->LastError();
    error = file.string() + ": no message store (" + why + ")";
    return nullptr;
  }
  return std::unique_ptr<SqliteReadOnly>(new SqliteReadOnly(std::move(db)));
}

bool SqliteReadOnly::Relayed() { return db_->HasTable(kRelay.name()); }

bool SqliteReadOnly::Visit(const StoredFilter& filter, Order order,
                           const std::function<bool(const Message&, const RelayRow*)>& visit) {
  const bool relay = Relayed();
  std::string sql = "SELECT " + kMessages.List("m");
  if (relay) sql += ", " + kRelay.List("r");
  sql += " FROM messages m";
  if (relay) sql += " LEFT JOIN relay r ON r.reference = m.reference";
  sql += " WHERE (?1 IS NULL OR m.number = ?1) AND (?2 IS NULL OR m.account = ?2)"
         " AND (?3 IS NULL OR m.submitted_ms >= ?3) ORDER BY m.reference";
  if (order == Order::kNewestFirst) sql += " DESC";
  Statement q(*db_, sql);
  if (!q.ok()) return false;
  // A filter not given stays unbound: NULL, which lets every row pass.
  if (filter.number) q.Bind(1, *filter.number);
  if (filter.account) q.BindBlob(2, *filter.account);
  if (filter.since_ms) q.Bind(3, *filter.since_ms);
  constexpr int kRelayFirst = kMessages.size();
  Step step;
  while ((step = q.Next()) == Step::kRow) {
    const Message m = ReadMessage(q);
    RelayRow row;
    const bool relayed = relay && !q.IsNull(kRelayFirst);
    if (relayed) row = ReadRelayRow(q, kRelayFirst);
    if (!visit(m, relayed ? &row : nullptr)) return true;
  }
  return step == Step::kDone;
}

// The newest row of the attempts table, when the store has that table (one
// row per finished attempt; a store from before it has none). Its index on
// at_ms makes this one step down the index.
bool SqliteReadOnly::ReadLastAttempt(std::optional<LastAttempt>& out) {
  out.reset();
  if (!db_->HasTable(table::kAttempts.name())) return true;
  // The relay counts an attempt when it marks it: a message being sent again
  // has counted one more than the one that answered.
  Statement q(*db_, "SELECT a.reference, a.at_ms, a.answer, r.attempts - (r.state = ?) "
                    "FROM attempts a LEFT JOIN relay r ON r.reference = a.reference "
                    "ORDER BY a.at_ms DESC LIMIT 1");
  Step step = q.Bind(1, RelayState::kSending).Next();
  if (step == Step::kRow) {
    LastAttempt& a = out.emplace();
    a.reference = q.Int(0);
    a.at_ms = q.Int(1);
    a.answer = q.Bytes(2);
    if (!q.IsNull(3)) a.number = static_cast<int>(q.Int(3));
  }
  return step != Step::kFailed;
}

std::optional<std::int64_t> SqliteReadOnly::HighestReference() {
  return ReadHighestReference(*db_);
}

bool SqliteReadOnly::CopyTo(const std::filesystem::path& copy, std::string& error) {
  auto target = Connection::Open(copy, Connection::Mode::kExisting, error);
  if (!target) return false;
  if (db_->CopyTo(*target)) return true;
  error = "the copy failed: " + target->LastError();
  return false;
}

bool SqliteReadOnly::SealCopy(const std::filesystem::path& copy, std::int64_t highest,
                              std::string& check, std::string& error) {
  auto opened = Connection::Open(copy, Connection::Mode::kExisting, error);
  if (!opened) return false;
  Connection& c = *opened;
  // A file of its own: no write-ahead log beside it.
  bool ok = c.Exec("PRAGMA journal_mode=DELETE") && c.Begin() && SetSequence(c, highest) &&
            c.Commit();
  if (ok) {
    Statement integrity(c, "PRAGMA integrity_check");
    ok = integrity.Next() == Step::kRow;
    if (ok) check = integrity.Bytes(0);
  }
  if (!ok) {
    c.Rollback();
    error = c.LastError();
  }
  return ok;
}

}  // namespace gw::sqlite
