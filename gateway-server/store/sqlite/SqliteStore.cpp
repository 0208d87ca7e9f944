#include "store/sqlite/SqliteStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "common/DataDir.h"
#include "store/sqlite/Schema.h"
#include "store/sqlite/SqliteConsoleData.h"
#include "store/sqlite/SqliteRelayStore.h"
#include "store/sqlite/SqliteReplies.h"

namespace gw::sqlite {
namespace {

using Clock = std::chrono::steady_clock;
using table::kMessages;

// How long opening and checking the store waits for another process's lock.
constexpr auto kOpenWait = std::chrono::seconds(5);
const char* const kCompanions[] = {"", "-wal", "-shm"};
constexpr long long kKeptLogBytes = 4LL << 20;  // about one automatic checkpoint's worth

// The history tables, and the store writer's counters filled from a scan of
// the messages when they have no row yet (a store made before them), in one
// transaction.
bool PrepareHistory(Connection& c) {
  using namespace history;
  if (!c.Begin()) return false;
  Counters counters(c);
  bool ok = CreateHistory(c);
  if (ok && !counters.Has(counter::kAccepted)) {
    Statement scan(c, "SELECT count(*), total(undeliverable) FROM messages");
    ok = scan.ok() && scan.Next() == Step::kRow && counters.Set(counter::kAccepted, scan.Int(0)) &&
         counters.Set(counter::kFlagged, scan.Int(1));
  }
  if (ok && !counters.Has(kLongestDueCounter)) {
    const auto longest = ScanLongestDue(c);
    ok = longest && counters.Set(kLongestDueCounter, *longest);
  }
  if (ok && c.Commit()) return true;
  c.Rollback();
  return false;
}

std::filesystem::path WalFile(const std::filesystem::path& file) {
  std::filesystem::path wal = file;
  wal += "-wal";
  return wal;
}

// While a reader keeps an old snapshot (the console's, an administrator's
// copy), the log cannot start over and grows; once readers let go, the
// writer's next turns check it in whole and start it over, and this cuts
// the file back to a few checkpoints' worth instead of keeping its peak.
bool LimitLog(Connection& c) {
  return c.Exec(("PRAGMA journal_size_limit=" + std::to_string(kKeptLogBytes)).c_str());
}

// The log written ahead to the size it is kept at, so that the commits of a
// new log overwrite instead of growing the file (with synchronous writes off
// nothing waits for the file's size on disk). A failure (a full disk) costs
// only that speed.
void FillLog(Connection& c) {
  if (c.Begin() && c.FillLog(kKeptLogBytes) && c.Commit()) return;
  c.Rollback();
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::filesystem::path& file, Sync sync,
                                               Mode mode, std::string& error) {
  // Checked before any connection of ours has the store open: tightening a
  // file opens it, and closing that descriptor while SQLite has the file open
  // would drop SQLite's locks. The reader opens after the writer checked.
  for (const char* suffix : kCompanions) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (mode != Mode::kRead && !CheckDataFile(companion, error)) return nullptr;
  }
  auto db = Connection::Open(
      file, mode == Mode::kCreate ? Connection::Mode::kCreate : Connection::Mode::kExisting, error);
  if (!db) return nullptr;
  std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(db)));
  store->SetDeadline(Clock::now() + kOpenWait);  // the store threads set their own
  Connection& c = *store->db_;
  bool ok = mode == Mode::kRead || (c.Exec("PRAGMA journal_mode=WAL") && CreateMessages(c) &&
                                    PrepareHistory(c) && CreateReplies(c));
  ok = ok && c.Exec(sync == Sync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF") &&
       LimitLog(c) && store->Prepare();
  if (ok && mode != Mode::kRead && sync == Sync::kFull) FillLog(c);
  if (!ok) {
    error = file.string() + ": " + store->LastError();
    return nullptr;
  }
  // The log exists while the store is open in WAL mode.
  for (const auto& watched : {file, WalFile(file)}) {
    struct stat st {};
    if (stat(watched.c_str(), &st) == 0) store->opened_.push_back({watched, st.st_dev, st.st_ino});
  }
  return store;
}

SqliteStore::~SqliteStore() = default;

bool SqliteStore::QuickCheck(std::string& problem) {
  Statement s(*db_, "PRAGMA quick_check");
  problem.clear();
  if (!s.ok()) {
    problem = LastError();
    return false;
  }
  Step step;
  while ((step = s.Next()) == Step::kRow) {
    std::string text = s.Bytes(0);
    if (text != "ok") problem += (problem.empty() ? "" : "; ") + text;
  }
  if (step == Step::kFailed) problem += (problem.empty() ? "" : "; ") + LastError();
  return problem.empty();
}

std::optional<std::int64_t> ReadHighestReference(Connection& db) {
  Statement s(db,
              "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0), "
              "ifnull((SELECT max(reference) FROM messages), 0))");
  if (!s.ok() || s.Next() != Step::kRow) return std::nullopt;
  return s.Int(0);
}

std::optional<std::int64_t> SqliteStore::HighestReference() { return ReadHighestReference(*db_); }

bool SqliteStore::Replaced(std::string& what) const {
  for (const auto& o : opened_) {
    struct stat now {};
    if (stat(o.file.c_str(), &now) != 0) {
      what = o.file.string() + " was deleted while the gateway ran";
      return true;
    }
    if (now.st_dev != o.device || now.st_ino != o.inode) {
      what = o.file.string() + " was replaced by another file while the gateway ran";
      return true;
    }
  }
  return false;
}

bool SqliteStore::Prepare() {
  insert_ = std::make_unique<Statement>(*db_, kMessages.Insert());
  find_ = std::make_unique<Statement>(
      *db_, "SELECT " + kMessages.List() +
                " FROM messages WHERE reference = ? AND account = ? AND number = ?");
  return insert_->ok() && find_->ok();
}

bool SqliteStore::Begin() { return db_->Begin(); }
bool SqliteStore::Commit() { return WriteTotals() && db_->Commit(); }

void SqliteStore::Rollback() {
  totals_.Clear();
  longest_due_ms_.reset();  // what was written of it may be undone
  db_->Rollback();
}

bool SqliteStore::Insert(const Message& m) {
  if (!BindMessage(*insert_, m).Run()) return false;
  totals_.Count(m);  // written at the commit, once for the batch
  return true;
}

bool SqliteStore::WriteTotals() {
  if (!counters_) counters_ = std::make_unique<history::Counters>(*db_);
  if (totals_.empty()) return true;
  return WriteLongestDue() && totals_.WriteTo(*counters_);
}

// Written only when a batch holds a longer time than any before: mostly
// never, the time a message is due after its submit is a setting.
bool SqliteStore::WriteLongestDue() {
  if (!longest_due_ms_) {
    Statement s(*db_, "SELECT value FROM counters WHERE name = ?");
    if (!s.ok()) return false;
    const Step step = s.Bind(1, kLongestDueCounter).Next();
    if (step == Step::kFailed) return false;
    longest_due_ms_ = step == Step::kRow ? s.Int(0) : std::numeric_limits<std::int64_t>::min();
  }
  if (totals_.longest_due_ms() <= *longest_due_ms_) return true;
  if (!counters_->Set(kLongestDueCounter, totals_.longest_due_ms())) return false;
  longest_due_ms_ = totals_.longest_due_ms();
  return true;
}

Store::Found SqliteStore::Find(std::int64_t reference, const std::string& account,
                               const std::string& number, Message& out) {
  find_->Bind(1, reference).BindBlob(2, account).Bind(3, number);
  Step step = find_->Next();
  if (step == Step::kRow) out = ReadMessage(*find_);
  find_->Reset();  // ends the read transaction, also of a failed step
  switch (step) {
    case Step::kRow: return Found::kYes;
    case Step::kDone: return Found::kNo;
    case Step::kFailed: break;
  }
  return Found::kError;
}

bool SqliteStore::ForEach(const std::function<void(const Message&)>& visit) {
  Statement s(*db_, "SELECT " + kMessages.List() + " FROM messages ORDER BY reference");
  if (!s.ok()) return false;
  Step step;
  while ((step = s.Next()) == Step::kRow) visit(ReadMessage(s));
  return step == Step::kDone;
}

std::unique_ptr<RelayStore> SqliteStore::RelayTable(std::string& error) {
  return SqliteRelayStore::Borrow(*db_, error);
}

std::unique_ptr<ReplyStore> SqliteStore::ReplyTable(std::string&) {
  return SqliteReplies::Borrow(*db_);
}

std::unique_ptr<console::ConsoleData> SqliteStore::OperatorActions() {
  return SqliteConsoleData::Borrow(*db_);
}

}  // namespace gw::sqlite
