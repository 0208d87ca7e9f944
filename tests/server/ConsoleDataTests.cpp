// The console's data side over a real store, on both engines (an SQLite
// file, a PostgreSQL database of the tests' own cluster) as one table of
// cases: the history and running totals written with each change, their
// filling for an SQLite store made before them, the search and its paging,
// a message's story, the dashboard's figures and the operator's retry and
// cancel with their audit rows.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "GatewayProcess.h"
#include "StoreEngines.h"
#include "common/Cp950.h"
#include "common/Protocol.h"
#include "common/Utf8.h"
#include "relay/Kannel.h"
#include "relay/RelaySettings.h"
#include "store/ConsoleData.h"
#include "store/History.h"
#include "store/Messages.h"
#include "store/RelayStore.h"
#include "store/StoreEngine.h"
#include "store/StoreTestSeams.h"

// The cases below name only the fields they set (designated initializers);
// GCC 12's -Wextra would warn about every field left to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace gw::console {
// Printed by gtest in failures.
void PrintTo(const StateCounts& c, std::ostream* os) {
  *os << "{in transit " << c.in_transit << ", delivered " << c.delivered << ", undeliverable "
      << c.undeliverable << "}";
}
bool operator==(const StateCounts& a, const StateCounts& b) {
  return a.in_transit == b.in_transit && a.delivered == b.delivered &&
         a.undeliverable == b.undeliverable;
}
void PrintTo(const MinuteCounts& m, std::ostream* os) {
  *os << "{minute " << m.minute_ms << ": accepted " << m.accepted << ", handed " << m.handed
      << ", delivered " << m.delivered << ", failed " << m.failed << "}";
}
bool operator==(const MinuteCounts& a, const MinuteCounts& b) {
  return a.minute_ms == b.minute_ms && a.accepted == b.accepted && a.handed == b.handed &&
         a.delivered == b.delivered && a.failed == b.failed;
}
}  // namespace gw::console

namespace srvtest {
// Printed by gtest in the names of failed cases.
void PrintTo(Engine e, std::ostream* os) { *os << EngineName(e); }
}  // namespace srvtest

namespace {

using namespace gw;
using console::ActionResult;
using srvtest::Engine;
using store_test::Table;
using kannel::Verdict;
namespace report = kannel::report;

std::string Big5(const std::string& utf8) { return cp950::FromUtf8(utf8).value(); }

constexpr std::int64_t kMinute = 60000;
// A time in the middle of a minute, the messages' acceptance before it.
constexpr std::int64_t kNow = 1766000000000 + 30000;
constexpr std::int64_t kDueAfterMs = 5000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// The starts of "today" the dashboard's day counts are checked from: every
// message, a whole minute before all of today's messages (yesterday's left
// out), and two in the middle of a minute (part of a minute counted).
constexpr std::int64_t kDayStarts[] = {0, kNow / kMinute * kMinute - 30 * kMinute,
                                       kNow - kMinute - 500, kNow - 1000};

struct Sent {
  std::string number = "0912345678";
  std::string account = "alice";  // UTF-8
  std::string text = "hi";        // UTF-8
  std::int64_t submitted_ms = kNow - kMinute;
  bool relay = true;
  bool undeliverable = false;
  std::int64_t due_after_ms = kDueAfterMs;  // outside the relay mode: delivered then
};

// A store in relay mode (or not) on the engine `engine_`: the writer's
// connection with its relay table, the relay's own connection, and the
// console's. Its helpers are public: the tables of cases below use them.
class ConsoleDataFixture : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // The store of the test, the same one each time (an SQLite file, or a
  // database of its own in the tests' cluster).
  const StoreEngine& Engine() {
    if (!engine_store_) {
      std::string error;
      if (engine_ == srvtest::Engine::kSqlite) {
        engine_store_ = SqliteStoreEngine(File());
      } else {
        PgCluster& cluster = PgCluster::Shared();
        const std::string db = cluster.ok() ? cluster.FreshDatabase() : std::string();
        EXPECT_FALSE(db.empty()) << cluster.error();
        uri_ = cluster.Uri(db);
        engine_store_ = PostgresStoreEngine(uri_, error);
      }
      EXPECT_TRUE(engine_store_) << error;
    }
    return *engine_store_;
  }

  void Open(bool relay = true) {
    std::string error;
    const StoreEngine& engine = Engine();
    store_ = engine.OpenWriter(sync_, error);
    ASSERT_TRUE(store_) << error;
    if (relay) {
      loop_ = store_->RelayTable(error);
      relay_ = engine.OpenRelay(error);
      ASSERT_TRUE(loop_ && relay_) << error;
    }
    data_ = engine.OpenConsole(1000, gw::kDefaultReportTimeoutMs, error);
    ASSERT_TRUE(data_) << error;
  }

  std::filesystem::path File() const { return dir_.path() / "messages.db"; }

  // `read` on the test's own connection to the store, through its engine's
  // seam (store_test::StoreFile or PgStoreDatabase: the same reads).
  template <typename Read>
  auto Seam(Read read) {
    if (engine_ == srvtest::Engine::kSqlite) {
      store_test::StoreFile file(File());
      return read(file);
    }
    store_test::PgStoreDatabase db(uri_);
    return read(db);
  }

  std::int64_t Accept(const Sent& s = {}) {
    Message m;
    m.reference = ++last_reference_;
    m.account = Big5(s.account);
    m.number = s.number;
    m.text = Big5(s.text);
    m.submitted_ms = s.submitted_ms;
    m.due_ms = s.submitted_ms + s.due_after_ms;
    m.undeliverable = s.undeliverable;
    EXPECT_TRUE(store_->Begin());
    EXPECT_TRUE(store_->Insert(m));
    if (s.relay) {
      EXPECT_TRUE(loop_->Enqueue(m.reference, s.submitted_ms));
    }
    EXPECT_TRUE(store_->Commit());
    return m.reference;
  }

  // Marks every due message as sending; their references.
  std::vector<std::int64_t> Mark(std::int64_t now = kNow) {
    std::vector<DueMessage> due;
    EXPECT_TRUE(relay_->Turn({}, now, 100, due));
    std::vector<std::int64_t> refs;
    for (const auto& d : due) refs.push_back(d.row.reference);
    return refs;
  }

  void Finish(std::int64_t ref, Verdict v, const std::string& answer, std::int64_t now = kNow) {
    std::vector<DueMessage> none;
    EXPECT_TRUE(relay_->Turn({{ref, v, answer, now + kannel::kFirstRetryMs}}, now, 0, none));
  }

  void Attempt(std::int64_t ref, Verdict v, const std::string& answer, std::int64_t now = kNow) {
    std::vector<std::int64_t> marked = Mark(now);
    EXPECT_NE(std::find(marked.begin(), marked.end(), ref), marked.end()) << ref;
    Finish(ref, v, answer, now);
  }

  ReportOutcome Report(std::int64_t ref, int kind, std::int64_t time_ms, std::int64_t now = kNow) {
    RelayRow row;
    EXPECT_EQ(relay_->Lookup(ref, row), RelayStore::Found::kYes);
    return relay_->ApplyReport(kannel::Report{ref, row.token_hex, kind, time_ms / 1000}, now);
  }

  RelayRow Row(std::int64_t ref) {
    RelayRow row;
    EXPECT_EQ(relay_->Lookup(ref, row), RelayStore::Found::kYes);
    return row;
  }

  std::map<std::string, std::int64_t> Counters() {
    return Seam([](auto& store) {
      auto c = store.Counters();
      EXPECT_FALSE(c.empty()) << store.LastError();
      return c;
    });
  }

  std::int64_t Rows(Table table) {
    return Seam([&](auto& store) { return store.Rows(table); });
  }
  bool Has(Table table) {
    return Seam([&](auto& store) { return store.Has(table); });
  }

  // What a query shows for every message, read one by one: what the
  // running totals must agree with.
  struct Scan {
    console::StateCounts states;
    std::int64_t queue = 0, untried = 0;
  };
  Scan Scanned(std::int64_t now, std::int64_t since = 0) {
    Scan out;
    EXPECT_TRUE(store_->ForEach([&](const Message& m) {
      if (m.submitted_ms < since) return;
      State state = StateAt(m, now);
      RelayRow row;
      const auto found = relay_ ? relay_->Lookup(m.reference, row) : RelayStore::Found::kNo;
      EXPECT_NE(found, RelayStore::Found::kError) << relay_->LastError();
      if (found == RelayStore::Found::kYes) {
        state = RelayQueryState(row);
        out.queue += row.state == RelayState::kQueued || row.state == RelayState::kSending;
        out.untried += row.state == RelayState::kQueued && row.attempts == 0;
      }
      (state == State::kInTransit   ? out.states.in_transit
       : state == State::kDelivered ? out.states.delivered
                                    : out.states.undeliverable)++;
    }));
    return out;
  }

  // The chart's hour as the history rows say, counted one by one: messages
  // accepted; attempts Kannel accepted (handed); reports 1 (delivered);
  // attempts refused, endings, reports 2 and 16 (failed).
  std::vector<console::MinuteCounts> ScannedChart(std::int64_t now) {
    const std::int64_t first = now / kMinute * kMinute - 59 * kMinute;
    std::vector<console::MinuteCounts> out(60);
    for (int i = 0; i < 60; ++i) out[i].minute_ms = first + i * kMinute;
    const bool relay = Has(Table::kRelay);
    auto add = [&](std::int64_t at, std::int64_t console::MinuteCounts::*field) {
      if (at >= first && at < first + 60 * kMinute) ++(out[(at - first) / kMinute].*field);
    };
    EXPECT_TRUE(store_->ForEach(
        [&](const Message& m) { add(m.submitted_ms, &console::MinuteCounts::accepted); }));
    if (!relay) return out;
    const store_test::History history = Seam([](auto& store) { return store.ReadHistory(); });
    for (const auto& a : history.attempts) {
      if (a.number == static_cast<int>(Verdict::kAccepted)) add(a.at_ms, &console::MinuteCounts::handed);
      if (a.number == static_cast<int>(Verdict::kRefused)) add(a.at_ms, &console::MinuteCounts::failed);
    }
    for (const auto& e : history.endings) add(e.at_ms, &console::MinuteCounts::failed);
    for (const auto& r : history.reports) {
      if (r.number == report::kDelivered) add(r.at_ms, &console::MinuteCounts::delivered);
      if (r.number == report::kUndeliverable || r.number == report::kSmscRejected) {
        add(r.at_ms, &console::MinuteCounts::failed);
      }
    }
    return out;
  }

  // The metrics and the dashboard agree with a scan of every message: the
  // counts in all, those since each of kDayStarts, the queue and the chart.
  void ExpectCountsAsScanned(std::int64_t now, const std::string& step) {
    SCOPED_TRACE(step);
    Scan scan = Scanned(now);
    console::Metrics metrics;
    ASSERT_TRUE(data_->ReadMetrics(now, metrics)) << data_->LastError();
    EXPECT_EQ(metrics.by_state, scan.states);
    EXPECT_EQ(metrics.relay_queue, scan.queue);
    console::Dashboard d;
    for (std::int64_t since : kDayStarts) {
      ASSERT_TRUE(data_->ReadDashboard(now, since, d)) << data_->LastError();
      EXPECT_EQ(d.today, Scanned(now, since).states) << "since " << since;
    }
    EXPECT_EQ(d.all, scan.states);
    EXPECT_EQ(d.queue_waiting, scan.untried);
    EXPECT_EQ(d.queue_waiting + d.queue_retrying, scan.queue);
    const auto chart = ScannedChart(now);
    ASSERT_EQ(d.minutes.size(), chart.size());
    for (std::size_t i = 0; i < chart.size(); ++i) EXPECT_EQ(d.minutes[i], chart[i]) << i;
  }

  srvtest::Engine engine_ = srvtest::Engine::kSqlite;
  Sync sync_ = Sync::kOff;
  std::shared_ptr<const StoreEngine> engine_store_;
  std::string uri_;  // a PostgreSQL store's
  srvtest::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RelayStore> loop_, relay_;
  std::unique_ptr<console::ConsoleData> data_;
  std::int64_t last_reference_ = 0;
  std::string why_;
};

// The cases that run on both engines.
class ConsoleDataTest : public ConsoleDataFixture, public ::testing::WithParamInterface<Engine> {
 public:
  void SetUp() override {
    engine_ = GetParam();
    ConsoleDataFixture::SetUp();
  }
};

const Engine kEngines[] = {Engine::kSqlite, Engine::kPostgres};
std::string EngineCase(const ::testing::TestParamInfo<Engine>& info) {
  return srvtest::EngineName(info.param);
}

// A PostgreSQL store is made with its history and running totals: only an
// SQLite store can be older than them.
class OlderSqliteStoreTest : public ConsoleDataFixture {};

TEST_P(ConsoleDataTest, AttemptsAndReportsLeaveHistoryRowsAndCounts) {
  Open();
  std::int64_t ok = Accept(), busy = Accept(), refused = Accept();
  EXPECT_EQ(Mark().size(), 3u);
  Finish(ok, Verdict::kAccepted, "202 0: Accepted for delivery");
  Finish(busy, Verdict::kRetry, "503 Temporal failure");
  Finish(refused, Verdict::kRefused, "400 bad number");
  EXPECT_EQ(Rows(Table::kAttempts), 3);

  const std::int64_t submitted = kNow - kMinute;
  EXPECT_EQ(Report(ok, report::kSmscAccepted, submitted + 2000), ReportOutcome::kStored);
  EXPECT_EQ(Report(ok, report::kDelivered, submitted + 10000), ReportOutcome::kStored);
  // Not stored, so not history: after a final report, and for a refused message.
  EXPECT_EQ(Report(ok, report::kDelivered, submitted + 20000), ReportOutcome::kUnchanged);
  EXPECT_EQ(Report(refused, report::kDelivered, submitted), ReportOutcome::kUnchanged);
  EXPECT_EQ(relay_->ApplyReport(kannel::Report{99, std::string(32, 'a'), 1, 1}, kNow),
            ReportOutcome::kUnknown);
  EXPECT_EQ(Rows(Table::kReports), 2);

  auto c = Counters();
  EXPECT_EQ(c[history::counter::kAccepted], 3);
  EXPECT_EQ(c[history::AttemptCounter(0)], 1);
  EXPECT_EQ(c[history::AttemptCounter(1)], 1);
  EXPECT_EQ(c[history::AttemptCounter(2)], 1);

  console::Metrics m;
  ASSERT_TRUE(data_->ReadMetrics(kNow, m)) << data_->LastError();
  EXPECT_EQ(m.accepted_total, 3);
  EXPECT_EQ(m.attempts_accepted, 1);
  EXPECT_EQ(m.attempts_retry, 1);
  EXPECT_EQ(m.attempts_refused, 1);
  EXPECT_EQ(m.reports_delivered, 1);
  EXPECT_EQ(m.reports_smsc_accepted, 1);
  EXPECT_EQ(m.reports_undeliverable + m.reports_buffered + m.reports_smsc_rejected, 0);
  EXPECT_EQ(m.by_state, (console::StateCounts{1, 1, 1}));
  EXPECT_EQ(m.relay_queue, 1);
  EXPECT_EQ(m.oldest_queued_age_ms, kMinute);
  // 10 s from submit to the final report: in every bucket from 15 s on.
  EXPECT_EQ(m.bucket_counts, (std::vector<std::int64_t>{0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(m.delivery_count, 1);
  EXPECT_EQ(m.delivery_sum_ms, 10000);
}

// Every way a message moves, one step after another, mixed with messages
// accepted outside the relay mode: after each step the totals agree with a
// scan of every message.
TEST_P(ConsoleDataTest, RunningTotalsAgreeWithAScanAfterEveryChange) {
  Open();
  relay_->SetValidity(10 * kMinute);
  std::int64_t a = 0, b = 0, c = 0, d = 0, old = 0, y1 = 0, y2 = 0;
  std::string why;
  const std::function<void()> steps[] = {
      [&] { a = Accept(); b = Accept(); c = Accept({.undeliverable = true}); },
      // Submitted yesterday, their states change today.
      [&] { y1 = Accept({.submitted_ms = kNow - kDay}); y2 = Accept({.submitted_ms = kNow - kDay}); },
      [&] { Accept({.submitted_ms = kNow - kDay, .relay = false, .undeliverable = true}); },
      [&] { EXPECT_EQ(Report(y1, report::kDelivered, kNow), ReportOutcome::kStored); },
      [&] { EXPECT_EQ(data_->Cancel(y2, "op", "", kNow, why), ActionResult::kDone); },
      [&] { Accept({.submitted_ms = kNow - 1000, .relay = false}); },        // in transit
      [&] { Accept({.submitted_ms = kNow - kMinute, .relay = false}); },      // delivered
      [&] { Accept({.relay = false, .undeliverable = true}); },               // undeliverable
      [&] { Accept({.submitted_ms = kNow, .relay = false, .undeliverable = true}); },  // in transit
      [&] { EXPECT_EQ(Mark().size(), 3u); },  // y1 expires instead (delivered, then undeliverable)
      [&] { EXPECT_EQ(Row(y1).state, RelayState::kExpired); },
      [&] { Finish(a, Verdict::kAccepted, "202"); },
      [&] { Finish(b, Verdict::kRetry, "503"); },
      // A report for a message still under way: Kannel had it.
      [&] { EXPECT_EQ(Report(c, report::kDelivered, kNow), ReportOutcome::kStored); },
      [&] { EXPECT_EQ(relay_->RequeueUnfinished(), 0); },  // c proven accepted
      [&] { EXPECT_EQ(Report(a, report::kUndeliverable, kNow), ReportOutcome::kStored); },
      [&] { d = Accept(); },
      [&] { EXPECT_EQ(data_->Cancel(d, "op", "wrong number", kNow, why), ActionResult::kDone); },
      [&] { EXPECT_EQ(data_->Retry(b, "op", kNow, why), ActionResult::kDone) << why; },
      [&] { EXPECT_EQ(Mark().size(), 1u); },
      [&] { EXPECT_EQ(relay_->RequeueUnfinished(), 1); },  // b again
      [&] { old = Accept({.submitted_ms = kNow - 20 * kMinute}); },
      [&] { EXPECT_EQ(Mark(), std::vector<std::int64_t>{b}); },  // old expires instead
      [&] { EXPECT_EQ(Row(old).state, RelayState::kExpired); },
      [&] { EXPECT_EQ(Report(b, report::kBuffered, kNow), ReportOutcome::kStored); },
      [&] { Finish(b, Verdict::kRetry, "503"); },
      [&] { EXPECT_EQ(Mark(kNow + kMinute).size(), 1u); },
      [&] { Finish(b, Verdict::kRefused, "400"); },
  };
  int n = 0;
  for (const auto& step : steps) {
    step();
    ExpectCountsAsScanned(kNow, "after step " + std::to_string(++n));
  }
  ExpectCountsAsScanned(kNow + kMinute, "a minute later");
}

TEST_P(ConsoleDataTest, TimeBasedStatesOutsideTheRelayMode) {
  Open(false);
  for (auto [age, undeliverable] : {std::pair{kMinute, false}, {kMinute, true}, {1000, false},
                                    {1000, true}, {0, false}}) {
    Accept({.submitted_ms = kNow - age, .relay = false, .undeliverable = undeliverable});
  }
  console::Metrics m;
  ASSERT_TRUE(data_->ReadMetrics(kNow, m)) << data_->LastError();
  EXPECT_EQ(m.by_state, (console::StateCounts{3, 1, 1}));
  EXPECT_EQ(m.relay_queue, 0);
  ExpectCountsAsScanned(kNow, "now");
  ExpectCountsAsScanned(kNow + kMinute, "a minute later");
  console::Dashboard d;
  ASSERT_TRUE(data_->ReadDashboard(kNow, 0, d));
  EXPECT_FALSE(d.relay);
  // The console made no relay table (a PostgreSQL store has one always: no row).
  EXPECT_FALSE(Has(Table::kRelay) && Rows(Table::kRelay) != 0);
}

// A store made before the history: its counters are filled once, from what
// it holds, when the gateway opens it.
TEST_F(OlderSqliteStoreTest, CountersAreFilledForAStoreMadeBeforeThem) {
  Open();
  std::int64_t delivered = Accept(), refused = Accept(), waiting = Accept({.undeliverable = true});
  Accept({.relay = false, .undeliverable = true});
  Accept({.submitted_ms = kNow, .relay = false});
  Mark();
  Finish(delivered, Verdict::kAccepted, "202");
  Finish(refused, Verdict::kRefused, "400");
  Finish(waiting, Verdict::kRetry, "503");
  EXPECT_EQ(Report(delivered, report::kDelivered, kNow - kMinute + 3000), ReportOutcome::kStored);
  const auto expected = Counters();

  data_.reset();
  relay_.reset();
  loop_.reset();
  ASSERT_TRUE(store_test::StoreFile(File()).Drop({Table::kCounters, Table::kAttempts,
                                                   Table::kReports, Table::kEndings, Table::kAudit,
                                                   Table::kMinutes}));
  store_.reset();
  Open();
  auto filled = Counters();
  for (const char* name : {history::counter::kAccepted, history::counter::kFlagged,
                           history::counter::kRelayed, history::counter::kRelayedFlagged,
                           history::counter::kRelayDelivered, history::counter::kRelayUndeliverable,
                           history::counter::kRelayQueue, history::counter::kRelayUntried,
                           history::counter::kDeliveryCount, history::counter::kDeliverySumMs}) {
    EXPECT_EQ(filled[name], expected.at(name)) << name;
  }
  // Only the attempts' count was kept: the last one of each message as its
  // state says, the ones before it retried.
  EXPECT_EQ(filled[history::AttemptCounter(0)], 1);
  EXPECT_EQ(filled[history::AttemptCounter(2)], 1);
  EXPECT_EQ(filled[history::AttemptCounter(1)], 1);
  EXPECT_EQ(filled[history::ReportCounter(report::kDelivered)], 1);
  ExpectCountsAsScanned(kNow, "filled");
  // Opened again: filled once only.
  Accept();
  data_.reset();
  relay_.reset();
  loop_.reset();
  store_.reset();
  Open();
  EXPECT_EQ(Counters()[history::counter::kAccepted], 6);
  ExpectCountsAsScanned(kNow, "reopened");
}

// A store made before the per-minute totals (its history and counters kept):
// the minutes are filled once from the messages, the history rows and the
// relay table when the gateway opens it, and kept up from then on.
TEST_F(OlderSqliteStoreTest, MinutesAreFilledOnceForAStoreMadeBeforeThem) {
  Open();
  relay_->SetValidity(10 * kMinute);
  std::int64_t delivered = Accept(), refused = Accept(), cancelled = Accept();
  std::int64_t yesterday = Accept({.submitted_ms = kNow - kDay}), waiting = 0;
  Accept({.submitted_ms = kNow - kDay + 3 * kMinute});  // expires at the next turn
  Accept({.relay = false, .undeliverable = true});
  Accept({.submitted_ms = kNow - 1000, .relay = false});
  EXPECT_EQ(Report(yesterday, report::kDelivered, kNow - kMinute), ReportOutcome::kStored);
  EXPECT_EQ(data_->Cancel(cancelled, "op", "", kNow - kMinute, why_), ActionResult::kDone);
  EXPECT_EQ(Mark(kNow - kMinute).size(), 2u);
  Finish(delivered, Verdict::kAccepted, "202", kNow - kMinute);
  Finish(refused, Verdict::kRefused, "400", kNow);
  EXPECT_EQ(Report(delivered, report::kDelivered, kNow), ReportOutcome::kStored);
  ExpectCountsAsScanned(kNow, "before");

  data_.reset();
  relay_.reset();
  loop_.reset();
  {
    store_test::StoreFile file(File());
    ASSERT_TRUE(file.Drop({Table::kMinutes}) &&
                file.ForgetCounters(history::counter::kRelayMinutesFilled))
        << file.LastError();
  }
  store_.reset();
  for (const char* step : {"filled", "reopened"}) {
    Open();
    ExpectCountsAsScanned(kNow, step);
    data_.reset();
    relay_.reset();
    loop_.reset();
    store_.reset();
  }
  Open();
  // Kept up after the fill, also for a message submitted yesterday.
  waiting = Accept({.submitted_ms = kNow - kDay + kMinute});
  EXPECT_EQ(Report(waiting, report::kUndeliverable, kNow), ReportOutcome::kStored);
  ExpectCountsAsScanned(kNow, "after the fill");
}

// The search's messages: references 1..8, newest first.
class ConsoleSearchFixture : public ConsoleDataFixture {
 protected:
  void SetUp() override {
    ConsoleDataFixture::SetUp();
    Open();
    Accept({.number = "0911111111", .account = "王小明", .submitted_ms = kNow - 8 * kMinute});  // 1
    Accept({.number = "0922222222", .submitted_ms = kNow - 7 * kMinute});                       // 2
    Accept({.number = "0911111111", .submitted_ms = kNow - 6 * kMinute});                       // 3
    Accept({.number = "0911111111", .account = "王小明", .submitted_ms = kNow - 5 * kMinute});  // 4
    Accept({.number = "0933333333", .submitted_ms = kNow - 4 * kMinute});                       // 5
    Accept({.number = "0911111111", .submitted_ms = kNow - 3 * kMinute, .relay = false});       // 6
    Accept({.number = "0922222222", .account = "王小明", .submitted_ms = kNow - 2 * kMinute});  // 7
    Accept({.number = "0911111111", .submitted_ms = kNow - kMinute});                           // 8
    Mark();
    Finish(4, Verdict::kRefused, "400");
    Finish(2, Verdict::kAccepted, "202");
    Finish(7, Verdict::kAccepted, "202");
    EXPECT_EQ(Report(7, report::kDelivered, kNow), ReportOutcome::kStored);
  }

  std::vector<std::int64_t> Refs(const console::Page& p) {
    std::vector<std::int64_t> refs;
    for (const auto& m : p.messages) refs.push_back(m.reference);
    return refs;
  }

  // Every page of `filter`, `limit` messages each, followed by its
  // next_before (at most 20 pages), their references in turn.
  std::vector<std::int64_t> PagedRefs(console::SearchFilter filter, int limit) {
    std::vector<std::int64_t> paged;
    filter.limit = limit;
    for (int pages = 0; pages < 20; ++pages) {
      console::Page page;
      EXPECT_TRUE(data_->Search(filter, kNow, page)) << data_->LastError();
      auto refs = Refs(page);
      paged.insert(paged.end(), refs.begin(), refs.end());
      if (!page.next_before) break;
      filter.before_reference = page.next_before;
    }
    return paged;
  }
};

struct SearchCase {
  const char* name;
  console::SearchFilter filter;
  std::vector<std::int64_t> refs;
  std::optional<std::int64_t> next_before;
};

const SearchCase kSearches[] = {
    {"Everything", {}, {8, 7, 6, 5, 4, 3, 2, 1}, std::nullopt},
    {"Number", {.number = "0911111111"}, {8, 6, 4, 3, 1}, std::nullopt},
    {"UnknownNumber", {.number = "0900000000"}, {}, std::nullopt},
    {"Account", {.account = "王小明"}, {7, 4, 1}, std::nullopt},
    {"AccountWithoutCp950Form", {.account = "\xF0\x9F\x98\x80"}, {}, std::nullopt},
    {"NumberAndAccount", {.number = "0911111111", .account = "王小明"}, {4, 1}, std::nullopt},
    {"Reference", {.reference = 5}, {5}, std::nullopt},
    {"UnknownReference", {.reference = 99}, {}, std::nullopt},
    {"Delivered", {.state = State::kDelivered}, {7, 6}, std::nullopt},  // 6: past its due time
    {"Undeliverable", {.state = State::kUndeliverable}, {4}, std::nullopt},
    {"InTransit", {.state = State::kInTransit}, {8, 5, 3, 2, 1}, std::nullopt},
    {"Since", {.since_ms = kNow - 3 * kMinute}, {8, 7, 6}, std::nullopt},
    {"Until", {.until_ms = kNow - 6 * kMinute}, {2, 1}, std::nullopt},
    {"TimeRange", {.since_ms = kNow - 6 * kMinute, .until_ms = kNow - 4 * kMinute}, {4, 3},
     std::nullopt},
    {"NumberAndState", {.number = "0911111111", .state = State::kInTransit}, {8, 3, 1},
     std::nullopt},
    {"Limited", {.limit = 3}, {8, 7, 6}, 6},
    {"LimitedWithState", {.state = State::kInTransit, .limit = 2}, {8, 5}, 5},
    {"ExactlyTheLastPage", {.limit = 2, .before_reference = 3}, {2, 1}, std::nullopt},
    {"NoLimitIsOne", {.limit = 0}, {8}, 8},
    {"NegativeLimitIsOne", {.limit = -5}, {8}, 8},
    {"Before", {.number = "0911111111", .before_reference = 6}, {4, 3, 1}, std::nullopt},
    {"BeforeTheFirst", {.before_reference = 1}, {}, std::nullopt},
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// The search's messages in an SQLite store: only an SQLite store can be
// older than the count in transit by the submit time.
class OlderSqliteSearchTest : public ConsoleSearchFixture {};

class ConsoleSearchTest : public ConsoleSearchFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    engine_ = GetParam();
    ConsoleSearchFixture::SetUp();
  }
};

// A table of cases on `Fixture`, each on both engines: (engine, case).
template <typename Fixture, typename Row>
class OnEngines : public Fixture, public ::testing::WithParamInterface<std::tuple<Engine, Row>> {
 protected:
  void SetUp() override {
    this->engine_ = std::get<0>(this->GetParam());
    Fixture::SetUp();
  }
  const Row& Case() const { return std::get<1>(this->GetParam()); }
};

class SearchCases : public OnEngines<ConsoleSearchFixture, SearchCase> {};

TEST_P(SearchCases, FindsTheMessagesNewestFirst) {
  console::Page page;
  ASSERT_TRUE(data_->Search(Case().filter, kNow, page)) << data_->LastError();
  EXPECT_EQ(Refs(page), Case().refs);
  EXPECT_EQ(page.next_before, Case().next_before);
}

// "Name_Engine" of a case of a table run on both engines.
template <typename Case>
std::string CaseOnEngine(const ::testing::TestParamInfo<std::tuple<Engine, Case>>& info) {
  return std::string(std::get<1>(info.param).name) + "_" +
         srvtest::EngineName(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchCases,
                         ::testing::Combine(::testing::ValuesIn(kEngines),
                                            ::testing::ValuesIn(kSearches)),
                         CaseOnEngine<SearchCase>);

TEST_P(ConsoleSearchTest, PagesFollowEachOtherWithoutGapOrRepeat) {
  for (auto filter : {console::SearchFilter{}, console::SearchFilter{.number = "0911111111"},
                      console::SearchFilter{.state = State::kInTransit}}) {
    console::Page all;
    ASSERT_TRUE(data_->Search(filter, kNow, all));
    for (int limit : {1, 2, 3}) {
      EXPECT_EQ(PagedRefs(filter, limit), Refs(all)) << "limit " << limit;
    }
  }
}

// A search by time alone goes newest first by submit time: messages of one
// time, and a message whose time lies before an older one's (the clock
// stepped back), are paged without gap or repeat.
TEST_P(ConsoleSearchTest, PagesByTimeKeepTimeOrderThroughEqualTimesAndAClockStepBack) {
  Accept({.submitted_ms = kNow - 5 * kMinute, .relay = false});  // 9: the clock stepped back
  Accept({.submitted_ms = kNow - 5 * kMinute, .relay = false});  // 10: the same time
  const std::vector<std::int64_t> by_time{8, 7, 6, 5, 10, 9, 4, 3, 2, 1};
  for (auto filter : {console::SearchFilter{.since_ms = kNow - 10 * kMinute},
                      console::SearchFilter{.until_ms = kNow},
                      console::SearchFilter{.state = State::kInTransit, .since_ms = 1}}) {
    console::Page all;
    ASSERT_TRUE(data_->Search(filter, kNow, all));
    if (!filter.state) {
      EXPECT_EQ(Refs(all), by_time);
    }
    for (int limit : {1, 2, 3}) {
      EXPECT_EQ(PagedRefs(filter, limit), Refs(all)) << "limit " << limit;
    }
  }
}

// A store made before the count in transit went by the submit time: it has
// an index of the due time and no counter of the longest wait for it. The
// gateway drops the index and fills the counter when it opens the store; the
// searches and the counts answer as before, and a longer wait raises the
// counter.
TEST_F(OlderSqliteSearchTest, AnOlderStoresIndexesAreBroughtUpToDate) {
  Accept({.number = "0944444444", .submitted_ms = kNow - 2000, .relay = false,
          .due_after_ms = kMinute});                              // 9: in transit for a minute
  Accept({.submitted_ms = kNow - 500, .relay = false});          // 10: for 4.5 s
  Accept({.submitted_ms = kNow - 4 * kMinute, .relay = false});  // 11: delivered
  const std::vector<console::SearchFilter> filters = {
      {},
      {.number = "0911111111"},
      {.account = "王小明"},
      {.state = State::kInTransit},
      {.state = State::kDelivered},
      {.state = State::kInTransit, .since_ms = kNow - 5 * kMinute},
      {.since_ms = kNow - 5 * kMinute, .until_ms = kNow - kMinute},
  };
  auto answers = [&] {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& f : filters) out.push_back(PagedRefs(f, 2));
    return out;
  };
  const auto before = answers();
  const std::int64_t nows[] = {kNow, kNow + 5000, kNow + kMinute};
  for (std::int64_t now : nows) ExpectCountsAsScanned(now, "before");
  EXPECT_EQ(Counters()[history::counter::kLongestDueMs], kMinute);

  data_.reset();
  relay_.reset();
  loop_.reset();
  {
    store_test::StoreFile file(File());
    ASSERT_TRUE(file.AddIndex("messages_due", Table::kMessages, "due_ms") &&
                file.ForgetCounters(history::counter::kLongestDueMs))
        << file.LastError();
  }
  store_.reset();
  Open();
  const std::vector<std::string> kept = {"messages_account", "messages_number",
                                         "messages_submitted"};
  EXPECT_EQ(store_test::StoreFile(File()).Indexes(Table::kMessages), kept);
  EXPECT_EQ(Counters()[history::counter::kLongestDueMs], kMinute);
  EXPECT_EQ(answers(), before);
  for (std::int64_t now : nows) ExpectCountsAsScanned(now, "brought up to date");

  Accept({.submitted_ms = kNow - 1000, .relay = false, .due_after_ms = 2 * kMinute});
  EXPECT_EQ(Counters()[history::counter::kLongestDueMs], 2 * kMinute);
  ExpectCountsAsScanned(kNow + 90000, "a longer wait");
}

// The overdue search: messages Kannel accepted longer than the report
// time-out ago whose final report never came, newest first; not one whose
// report came, nor one still within the time-out, nor one never accepted.
TEST_P(ConsoleDataTest, TheOverdueSearchFindsAcceptedMessagesWithoutTheirFinalReport) {
  Open();
  const std::int64_t old = kNow - gw::kDefaultReportTimeoutMs - kMinute;
  std::int64_t overdue = Accept({.submitted_ms = old}), reported = Accept({.submitted_ms = old});
  std::int64_t buffered = Accept({.submitted_ms = old + 1}), queued = Accept({.submitted_ms = old});
  std::int64_t recent = Accept();
  EXPECT_EQ(Mark().size(), 5u);
  for (std::int64_t ref : {overdue, reported, buffered, recent}) Finish(ref, Verdict::kAccepted, "202");
  Finish(queued, Verdict::kRetry, "503");
  EXPECT_EQ(Report(reported, report::kDelivered, kNow), ReportOutcome::kStored);
  EXPECT_EQ(Report(buffered, report::kBuffered, kNow), ReportOutcome::kStored);  // not final
  console::Page page;
  ASSERT_TRUE(data_->Search({.overdue = true}, kNow, page)) << data_->LastError();
  std::vector<std::int64_t> refs;
  for (const auto& m : page.messages) refs.push_back(m.reference);
  EXPECT_EQ(refs, (std::vector<std::int64_t>{buffered, overdue}));
}

TEST_P(ConsoleSearchTest, LimitIsClampedToThePageSize) {
  for (int i = 0; i < console::kMaxPageSize + 5; ++i) Accept({.relay = false});
  console::Page page;
  ASSERT_TRUE(data_->Search({.limit = 100000}, kNow, page));
  EXPECT_EQ(page.messages.size(), static_cast<std::size_t>(console::kMaxPageSize));
  EXPECT_TRUE(page.next_before);
}

TEST_P(ConsoleSearchTest, MessageViewsAreInUtf8WithTheirRelayFields) {
  console::Page page;
  ASSERT_TRUE(data_->Search({.reference = 4}, kNow, page));
  ASSERT_EQ(page.messages.size(), 1u);
  const auto& v = page.messages[0];
  EXPECT_EQ(v.account, "王小明");
  EXPECT_EQ(v.number, "0911111111");
  EXPECT_EQ(v.submitted_ms, kNow - 5 * kMinute);
  EXPECT_EQ(v.state, State::kUndeliverable);
  EXPECT_TRUE(v.relayed);
  EXPECT_EQ(v.relay_state, "refused");
  EXPECT_EQ(v.attempts, 1);
  EXPECT_EQ(v.answer, "400");
  ASSERT_TRUE(data_->Search({.reference = 6}, kNow, page));
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_FALSE(page.messages[0].relayed);
  EXPECT_EQ(page.messages[0].delivered_ms, kNow - 3 * kMinute + kDueAfterMs);
}

TEST_P(ConsoleDataTest, StoryHasTheTextEveryAttemptAndEveryReport) {
  Open();
  std::int64_t ref = Accept({.account = "陳大文", .text = "明天開會"});
  Attempt(ref, Verdict::kRetry, "503 Temporal failure", kNow);
  Attempt(ref, Verdict::kAccepted, "202 0: Accepted for delivery", kNow + kMinute);
  EXPECT_EQ(Report(ref, report::kSmscAccepted, kNow + kMinute, kNow + kMinute + 1),
            ReportOutcome::kStored);
  EXPECT_EQ(Report(ref, report::kDelivered, kNow + 2 * kMinute, kNow + 2 * kMinute + 1),
            ReportOutcome::kStored);
  console::Story story;
  ASSERT_EQ(data_->Find(ref, kNow + 3 * kMinute, story), ActionResult::kDone) << data_->LastError();
  EXPECT_EQ(story.message.text, "明天開會");
  EXPECT_EQ(story.message.account, "陳大文");
  EXPECT_EQ(story.message.state, State::kDelivered);
  EXPECT_EQ(story.message.delivered_ms, kNow + 2 * kMinute);
  EXPECT_EQ(story.message.attempts, 2);
  ASSERT_EQ(story.attempts.size(), 2u);
  EXPECT_EQ(story.attempts[0].verdict, static_cast<int>(Verdict::kRetry));
  EXPECT_EQ(story.attempts[0].answer, "503 Temporal failure");
  EXPECT_EQ(story.attempts[0].at_ms, kNow);
  EXPECT_EQ(story.attempts[1].verdict, static_cast<int>(Verdict::kAccepted));
  EXPECT_EQ(story.attempts[1].at_ms, kNow + kMinute);
  ASSERT_EQ(story.reports.size(), 2u);
  EXPECT_EQ(story.reports[0].kind, report::kSmscAccepted);
  EXPECT_EQ(story.reports[1].kind, report::kDelivered);
  EXPECT_EQ(story.reports[1].at_ms, kNow + 2 * kMinute + 1);
  EXPECT_EQ(story.reports[1].time_ms, kNow + 2 * kMinute);
  EXPECT_EQ(data_->Find(ref + 1, kNow, story), ActionResult::kNotFound);
}

// Retry and cancel on a message in each state.
struct ActionCase {
  const char* name;
  std::function<std::int64_t(ConsoleDataFixture& t)> make;  // the message's reference
  ActionResult retry, cancel;
};

std::int64_t AfterAttempt(ConsoleDataFixture& t, Verdict v) {
  std::int64_t ref = t.Accept();
  t.Attempt(ref, v, "answer");
  return ref;
}

const ActionCase kActions[] = {
    {"QueuedNeverTried", [](ConsoleDataFixture& t) { return t.Accept(); }, ActionResult::kDone,
     ActionResult::kDone},
    {"QueuedAfterARetry", [](ConsoleDataFixture& t) { return AfterAttempt(t, Verdict::kRetry); },
     ActionResult::kDone, ActionResult::kDone},
    {"Sending",
     [](ConsoleDataFixture& t) {
       std::int64_t ref = t.Accept();
       t.Mark();
       return ref;
     },
     ActionResult::kNotAllowed, ActionResult::kNotAllowed},
    {"Accepted", [](ConsoleDataFixture& t) { return AfterAttempt(t, Verdict::kAccepted); },
     ActionResult::kNotAllowed, ActionResult::kNotAllowed},
    {"Refused", [](ConsoleDataFixture& t) { return AfterAttempt(t, Verdict::kRefused); },
     ActionResult::kNotAllowed, ActionResult::kNotAllowed},
    {"Cancelled",
     [](ConsoleDataFixture& t) {
       std::int64_t ref = t.Accept();
       EXPECT_EQ(t.data_->Cancel(ref, "op", "", kNow, t.why_), ActionResult::kDone);
       return ref;
     },
     ActionResult::kNotAllowed, ActionResult::kNotAllowed},
    {"Expired",
     [](ConsoleDataFixture& t) {
       std::int64_t ref = t.Accept();
       t.relay_->SetValidity(1000);
       EXPECT_TRUE(t.Mark().empty());
       return ref;
     },
     ActionResult::kNotAllowed, ActionResult::kNotAllowed},
    {"AcceptedBeforeTheRelayMode", [](ConsoleDataFixture& t) { return t.Accept({.relay = false}); },
     ActionResult::kNotAllowed, ActionResult::kNotAllowed},
    {"Unknown", [](ConsoleDataFixture&) { return std::int64_t{42}; }, ActionResult::kNotFound,
     ActionResult::kNotFound},
};

class ActionCases : public OnEngines<ConsoleDataFixture, ActionCase> {};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ActionCases, AllowedOnlyOnAQueuedMessage) {
  Open();
  std::int64_t ref = Case().make(*this);
  const auto audit_before = Rows(Table::kAudit);
  std::string why;
  EXPECT_EQ(data_->Retry(ref, "op", kNow + 1, why), Case().retry);
  EXPECT_EQ(why.empty(), Case().retry != ActionResult::kNotAllowed) << why;
  EXPECT_EQ(data_->Cancel(ref, "op", "no longer needed", kNow + 1, why), Case().cancel);
  EXPECT_EQ(why.empty(), Case().cancel != ActionResult::kNotAllowed) << why;
  int done = (Case().retry == ActionResult::kDone) + (Case().cancel == ActionResult::kDone);
  EXPECT_EQ(Rows(Table::kAudit), audit_before + done);
}

// The message's view offers an action exactly when the store would take it,
// in a search's rows and on its own page alike.
TEST_P(ActionCases, OfferedExactlyWhenTheStoreWouldTakeThem) {
  Open();
  std::int64_t ref = Case().make(*this);
  gw::console::Story story;
  if (data_->Find(ref, kNow + 1, story) != ActionResult::kDone) {
    EXPECT_EQ(Case().retry, ActionResult::kNotFound);
    return;
  }
  gw::console::Page page;
  gw::console::SearchFilter f;
  f.reference = ref;
  ASSERT_TRUE(data_->Search(f, kNow + 1, page));
  ASSERT_EQ(page.messages.size(), 1u);
  for (const gw::console::MessageView& v : {story.message, page.messages[0]}) {
    EXPECT_EQ(v.can_retry, Case().retry == ActionResult::kDone);
    EXPECT_EQ(v.can_cancel, Case().cancel == ActionResult::kDone);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ActionCases,
                         ::testing::Combine(::testing::ValuesIn(kEngines),
                                            ::testing::ValuesIn(kActions)),
                         CaseOnEngine<ActionCase>);

TEST_P(ConsoleDataTest, NothingIsAllowedOutsideTheRelayMode) {
  Open(false);
  std::int64_t ref = Accept({.relay = false});
  std::string why;
  EXPECT_EQ(data_->Retry(ref, "op", kNow, why), ActionResult::kNotAllowed);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(data_->Cancel(ref, "op", "x", kNow, why), ActionResult::kNotAllowed);
  EXPECT_EQ(data_->Retry(ref + 1, "op", kNow, why), ActionResult::kNotFound);
  EXPECT_EQ(Rows(Table::kAudit), 0);
}

TEST_P(ConsoleDataTest, SendingIsNotCancelledBecauseKannelMayHaveIt) {
  Open();
  std::int64_t ref = Accept();
  Mark();
  std::string why;
  EXPECT_EQ(data_->Cancel(ref, "op", "x", kNow, why), ActionResult::kNotAllowed);
  EXPECT_NE(why.find("Kannel"), std::string::npos) << why;
  EXPECT_EQ(Row(ref).state, RelayState::kSending);
}

// A message marked sending that the relay still held unsent (withdrawn from
// it) is cancelled: its marked attempt is taken back, it leaves the queue
// and counts as undeliverable. Only such a message: a queued one is not.
TEST_P(ConsoleDataTest, AClaimedMessageTheRelayGaveUpIsCancelled) {
  Open();
  std::int64_t claimed = Accept(), queued = Accept();
  ASSERT_EQ(Mark().size(), 2u);
  std::string why;
  gw::console::Metrics before;
  ASSERT_TRUE(data_->ReadMetrics(kNow, before));
  ASSERT_EQ(data_->CancelClaimed(claimed, "op", "wrong number", kNow + 1, why), ActionResult::kDone)
      << why;
  RelayRow row = Row(claimed);
  EXPECT_EQ(row.state, RelayState::kCancelled);
  EXPECT_EQ(row.attempts, 0);
  gw::console::Metrics after;
  ASSERT_TRUE(data_->ReadMetrics(kNow + 1, after));
  EXPECT_EQ(after.relay_queue, before.relay_queue - 1);
  EXPECT_EQ(after.by_state.undeliverable, before.by_state.undeliverable + 1);
  EXPECT_EQ(data_->CancelClaimed(claimed, "op", "again", kNow + 2, why), ActionResult::kNotAllowed);
  ASSERT_EQ(data_->Retry(queued, "op", kNow + 2, why), ActionResult::kNotAllowed);  // still sending
  Finish(queued, Verdict::kRetry, "503 Temporal failure");
  EXPECT_EQ(data_->CancelClaimed(queued, "op", "x", kNow + 3, why), ActionResult::kNotAllowed);
  EXPECT_EQ(Row(queued).state, RelayState::kQueued);
}

TEST_P(ConsoleDataTest, ACancelledMessageIsNeverSentAgainAndShownUndeliverable) {
  Open();
  std::int64_t ref = Accept();
  Attempt(ref, Verdict::kRetry, "503 Temporal failure");
  std::string why;
  ASSERT_EQ(data_->Cancel(ref, "mary", "customer\nasked", kNow + 1, why), ActionResult::kDone)
      << why;
  RelayRow row = Row(ref);
  EXPECT_EQ(row.state, RelayState::kCancelled);
  EXPECT_EQ(row.answer, "customer asked; last answer: 503 Temporal failure");
  EXPECT_TRUE(Mark(kNow + 24 * 60 * kMinute).empty());
  EXPECT_FALSE(relay_->NextDueMs());
  EXPECT_EQ(relay_->RequeueUnfinished(), 0);
  EXPECT_EQ(Report(ref, report::kDelivered, kNow), ReportOutcome::kUnchanged);
  // What the dialog's query and `list` show.
  EXPECT_EQ(RelayQueryState(row), State::kUndeliverable);
  EXPECT_EQ(StateReply(RelayQueryState(row), row.report_ms),
            StateReply(State::kUndeliverable, 0));
  Message m;
  m.reference = ref;
  std::string line = RelayListLine(m, row);
  EXPECT_NE(line.find(std::string(text::kUndeliverable)), std::string::npos) << line;
  EXPECT_NE(line.find("relay=cancelled"), std::string::npos) << line;

  std::vector<console::AuditEntry> audit;
  ASSERT_TRUE(data_->Audit(10, audit));
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].operator_name, "mary");
  EXPECT_EQ(audit[0].action, "cancel");
  EXPECT_EQ(audit[0].reference, ref);
  EXPECT_EQ(audit[0].detail, "customer asked");
  EXPECT_EQ(audit[0].at_ms, kNow + 1);
}

TEST_P(ConsoleDataTest, ARetriedMessageIsDueNowAndTheAuditListIsNewestFirst) {
  Open();
  std::int64_t ref = Accept(), other = Accept();
  Mark();
  Finish(ref, Verdict::kRetry, "503", kNow);  // due again at kNow + the retry delay
  Finish(other, Verdict::kRetry, "503", kNow);
  std::string why;
  ASSERT_EQ(data_->Retry(ref, "mary", kNow + 10, why), ActionResult::kDone);
  EXPECT_EQ(relay_->NextDueMs(), kNow + 10);
  EXPECT_EQ(Mark(kNow + 10), std::vector<std::int64_t>{ref});
  ASSERT_EQ(data_->Cancel(other, "john", "", kNow + 20, why), ActionResult::kDone);
  std::vector<console::AuditEntry> audit;
  ASSERT_TRUE(data_->Audit(10, audit));
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].action, "cancel");
  EXPECT_EQ(audit[0].operator_name, "john");
  EXPECT_EQ(audit[0].detail, "cancelled by john");
  EXPECT_EQ(audit[1].action, "retry");
  EXPECT_EQ(audit[1].operator_name, "mary");
  EXPECT_EQ(audit[1].reference, ref);
  ASSERT_TRUE(data_->Audit(1, audit));
  EXPECT_EQ(audit.size(), 1u);
}

// The console's own entries (sign-ins, ...) among the actions, newest first.
TEST_P(ConsoleDataTest, SignInsAreRecordedBesideTheActions) {
  Open();
  std::int64_t ref = Accept();
  std::string why;
  ASSERT_TRUE(data_->Record({0, kNow, "mary", "sign-in", "來自 127.0.0.1", 0}));
  ASSERT_EQ(data_->Cancel(ref, "mary", "不要了", kNow + 1, why), ActionResult::kDone);
  ASSERT_TRUE(data_->Record({0, kNow + 2, "?x", "sign-in-failed", "來自 127.0.0.2", 0}));
  std::vector<console::AuditEntry> audit;
  ASSERT_TRUE(data_->Audit(10, audit));
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0].action, "sign-in-failed");
  EXPECT_EQ(audit[0].operator_name, "?x");
  EXPECT_EQ(audit[0].at_ms, kNow + 2);
  EXPECT_EQ(audit[1].action, "cancel");
  EXPECT_EQ(audit[2].action, "sign-in");
  EXPECT_EQ(audit[2].detail, "來自 127.0.0.1");
  EXPECT_EQ(audit[2].reference, 0);
}

// A failed sign-in under a name that is no UTF-8 (bytes a client sent) is
// recorded all the same, and read back as the console shows it.
TEST_P(ConsoleDataTest, ASignInUnderANameOfNoUtf8IsRecorded) {
  Open(false);
  const std::string name = "\xff\xfe" "bob\xe7\x84";
  ASSERT_TRUE(data_->Record({0, kNow, name, "sign-in-failed", "來自 127.0.0.1", 0}))
      << data_->LastError();
  std::vector<console::AuditEntry> audit;
  ASSERT_TRUE(data_->Audit(10, audit));
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(ValidUtf8(audit[0].operator_name), ValidUtf8(name));
  EXPECT_EQ(audit[0].detail, "來自 127.0.0.1");
}

TEST_P(ConsoleDataTest, DashboardChartLinkAndDelays) {
  Open();
  const std::int64_t minute = kNow / kMinute * kMinute;
  std::int64_t a = Accept({.submitted_ms = minute - 2 * kMinute});
  std::int64_t b = Accept({.submitted_ms = minute - 2 * kMinute + 1});
  std::int64_t c = Accept({.submitted_ms = minute - kMinute});
  Accept({.submitted_ms = minute - 61 * kMinute, .relay = false});  // before the chart's hour
  EXPECT_EQ(Mark(minute - kMinute).size(), 3u);
  Finish(a, Verdict::kAccepted, "202", minute - kMinute);
  Finish(b, Verdict::kRefused, "400", minute - kMinute);
  EXPECT_EQ(Report(a, report::kDelivered, minute, minute + 1), ReportOutcome::kStored);

  console::Dashboard d;
  ASSERT_TRUE(data_->ReadDashboard(kNow, minute, d)) << data_->LastError();
  EXPECT_TRUE(d.relay);
  ASSERT_EQ(d.minutes.size(), 60u);
  EXPECT_EQ(d.minutes.back().minute_ms, minute);
  EXPECT_EQ(d.minutes.front().minute_ms, minute - 59 * kMinute);
  const auto& two_ago = d.minutes[57];
  const auto& one_ago = d.minutes[58];
  const auto& now = d.minutes[59];
  EXPECT_EQ(two_ago.accepted, 2);
  EXPECT_EQ(one_ago.accepted, 1);
  EXPECT_EQ(one_ago.handed, 1);
  EXPECT_EQ(one_ago.failed, 1);
  EXPECT_EQ(now.delivered, 1);
  std::int64_t total = 0;
  for (const auto& m : d.minutes) total += m.accepted + m.handed + m.delivered + m.failed;
  EXPECT_EQ(total, 6);
  EXPECT_EQ(d.today, (console::StateCounts{0, 0, 0}));  // all before the day's start
  EXPECT_TRUE(d.link_up);
  EXPECT_EQ(d.last_answer_ms, minute - kMinute);
  EXPECT_EQ(d.to_kannel.count, 1);
  EXPECT_EQ(d.to_kannel.p50_ms, kMinute);
  EXPECT_EQ(d.to_report.count, 1);
  EXPECT_EQ(d.to_report.p99_ms, 2 * kMinute);
  EXPECT_EQ(d.queue_retrying, 1);  // c, sending
  EXPECT_EQ(d.oldest_queued_age_ms, kNow - (minute - kMinute));

  // Kannel stops answering: the link is down since the first failure of the run.
  Finish(c, Verdict::kRetry, "connection refused", minute);
  std::int64_t e = Accept({.submitted_ms = minute});
  Attempt(e, Verdict::kRetry, "time-out", minute + 1000);
  ASSERT_TRUE(data_->ReadDashboard(kNow, minute, d));
  EXPECT_FALSE(d.link_up);
  EXPECT_EQ(d.retrying_since_ms, minute);
  EXPECT_EQ(d.last_error, "time-out");
  EXPECT_EQ(d.last_answer_ms, minute - kMinute);
  EXPECT_EQ(d.today, (console::StateCounts{1, 0, 0}));
  EXPECT_EQ(d.queue_waiting, 0);
  EXPECT_EQ(d.queue_retrying, 2);
  Attempt(e, Verdict::kAccepted, "202", minute + 5000);
  ASSERT_TRUE(data_->ReadDashboard(kNow, minute, d));
  EXPECT_TRUE(d.link_up);
  EXPECT_EQ(d.last_answer_ms, minute + 5000);
}

INSTANTIATE_TEST_SUITE_P(, ConsoleDataTest, ::testing::ValuesIn(kEngines), EngineCase);
INSTANTIATE_TEST_SUITE_P(, ConsoleSearchTest, ::testing::ValuesIn(kEngines), EngineCase);

// The console's own connection to a PostgreSQL store that went away (the
// server killed): its reads and actions fail, saying so, and once the
// server is back they go on by themselves on a new connection. The writer's
// commits are durable here: the server's crash keeps them.
class ConsoleOnPostgresqlTest : public ConsoleDataFixture {
 protected:
  void SetUp() override {
    engine_ = Engine::kPostgres;
    sync_ = Sync::kFull;
    ConsoleDataFixture::SetUp();
  }
};

TEST_F(ConsoleOnPostgresqlTest, ReadsGoOnByThemselvesWhenTheDatabaseIsBack) {
  Open();
  const std::int64_t ref = Accept();
  console::Dashboard d;
  ASSERT_TRUE(data_->ReadDashboard(kNow, 0, d)) << data_->LastError();
  PgCluster& cluster = PgCluster::Shared();
  ASSERT_TRUE(cluster.Stop());
  console::Story story;
  EXPECT_FALSE(data_->ReadDashboard(kNow, 0, d));
  EXPECT_NE(data_->LastError().find("message store"), std::string::npos) << data_->LastError();
  EXPECT_EQ(data_->Find(ref, kNow, story), ActionResult::kError);
  EXPECT_EQ(data_->Retry(ref, "op", kNow, why_), ActionResult::kError);
  ASSERT_TRUE(cluster.Start());
  ASSERT_TRUE(data_->ReadDashboard(kNow, 0, d)) << data_->LastError();
  EXPECT_EQ(d.all.in_transit, 1);
  EXPECT_EQ(data_->Find(ref, kNow, story), ActionResult::kDone) << data_->LastError();
  EXPECT_EQ(data_->Retry(ref, "op", kNow, why_), ActionResult::kDone) << data_->LastError();
}

TEST(ConsoleDataOpen, ADatabaseThatHoldsNoGatewayStoreIsRefusedWithItsName) {
  PgCluster& cluster = PgCluster::Shared();
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  const std::string db = cluster.FreshDatabase();
  ASSERT_FALSE(db.empty());
  std::string error;
  auto engine = PostgresStoreEngine(cluster.Uri(db), error);
  ASSERT_TRUE(engine) << error;
  EXPECT_FALSE(engine->OpenConsole(100, kDefaultReportTimeoutMs, error));
  EXPECT_NE(error.find(db), std::string::npos) << error;
  EXPECT_NE(error.find("no message store"), std::string::npos) << error;
}

TEST(ConsoleDataOpen, AFileThatIsNoGatewayStoreIsRefusedWithItsName) {
  srvtest::TempDir dir;
  std::string error;
  EXPECT_FALSE(SqliteStoreEngine(dir.path() / "missing.db")->OpenConsole(100, kDefaultReportTimeoutMs, error));
  EXPECT_NE(error.find("missing.db"), std::string::npos) << error;
  ASSERT_TRUE(store_test::MakeForeignFile(dir.path() / "other.db"));
  EXPECT_FALSE(SqliteStoreEngine(dir.path() / "other.db")->OpenConsole(100, kDefaultReportTimeoutMs, error));
  EXPECT_NE(error.find("counters"), std::string::npos) << error;
}

}  // namespace
