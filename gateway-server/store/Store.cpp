#include "store/Store.h"

#include <sys/stat.h>

#include "common/DataDir.h"
#include "store/History.h"

namespace gw {
namespace {

using Clock = std::chrono::steady_clock;

// How long `list` waits for the gateway's lock, and opening and checking the
// store for another process's.
constexpr auto kListWait = std::chrono::seconds(5);
constexpr auto kOpenWait = std::chrono::seconds(5);
const char* const kCompanions[] = {"", "-wal", "-shm"};
constexpr long long kKeptLogBytes = 4LL << 20;  // about one automatic checkpoint's worth

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS messages (
  reference    INTEGER PRIMARY KEY AUTOINCREMENT,
  account      BLOB NOT NULL,
  number       TEXT NOT NULL,
  text         BLOB NOT NULL,
  option       INTEGER NOT NULL,
  extra        BLOB NOT NULL,
  submitted_ms INTEGER NOT NULL,
  due_ms       INTEGER NOT NULL,
  undeliverable INTEGER NOT NULL
);)";

constexpr const char* kColumns =
    "reference, account, number, text, option, extra, submitted_ms, due_ms, undeliverable";

// The history tables, and the store writer's counters filled from one scan
// of the messages when they have no row yet (a store made before them), in
// one transaction.
bool PrepareHistory(sqlite::Connection& c) {
  using namespace history;
  if (!c.Begin()) return false;
  Counters counters(c);
  bool ok = CreateTables(c);
  if (ok && !counters.Has(counter::kAccepted)) {
    sqlite::Statement scan(c, "SELECT count(*), total(undeliverable) FROM messages");
    ok = scan.ok() && scan.Next() == sqlite::Step::kRow &&
         counters.Set(counter::kAccepted, scan.Int(0)) &&
         counters.Set(counter::kFlagged, scan.Int(1));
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
bool LimitLog(sqlite::Connection& c) {
  return c.Exec(("PRAGMA journal_size_limit=" + std::to_string(kKeptLogBytes)).c_str());
}

}  // namespace

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, Sync sync, Mode mode,
                                   std::string& error) {
  // Checked before any connection of ours has the store open: tightening a
  // file opens it, and closing that descriptor while SQLite has the file open
  // would drop SQLite's locks. The reader opens after the writer checked.
  for (const char* suffix : kCompanions) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (mode != Mode::kRead && !CheckDataFile(companion, error)) return nullptr;
  }
  auto db = sqlite::Connection::Open(
      file, mode == Mode::kCreate ? sqlite::Connection::Mode::kCreate
                                  : sqlite::Connection::Mode::kExisting,
      error);
  if (!db) return nullptr;
  std::unique_ptr<Store> store(new Store(std::move(db)));
  store->file_ = file;
  if (mode == Mode::kExisting) {
    store->db_->WaitAtMost(kListWait);
  } else {
    store->SetDeadline(Clock::now() + kOpenWait);  // the store threads set their own
  }
  sqlite::Connection& c = *store->db_;
  bool ok = mode == Mode::kRead ||
            (c.Exec("PRAGMA journal_mode=WAL") && c.Exec(kSchema) && PrepareHistory(c));
  ok = ok && c.Exec(sync == Sync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF") &&
       LimitLog(c) && store->Prepare();
  if (!ok) {
    error = file.string() + ": " + store->LastError();
    return nullptr;
  }
  // The log exists while the store is open in WAL mode.
  for (const auto& watched : {file, WalFile(file)}) {
    struct stat st{};
    if (stat(watched.c_str(), &st) == 0) store->opened_.push_back({watched, st.st_dev, st.st_ino});
  }
  return store;
}

Store::~Store() = default;

bool Store::QuickCheck(std::string& problem) {
  sqlite::Statement s(*db_, "PRAGMA quick_check");
  problem.clear();
  if (!s.ok()) {
    problem = LastError();
    return false;
  }
  sqlite::Step step;
  while ((step = s.Next()) == sqlite::Step::kRow) {
    std::string text = s.Bytes(0);
    if (text != "ok") problem += (problem.empty() ? "" : "; ") + text;
  }
  if (step == sqlite::Step::kFailed) problem += (problem.empty() ? "" : "; ") + LastError();
  return problem.empty();
}

std::optional<std::int64_t> Store::HighestReference() {
  sqlite::Statement s(
      *db_,
      "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0), "
      "ifnull((SELECT max(reference) FROM messages), 0))");
  if (!s.ok() || s.Next() != sqlite::Step::kRow) return std::nullopt;
  return s.Int(0);
}

bool Store::Replaced(std::string& what) const {
  for (const auto& o : opened_) {
    struct stat now{};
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

bool Store::Prepare() {
  insert_ = std::make_unique<sqlite::Statement>(
      *db_, std::string("INSERT INTO messages (") + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  find_ = std::make_unique<sqlite::Statement>(
      *db_, std::string("SELECT ") + kColumns +
                " FROM messages WHERE reference = ? AND account = ? AND number = ?");
  return insert_->ok() && find_->ok();
}

bool Store::Begin() { return db_->Begin(); }
bool Store::Commit() { return db_->Commit(); }
void Store::Rollback() { db_->Rollback(); }

bool Store::Insert(const Message& m) {
  if (!counters_) counters_ = std::make_unique<history::Counters>(*db_);
  return insert_->Bind(1, m.reference)
      .BindBlob(2, m.account)
      .Bind(3, m.number)
      .BindBlob(4, m.text)
      .Bind(5, std::int64_t{m.option})
      .BindBlob(6, m.extra)
      .Bind(7, m.submitted_ms)
      .Bind(8, m.due_ms)
      .Bind(9, std::int64_t{m.undeliverable ? 1 : 0})
      .Run() &&
      counters_->Add(history::counter::kAccepted, 1) &&
      counters_->Add(history::counter::kFlagged, m.undeliverable ? 1 : 0) &&
      counters_->AddToMinute(m.submitted_ms, history::MinuteColumn::kAccepted, 1) &&
      counters_->AddToMinute(m.submitted_ms, history::MinuteColumn::kFlagged,
                             m.undeliverable ? 1 : 0);
}

Store::Found Store::Find(std::int64_t reference, const std::string& account,
                         const std::string& number, Message& out) {
  find_->Bind(1, reference).BindBlob(2, account).Bind(3, number);
  sqlite::Step step = find_->Next();
  if (step == sqlite::Step::kRow) out = ReadMessage(*find_);
  find_->Reset();  // ends the read transaction, also of a failed step
  switch (step) {
    case sqlite::Step::kRow: return Found::kYes;
    case sqlite::Step::kDone: return Found::kNo;
    case sqlite::Step::kFailed: break;
  }
  return Found::kError;
}

bool Store::ForEach(const std::function<void(const Message&)>& visit) {
  sqlite::Statement s(*db_, std::string("SELECT ") + kColumns + " FROM messages ORDER BY reference");
  if (!s.ok()) return false;
  sqlite::Step step;
  while ((step = s.Next()) == sqlite::Step::kRow) visit(ReadMessage(s));
  return step == sqlite::Step::kDone;
}

Message ReadMessage(const sqlite::Statement& s, int first) {
  Message m;
  m.reference = s.Int(first);
  m.account = s.Bytes(first + 1);
  m.number = s.Bytes(first + 2);
  m.text = s.Bytes(first + 3);
  m.option = static_cast<std::uint8_t>(s.Int(first + 4));
  m.extra = s.Bytes(first + 5);
  m.submitted_ms = s.Int(first + 6);
  m.due_ms = s.Int(first + 7);
  m.undeliverable = s.Int(first + 8) != 0;
  return m;
}

}  // namespace gw
