// The store's test seams (store/StoreTestSeams.h) on the SQLite engine.
#include <algorithm>
#include <chrono>
#include <fstream>

#include "store/StoreTestSeams.h"
#include "store/sqlite/Counters.h"
#include "store/sqlite/Schema.h"
#include "store/sqlite/Sqlite.h"

namespace store_test {
namespace {

using gw::sqlite::Connection;
using gw::sqlite::Statement;
using gw::sqlite::Step;
namespace table = gw::sqlite::table;

// A test waits this long for the gateway's locks (a commit, a checkpoint).
constexpr auto kLockPatience = std::chrono::seconds(10);

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// table added to the enum but not here. kAudit leaves the switch for the last return, which gives
// every path a value.
const gw::sqlite::Table& TableOf(Table t) {
  switch (t) {
    case Table::kMessages: return table::kMessages;
    case Table::kRelay: return table::kRelay;
    case Table::kAttempts: return table::kAttempts;
    case Table::kReports: return table::kReports;
    case Table::kEndings: return table::kEndings;
    case Table::kCounters: return table::kCounters;
    case Table::kMinutes: return table::kMinutes;
    case Table::kReplies: return table::kReplies;
    case Table::kAudit: break;
  }
  return table::kAudit;
}

std::string NameOf(Table t) { return std::string(TableOf(t).name()); }

// The lock wait is set on a connection that opened. On failure the result is null and the reason
// is in `error`.
std::unique_ptr<Connection> OpenFile(const std::filesystem::path& file, Connection::Mode mode,
                                     std::string& error) {
  auto db = Connection::Open(file, mode, error);
  if (db) db->WaitAtMost(kLockPatience);
  return db;
}

}  // namespace

// `db` is null when the file did not open, and the methods of StoreFile test it before they use
// it. The statements are declared after the connection, so they are destroyed before it.
class StoreFile::Impl {
 public:
  std::unique_ptr<Connection> db;
  std::string error;
  std::unique_ptr<Statement> message, relay_row, attempt, report;  // prepared at first use

  // One string may hold several statements separated by semicolons; Drop and Empty rely on that.
  bool Run(const std::string& sql) { return db && db->Exec(sql.c_str()); }
  // `sql`'s rows, each handed to `row`; false on a failure.
  template <typename Row>
  bool Each(const std::string& sql, Row row) {
    // `row` is not called here, so a caller keeps the value it started with: -1 in Rows, 0 in
    // KeySequence.
    if (!db) return false;
    Statement s(*db, sql);
    Step step;
    while ((step = s.Next()) == Step::kRow) row(s);
    // Rows handed over before a failure stay with the caller; only this result tells a full read
    // from a broken one.
    return step == Step::kDone;
  }
  // The caller has checked `db`. `t` counts only when the slot is still empty, so one slot must
  // always be used with the same table.
  Statement& Prepared(std::unique_ptr<Statement>& s, const gw::sqlite::Table& t) {
    if (!s) s = std::make_unique<Statement>(*db, t.Insert());
    return *s;
  }
};

StoreFile::StoreFile(const std::filesystem::path& file, bool read_only)
    : impl_(std::make_unique<Impl>()) {
  impl_->db = OpenFile(file, read_only ? Connection::Mode::kReadOnly : Connection::Mode::kExisting,
                       impl_->error);
}

StoreFile::~StoreFile() = default;

bool StoreFile::ok() const { return impl_->db != nullptr; }

std::string StoreFile::LastError() const {
  // A failed opening leaves no connection to ask, so its message was kept in `error`.
  return impl_->db ? impl_->db->LastError() : impl_->error;
}

bool StoreFile::Has(Table t) { return impl_->db && impl_->db->HasTable(NameOf(t)); }

std::int64_t StoreFile::Rows(Table t) {
  // Stays -1 when the count fails, as for a missing table, while an empty table gives 0.
  std::int64_t n = -1;
  impl_->Each("SELECT count(*) FROM " + NameOf(t), [&](const Statement& s) { n = s.Int(0); });
  return n;
}

std::map<std::string, std::int64_t> StoreFile::Counters() {
  std::map<std::string, std::int64_t> out;
  if (impl_->db) gw::history::ReadCounters(*impl_->db, out);
  return out;
}

// The third column is each table's own code (verdict, kind or state), put in the same field of
// HistoryRow. The queries name no order, so a caller must not count on one.
History StoreFile::ReadHistory() {
  History h;
  auto into = [](std::vector<HistoryRow>& rows) {
    return [&rows](const Statement& s) {
      rows.push_back({s.Int(0), s.Int(1), static_cast<int>(s.Int(2))});
    };
  };
  impl_->Each("SELECT reference, at_ms, verdict FROM attempts", into(h.attempts));
  impl_->Each("SELECT reference, at_ms, kind FROM reports", into(h.reports));
  impl_->Each("SELECT reference, at_ms, state FROM endings", into(h.endings));
  return h;
}

// SQLite answers a sound file with the single row "ok". Several problems are joined without a
// separator, and a check that could not run may leave the text empty.
std::string StoreFile::IntegrityCheck() {
  std::string check;
  impl_->Each("PRAGMA integrity_check", [&](const Statement& s) { check += s.Bytes(0); });
  return check;
}

std::set<std::int64_t> StoreFile::References() {
  std::set<std::int64_t> out;
  impl_->Each("SELECT reference FROM messages", [&](const Statement& s) { out.insert(s.Int(0)); });
  return out;
}

// SQLite adds the sequence row at the first insert into an AUTOINCREMENT table, so 0 also stands
// for a store that never had a message.
std::int64_t StoreFile::KeySequence() {
  std::int64_t seq = 0;
  impl_->Each("SELECT seq FROM sqlite_sequence WHERE name = 'messages'",
              [&](const Statement& s) { seq = s.Int(0); });
  return seq;
}

bool StoreFile::Drop(std::initializer_list<Table> tables) {
  std::string sql;
  // IF EXISTS makes a table that is already gone no failure.
  for (Table t : tables) sql += "DROP TABLE IF EXISTS " + NameOf(t) + ";";
  return impl_->Run(sql);
}

bool StoreFile::Empty(Table t) {
  // The creation comes first, since a delete from a missing table would fail.
  return impl_->Run(TableOf(t).Create() + "; DELETE FROM " + NameOf(t));
}

// Sorted by name, so that two lists can be compared directly. An empty list can also mean that
// there is no connection.
std::vector<std::string> StoreFile::Indexes(Table t) {
  std::vector<std::string> out;
  if (!impl_->db) return out;
  // SQLite's own indexes (a primary key's, a unique column's) are not the store's.
  Statement s(*impl_->db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                          "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name");
  s.Bind(1, NameOf(t));
  while (s.Next() == Step::kRow) out.push_back(s.Bytes(0));
  return out;
}

bool StoreFile::AddIndex(std::string_view name, Table t, std::string_view column) {
  // The quotes allow index and column names that are SQL keywords or hold unusual characters.
  return impl_->Run("CREATE INDEX \"" + std::string(name) + "\" ON " + NameOf(t) + " (\"" +
                    std::string(column) + "\")");
}

// An empty name removes all counters. The next writer's opening fills missing ones from the
// messages, but it refills the flagged count only when the accepted count is missing too. A name
// without a row still gives true.
bool StoreFile::ForgetCounters(std::string_view name) {
  if (name.empty()) return impl_->Run("DELETE FROM counters");
  if (!impl_->db) return false;
  Statement s(*impl_->db, "DELETE FROM counters WHERE name = ?");
  return s.Bind(1, name).Run();
}

// The bind numbers follow the column order of the table's insert statement; a change of the
// columns must be made here too.
bool StoreFile::AddAttempt(std::int64_t reference, std::int64_t at_ms, gw::kannel::Verdict verdict,
                           std::string_view answer) {
  if (!impl_->db) return false;
  return impl_->Prepared(impl_->attempt, table::kAttempts)
      .Bind(1, reference)
      .Bind(2, at_ms)
      .Bind(3, verdict)
      .Bind(4, answer)
      .Run();
}

bool StoreFile::SetRelayState(std::int64_t reference, gw::RelayState state, int attempts) {
  if (!impl_->db) return false;
  Statement s(*impl_->db, "UPDATE relay SET state = ?, attempts = ? WHERE reference = ?");
  // An UPDATE that matches no row succeeds in SQLite, so the count of changed rows is what reports
  // an unknown reference.
  return s.Bind(1, state).Bind(2, std::int64_t{attempts}).Bind(3, reference).Run() &&
         impl_->db->Changes() == 1;
}

// Moves the submit time back. With submit at 10000, due at 15000 and `by_ms` 3000, submit becomes
// 7000 and the span grows from 5000 to 8000; a counter of 5000 rises to 8000, and one of 9000
// stays.
bool StoreFile::MoveSubmitted(std::int64_t reference, std::int64_t by_ms) {
  if (!impl_->db) return false;
  Statement s(*impl_->db,
              "UPDATE messages SET submitted_ms = submitted_ms - ? WHERE reference = ?");
  if (!s.Bind(1, by_ms).Bind(2, reference).Run() || impl_->db->Changes() != 1) return false;
  // Its due time is that much longer after its submit: the writer's bound of
  // that time is kept as the writer keeps it.
  Statement longest(*impl_->db,
                    "UPDATE counters SET value = max(value, (SELECT due_ms - submitted_ms FROM "
                    "messages WHERE reference = ?)) WHERE name = ?");
  return longest.Bind(1, reference).Bind(2, gw::sqlite::kLongestDueCounter).Run();
}

// Between Begin and Commit, the rows added go in as one transaction; otherwise each is committed
// by itself.
bool StoreFile::Begin() { return impl_->db && impl_->db->Begin(); }
bool StoreFile::Commit() { return impl_->db && impl_->db->Commit(); }

// Binds the row as SqliteStore::Insert does but counts no totals, so the stored counters do not
// follow messages added this way.
bool StoreFile::AddMessage(const gw::Message& m) {
  if (!impl_->db) return false;
  return gw::sqlite::BindMessage(impl_->Prepared(impl_->message, table::kMessages), m).Run();
}

bool StoreFile::AddRelayRow(const gw::RelayRow& row) {
  if (!impl_->db) return false;
  return gw::sqlite::BindRelayRow(impl_->Prepared(impl_->relay_row, table::kRelay), row).Run();
}

bool StoreFile::AddReport(std::int64_t reference, std::int64_t at_ms, int kind,
                          std::int64_t time_ms) {
  if (!impl_->db) return false;
  // `kind` is widened to 64 bits for the integer bind.
  return impl_->Prepared(impl_->report, table::kReports)
      .Bind(1, reference)
      .Bind(2, at_ms)
      .Bind(3, std::int64_t{kind})
      .Bind(4, time_ms)
      .Run();
}

class HeldLock::Impl {
 public:
  std::unique_ptr<Connection> db;
};

// The lock is an open transaction on a connection of its own, never committed; `held_` tells
// whether it was obtained.
HeldLock::HeldLock(const std::filesystem::path& file, Kind kind) : impl_(std::make_unique<Impl>()) {
  std::string error;
  impl_->db = OpenFile(file, Connection::Mode::kExisting, error);
  // An exclusive hold keeps the file's lock until the connection closes.
  if (!impl_->db) return;
  switch (kind) {
    case Kind::kWrite: held_ = impl_->db->Begin(); break;
    case Kind::kExclusive:
      // In WAL mode BEGIN EXCLUSIVE alone still lets readers in; the exclusive locking mode, set
      // before it, keeps them out as well.
      held_ = impl_->db->Exec("PRAGMA locking_mode=EXCLUSIVE") &&
              impl_->db->Exec("BEGIN EXCLUSIVE");
      break;
    case Kind::kSnapshot:
      // A read transaction takes its snapshot at its first read.
      held_ = impl_->db->BeginRead() && impl_->db->Exec("SELECT count(*) FROM messages");
      break;
  }
}

HeldLock::~HeldLock() { Release(); }

// The rollback needs the connection, so it comes before the reset, whose closing also ends an
// exclusive hold. A second call does nothing, which lets the destructor follow an explicit
// release.
void HeldLock::Release() {
  if (held_) impl_->db->Rollback();
  impl_->db.reset();
  held_ = false;
}

// Counts the bytes of the log's present run, since the file's size also covers filled or left-over
// space. With 4096-byte pages a frame takes 4120 bytes, so three current frames give 32 + 3 * 4120
// = 12392. A missing file or a short header gives 0, a header without current frames 32.
std::uintmax_t LogInUse(const std::filesystem::path& log) {
  // SQLite's log format: a 32-byte header (magic, version, page size,
  // checkpoint, two salts, checksum), then frames of a 24-byte header (page,
  // size, the two salts, checksum) and a page. A frame of the log's present
  // run carries its salts; zeros and older runs do not.
  constexpr std::size_t kHeader = 32, kFrameHeader = 24, kSalts = 16, kFrameSalts = 8;
  std::ifstream in(log, std::ios::binary);
  unsigned char header[kHeader];
  if (!in.read(reinterpret_cast<char*>(header), kHeader)) return 0;
  // The log's numbers are big-endian: the bytes 00 00 10 00 give 4096.
  auto word = [](const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  // The lowest bit is masked because the format has two magics, which differ in the byte order of
  // the checksums.
  if ((word(header) & ~1u) != 0x377f0682u) return 0;  // not a log's magic
  // The page size is at offset 8 of the header. Whole frames are read, so a cut-off last one fails
  // the read and is not counted.
  std::vector<unsigned char> frame(kFrameHeader + word(header + 8));
  std::uintmax_t end = kHeader;
  while (
      in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size())) &&
      std::equal(header + kSalts, header + kSalts + 8, frame.begin() + kFrameSalts)) {
    end += frame.size();
  }
  return end;
}

// Gives a valid SQLite file whose one new table is none of the store's.
bool MakeForeignFile(const std::filesystem::path& file) {
  std::string error;
  auto db = Connection::Open(file, Connection::Mode::kCreate, error);
  return db && db->Exec("CREATE TABLE t (x)");
}

std::string TableColumns(const std::filesystem::path& file, std::string_view table) {
  std::string error, columns;
  auto db = Connection::Open(file, Connection::Mode::kReadOnly, error);
  if (!db) return {};
  Statement s(*db, "SELECT name, type FROM pragma_table_info(?)");
  if (!s.ok()) return {};
  s.Bind(1, table);
  while (s.Next() == Step::kRow) columns += s.Bytes(0) + " " + s.Bytes(1) + ",";
  // Each column ends with a comma, as in "a INTEGER,b TEXT,". A table that does not exist has no
  // rows here and gives an empty text.
  return columns;
}

// Values are bound as text, and SQLite's column affinity may convert them: "12" becomes a number
// in an INTEGER column.
bool AddTextRow(const std::filesystem::path& file, std::string_view table,
                const std::vector<std::pair<std::string, std::string>>& values) {
  std::string error, names, marks;
  auto db = Connection::Open(file, Connection::Mode::kExisting, error);
  if (!db) return false;
  for (const auto& [name, value] : values) {
    names += (names.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  // For the columns a and b this reads "(a, b) VALUES (?, ?)", so the binds below must go through
  // `values` in the same order.
  Statement s(*db, "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")");
  int i = 0;
  for (const auto& value : values) s.Bind(++i, std::string_view(value.second));
  return s.ok() && s.Run();
}

// -1 stands for any failure, whether of the opening or of the count.
std::int64_t CountRows(const std::filesystem::path& file, std::string_view table) {
  std::string error;
  auto db = Connection::Open(file, Connection::Mode::kReadOnly, error);
  if (!db) return -1;
  Statement s(*db, "SELECT count(*) FROM " + std::string(table));
  return s.ok() && s.Next() == Step::kRow ? s.Int(0) : -1;
}

}  // namespace store_test
