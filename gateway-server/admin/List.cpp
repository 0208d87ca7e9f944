// list: the stored messages, newest first, through the filters.
#include <cstdio>

#include "admin/Admin.h"
#include "common/Clock.h"
#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "store/Messages.h"
#include "store/RelayStore.h"
#include "store/StoreEngine.h"

namespace gw::admin {
namespace {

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

int List(const std::filesystem::path& dir, const ListFilter& filter, std::int64_t report_timeout_ms,
         const std::optional<std::string>& database) {
  std::string error;
  std::error_code ec;
  if (!database && !std::filesystem::exists(MessageStore(dir), ec)) return 0;  // nothing stored yet
  const auto engine = ChooseStoreEngine(dir, database, error);
  auto store = engine ? engine->OpenReadOnly(error) : nullptr;
  if (!store) {
    gw::log::Error(error);
    return 1;
  }
  StoredFilter stored{filter.number, std::nullopt, filter.since_ms};
  if (filter.account) {
    stored.account = cp950::FromUtf8(*filter.account);
    if (!stored.account) return 0;  // no CP950 form: no account of that name
  }
  const std::int64_t now = NowMs();
  const std::int64_t overdue_before = now - report_timeout_ms;
  int shown = 0;
  auto print = [&](const Message& m, const RelayRow* row) {
    State state = row ? RelayQueryState(*row) : StateAt(m, now);
    if (filter.state && !StateMatches(*filter.state, state, row)) return true;
    if (filter.overdue && !(row && AwaitsReport(*row) && m.submitted_ms <= overdue_before)) {
      return true;
    }
    std::string line = row ? RelayListLine(m, *row) : ListLine(m, now);
    std::printf("%s\n", line.c_str());
    return !filter.limit || ++shown < *filter.limit;
  };
  if (!store->Visit(stored, ReadOnlyStore::Order::kNewestFirst, print)) {
    gw::log::Error("message store: " + store->LastError());
    return 1;
  }
  return 0;
}

}  // namespace gw::admin
