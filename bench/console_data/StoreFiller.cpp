#include "StoreFiller.h"

#include <sstream>

#include "store/RelayStore.h"
#include "store/StoreEngine.h"
#include "store/StoreTestSeams.h"

namespace bench {
namespace {

constexpr int kOtherNumbers = 100000;
constexpr int kQueuedNewest = 20;             // the newest messages still wait for Kannel
constexpr std::int64_t kToKannelMs = 800;
constexpr std::int64_t kToReportMs = 6000;

// Raw rows of the messages, the relay table and their history into `db`
// (either engine's seam), inside its transaction.
template <typename Db>
bool AddRows(Db& db, int size, std::int64_t now_ms, std::int64_t spacing_ms, bool reported) {
  const std::string token(2 * gw::kannel::kTokenBytes, 'a');
  const std::string accepted = "202 0: Accepted for delivery";
  bool ok = true;
  for (int i = 1; ok && i <= size; ++i) {
    gw::Message m;
    m.reference = i;
    m.account = "office";
    m.number = i % kFrequentEvery == 0 ? kFrequentNumber
                                       : "09" + std::to_string(20000000 + i % kOtherNumbers);
    m.text = "benchmark message";
    m.submitted_ms = now_ms - static_cast<std::int64_t>(size - i) * spacing_ms;
    m.due_ms = m.submitted_ms + 5000;
    gw::RelayRow row{i, token, gw::RelayState::kQueued, 0, m.submitted_ms, "", 0, 0};
    ok = db.AddMessage(m);
    if (!ok) break;
    if (size - i < kQueuedNewest) {
      ok = db.AddRelayRow(row);
      continue;
    }
    const std::int64_t handed = m.submitted_ms + kToKannelMs;
    const std::int64_t report_ms = m.submitted_ms + kToReportMs;
    row.state = gw::RelayState::kAccepted;
    row.attempts = 1;
    row.answer = accepted;
    row.report = reported ? gw::kannel::report::kDelivered : 0;
    row.report_ms = reported ? report_ms : 0;
    ok = db.AddRelayRow(row) &&
         db.AddAttempt(i, handed, gw::kannel::Verdict::kAccepted, accepted) &&
         (!reported || db.AddReport(i, report_ms, gw::kannel::report::kDelivered, report_ms));
  }
  return ok;
}

}  // namespace

// The rows in one transaction; the counters are then filled by the
// gateway's own code.
bool FillStore(const std::filesystem::path& file, int size, std::int64_t now_ms, std::string& error,
               std::int64_t spacing_ms, bool reported) {
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
  const auto engine = gw::SqliteStoreEngine(file);
  // Made as the gateway makes it: the tables, the relay's among them.
  auto store = engine->OpenWriter(gw::Sync::kOff, error);
  auto relay = store ? store->RelayTable(error) : nullptr;
  if (!relay) return false;
  relay.reset();
  store.reset();
  store_test::StoreFile db(file);
  // As a store made before the counters and the minutes: the gateway fills
  // them at its next start.
  using store_test::Table;
  const bool ok = db.Begin() && AddRows(db, size, now_ms, spacing_ms, reported) &&
                  db.ForgetCounters() && db.Drop({Table::kMinutes}) && db.Commit();
  if (!ok) {
    error = db.LastError();
    return false;
  }
  store = engine->OpenWriter(gw::Sync::kOff, error);
  relay = store ? store->RelayTable(error) : nullptr;
  return relay != nullptr;
}

// The rows in one transaction, with the totals a gateway would have kept,
// and the statistics the server keeps of a store that grew so.
bool FillPgStore(const std::string& uri, int size, std::int64_t now_ms, std::string& error,
                 std::int64_t spacing_ms, bool reported) {
  const auto engine = gw::PostgresStoreEngine(uri, error);
  // Made as the gateway makes it.
  auto store = engine ? engine->OpenWriter(gw::Sync::kOff, error) : nullptr;
  if (!store) return false;
  store.reset();
  store_test::PgStoreDatabase db(uri);
  const bool ok = db.Begin() && AddRows(db, size, now_ms, spacing_ms, reported) &&
                  db.FillTotals() && db.Commit() && db.Analyze();
  if (!ok) error = db.LastError();
  return ok;
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) sizes.push_back(std::stoi(item));
  return sizes;
}

}  // namespace bench
