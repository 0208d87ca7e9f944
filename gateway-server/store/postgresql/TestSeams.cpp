// The store's test seams (store/StoreTestSeams.h) on the PostgreSQL engine.
#include <chrono>

#include "store/StoreTestSeams.h"
#include "store/postgresql/Counters.h"
#include "store/postgresql/Pg.h"
#include "store/postgresql/Schema.h"

namespace store_test {
namespace {

using gw::pg::Connection;
using gw::pg::Result;
namespace table = gw::pg::table;

// A test waits this long for the server (and for the gateway's locks).
constexpr auto kPatience = std::chrono::seconds(10);

const gw::pg::Table& TableOf(Table t) {
  switch (t) {
    case Table::kMessages: return table::kMessages;
    case Table::kRelay: return table::kRelay;
    case Table::kAttempts: return table::kAttempts;
    case Table::kReports: return table::kReports;
    case Table::kEndings: return table::kEndings;
    case Table::kCounters: return table::kCounters;
    case Table::kMinutes: return table::kMinutes;
    case Table::kAudit: break;
  }
  return table::kAudit;
}

std::string NameOf(Table t) { return std::string(TableOf(t).name()); }

}  // namespace

class PgStoreDatabase::Impl {
 public:
  std::unique_ptr<Connection> db;
  std::string error;

  Result Run(const std::string& sql, const gw::pg::Params& params = {}) {
    return db ? db->Run(sql, params) : Result();
  }
  // The history table's rows: reference, time, and the number it keeps.
  std::vector<HistoryRow> Rows(const std::string& sql) {
    std::vector<HistoryRow> out;
    Result r = Run(sql);
    for (int i = 0; i < r.Rows(); ++i) {
      out.push_back({r.Int(i, 0), r.Int(i, 1), static_cast<int>(r.Int(i, 2))});
    }
    return out;
  }
};

PgStoreDatabase::PgStoreDatabase(const std::string& uri) : impl_(std::make_unique<Impl>()) {
  impl_->db = Connection::Open(uri, gw::pg::Clock::now() + kPatience, impl_->error);
  if (impl_->db) {
    impl_->db->WaitUntil(gw::pg::Clock::time_point::max());
    impl_->db->WaitAtMost(kPatience);
  }
}

PgStoreDatabase::~PgStoreDatabase() = default;

bool PgStoreDatabase::ok() const { return impl_->db != nullptr; }

std::string PgStoreDatabase::LastError() const {
  return impl_->db ? impl_->db->LastError() : impl_->error;
}

bool PgStoreDatabase::Has(Table t) {
  Result r = impl_->Run("SELECT to_regclass($1) IS NOT NULL", gw::pg::Params().Text(NameOf(t)));
  return r.ok() && r.Rows() == 1 && r.Int(0, 0) != 0;
}

std::int64_t PgStoreDatabase::Rows(Table t) {
  Result r = impl_->Run("SELECT count(*) FROM " + NameOf(t));
  return r.ok() && r.Rows() == 1 ? r.Int(0, 0) : -1;
}

std::map<std::string, std::int64_t> PgStoreDatabase::Counters() {
  std::map<std::string, std::int64_t> out;
  if (impl_->db) gw::pg::ReadCounters(*impl_->db, out);
  return out;
}

History PgStoreDatabase::ReadHistory() {
  History h;
  h.attempts = impl_->Rows("SELECT reference, at_ms, verdict FROM attempts ORDER BY at_ms, ctid");
  h.reports = impl_->Rows("SELECT reference, at_ms, kind FROM reports ORDER BY at_ms, ctid");
  h.endings = impl_->Rows("SELECT reference, at_ms, state FROM endings ORDER BY at_ms, ctid");
  return h;
}

}  // namespace store_test
