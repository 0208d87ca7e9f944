#include "StoreFiller.h"

#include <sstream>

#include "relay/Kannel.h"
#include "relay/RelayStore.h"
#include "store/Store.h"

namespace bench {
namespace {

constexpr int kOtherNumbers = 100000;
constexpr int kQueuedNewest = 20;             // the newest messages still wait for Kannel
constexpr std::int64_t kToKannelMs = 800;
constexpr std::int64_t kToReportMs = 6000;

}  // namespace

// Raw rows of the messages, the relay table and their history, in one
// transaction; the counters are then filled by the gateway's own code.
bool FillStore(const std::filesystem::path& file, int size, std::int64_t now_ms, std::string& error,
               std::int64_t spacing_ms, bool reported) {
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
  auto store = gw::Store::Open(file, gw::Sync::kOff, gw::Store::Mode::kCreate, error);
  if (!store) return false;
  auto relay = gw::RelayStore::Borrow(store->Handle(), error);
  if (!relay) return false;
  auto& db = store->Handle();
  gw::sqlite::Statement message(db, "INSERT INTO messages (reference, account, number, text, "
                                    "option, extra, submitted_ms, due_ms, undeliverable) "
                                    "VALUES (?, ?, ?, ?, 0, '', ?, ?, 0)");
  gw::sqlite::Statement row(db, "INSERT INTO relay (reference, token, state, attempts, next_ms, "
                                "answer, report, report_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  gw::sqlite::Statement attempt(db, "INSERT INTO attempts (reference, at_ms, verdict, answer) "
                                    "VALUES (?, ?, ?, ?)");
  gw::sqlite::Statement report(db, "INSERT INTO reports (reference, at_ms, kind, time_ms) "
                                   "VALUES (?, ?, ?, ?)");
  if (!message.ok() || !row.ok() || !attempt.ok() || !report.ok() || !db.Begin()) {
    error = db.LastError();
    return false;
  }
  const std::string token(2 * gw::kannel::kTokenBytes, 'a');
  const std::string accepted = "202 0: Accepted for delivery";
  bool ok = true;
  for (int i = 1; ok && i <= size; ++i) {
    const std::int64_t submitted = now_ms - static_cast<std::int64_t>(size - i) * spacing_ms;
    std::string number = i % kFrequentEvery == 0 ? kFrequentNumber
                                                 : "09" + std::to_string(20000000 + i % kOtherNumbers);
    ok = message.Bind(1, std::int64_t{i}).BindBlob(2, "office").Bind(3, number)
             .BindBlob(4, "benchmark message").Bind(5, submitted).Bind(6, submitted + 5000).Run();
    if (!ok) break;
    if (size - i < kQueuedNewest) {
      ok = row.Bind(1, std::int64_t{i}).Bind(2, token).Bind(3, gw::RelayState::kQueued)
               .Bind(4, std::int64_t{0}).Bind(5, submitted).Bind(6, std::string_view(""))
               .Bind(7, std::int64_t{0}).Bind(8, std::int64_t{0}).Run();
      continue;
    }
    const std::int64_t handed = submitted + kToKannelMs;
    const std::int64_t report_ms = reported ? submitted + kToReportMs : 0;
    const std::int64_t kind = reported ? gw::kannel::report::kDelivered : 0;
    ok = row.Bind(1, std::int64_t{i}).Bind(2, token).Bind(3, gw::RelayState::kAccepted)
             .Bind(4, std::int64_t{1}).Bind(5, submitted).Bind(6, accepted)
             .Bind(7, kind).Bind(8, report_ms).Run() &&
         attempt.Bind(1, std::int64_t{i}).Bind(2, handed).Bind(3, gw::kannel::Verdict::kAccepted)
             .Bind(4, accepted).Run() &&
         (!reported || report.Bind(1, std::int64_t{i}).Bind(2, report_ms)
                           .Bind(3, kind).Bind(4, report_ms).Run());
  }
  // As a store made before the counters and the minutes: the gateway fills
  // them at its next start.
  ok = ok && db.Exec("DELETE FROM counters") && db.Exec("DROP TABLE IF EXISTS minutes") && db.Commit();
  if (!ok) {
    error = db.LastError();
    return false;
  }
  relay.reset();
  store.reset();
  store = gw::Store::Open(file, gw::Sync::kOff, gw::Store::Mode::kCreate, error);
  relay = store ? gw::RelayStore::Borrow(store->Handle(), error) : nullptr;
  return relay != nullptr;
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) sizes.push_back(std::stoi(item));
  return sizes;
}

}  // namespace bench
