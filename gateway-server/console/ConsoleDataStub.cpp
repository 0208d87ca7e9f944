// Temporary stand-in, deleted when the store side of the console is merged: an in-memory OpenConsoleData.
// It holds three fixed messages and an audit list shared by every
// connection, so the console links and its pages and tests run.
#include <mutex>

#include "console/ConsoleData.h"

namespace gw::console {
namespace {

// The one mutex guards both lists, so a change to a message and its audit entry are seen together.
// Messages stand in descending reference order, which the paging in Search relies on; audit
// entries are appended, oldest first.
struct FakeStore {
  std::mutex mutex;
  std::vector<MessageView> messages;
  std::vector<AuditEntry> audit;
};

// Every StubData works on this one object, so a cancel made through one connection shows in the
// others. The fill runs once, before any caller gets the store and can lock it.
FakeStore& Shared() {
  static FakeStore store;
  static std::once_flag filled;
  std::call_once(filled, [] {
    store.messages = {
        {3, "王小明", "0912345678", "會議改到三點", 1700000300000, State::kInTransit, 0, true,
         "queued", 1, 1700000400000, "503 temporarily unavailable"},
        {2, "王小明", "0912345000", "已送出", 1700000200000, State::kDelivered, 1700000210000, true,
         "accepted", 1, 0, "0: Accepted for delivery"},
        {1, "lee", "0900000000", "測試", 1700000100000, State::kUndeliverable, 0, false, "", 0, 0, ""},
    };
  });
  return store;
}

class StubData : public ConsoleData {
 public:
  // Pages by reference: with no other filter and a limit of 2, the first call gives 3 and 2 and
  // sets next_before to 2. Passing that as before_reference gives 1 and leaves next_before alone,
  // as nothing follows.
  bool Search(const SearchFilter& f, std::int64_t, Page& out) override {
    std::lock_guard lock(Shared().mutex);
    for (const auto& m : Shared().messages) {
      if (!Matches(f, m)) continue;
      // Tested only once a further match is in hand, so a page that is exactly full with nothing
      // after it gets no next_before.
      if (static_cast<int>(out.messages.size()) == f.limit) {
        out.next_before = out.messages.back().reference;
        break;
      }
      out.messages.push_back(m);
    }
    return true;
  }
  ActionResult Find(std::int64_t reference, std::int64_t, Story& out) override {
    std::lock_guard lock(Shared().mutex);
    for (const auto& m : Shared().messages) {
      if (m.reference != reference) continue;
      out.message = m;
      // The attempt is made up from the message: one second after submission, with code 0 if
      // delivered and 1 otherwise.
      if (m.attempts > 0) out.attempts.push_back({m.submitted_ms + 1000, m.state == State::kDelivered ? 0 : 1, m.answer});
      if (m.state == State::kDelivered) out.reports.push_back({m.delivered_ms, 1, m.delivered_ms});
      return ActionResult::kDone;
    }
    return ActionResult::kNotFound;
  }
  bool ReadDashboard(std::int64_t now_ms, std::int64_t, Dashboard& out) override {
    std::lock_guard lock(Shared().mutex);
    for (const auto& m : Shared().messages) Count(out.all, m.state);
    out.relay = true;
    out.queue_waiting = 1;
    for (int i = 59; i >= 0; --i) {
      // Rounds down to whole minutes, oldest first: a now_ms of 150000 is minute 2, so the last
      // entry starts at 120000 and the one before at 60000.
      std::int64_t start = (now_ms / 60000 - i) * 60000;
      out.minutes.push_back({start, i % 7, i % 5, i % 3, i % 11 == 0 ? 1 : 0});
    }
    return true;
  }
  bool ReadMetrics(std::int64_t, Metrics& out) override {
    std::lock_guard lock(Shared().mutex);
    out.accepted_total = static_cast<std::int64_t>(Shared().messages.size());
    for (const auto& m : Shared().messages) Count(out.by_state, m.state);
    out.bucket_counts.assign(std::size(kDeliveryBucketsMs), 0);
    return true;
  }
  ActionResult Retry(std::int64_t reference, const std::string& who, std::int64_t now_ms,
                     std::string& why) override {
    return Act(reference, who, "retry", "", now_ms, why, [](MessageView& m) { m.next_ms = 0; });
  }
  // Moving relay_state off "queued" makes a later cancel or retry of the same message return
  // kNotAllowed.
  ActionResult Cancel(std::int64_t reference, const std::string& who, const std::string& reason,
                      std::int64_t now_ms, std::string& why) override {
    return Act(reference, who, "cancel", reason, now_ms, why, [&reason](MessageView& m) {
      m.state = State::kUndeliverable;
      m.relay_state = "refused";
      m.answer = reason;
    });
  }
  bool Audit(int limit, std::vector<AuditEntry>& out) override {
    std::lock_guard lock(Shared().mutex);
    for (auto it = Shared().audit.rbegin(); it != Shared().audit.rend() && static_cast<int>(out.size()) < limit; ++it) {
      out.push_back(*it);
    }
    return true;
  }
  std::string LastError() const override { return {}; }

 private:
  // An unset filter passes everything. since_ms is inclusive and until_ms exclusive, so adjoining
  // ranges share no message.
  static bool Matches(const SearchFilter& f, const MessageView& m) {
    return (f.number.empty() || f.number == m.number) && (!f.reference || *f.reference == m.reference) &&
           (f.account.empty() || f.account == m.account) && (!f.state || *f.state == m.state) &&
           (!f.before_reference || m.reference < *f.before_reference) &&
           (!f.since_ms || m.submitted_ms >= f.since_ms) && (!f.until_ms || m.submitted_ms < f.until_ms);
  }
  static void Count(StateCounts& c, State s) {
    (s == State::kInTransit ? c.in_transit : s == State::kDelivered ? c.delivered : c.undeliverable)++;
  }
  // Checks, changes and records under one lock. An unknown reference or a message that is not
  // queued returns early, with nothing changed and no audit entry.
  template <typename Change>
  ActionResult Act(std::int64_t reference, const std::string& who, const char* action,
                   const std::string& detail, std::int64_t now_ms, std::string& why, Change change) {
    std::lock_guard lock(Shared().mutex);
    for (auto& m : Shared().messages) {
      if (m.reference != reference) continue;
      if (m.relay_state != "queued") {
        why = "此簡訊已不在轉送佇列中";
        return ActionResult::kNotAllowed;
      }
      change(m);
      // Entries are never removed, so the size plus one is a fresh id, starting at 1.
      auto id = static_cast<std::int64_t>(Shared().audit.size()) + 1;
      Shared().audit.push_back({id, now_ms, who, action, detail, reference});
      return ActionResult::kDone;
    }
    return ActionResult::kNotFound;
  }
};

}  // namespace

std::unique_ptr<ConsoleData> OpenConsoleData(const std::filesystem::path&, int, std::string&) {
  return std::make_unique<StubData>();
}

}  // namespace gw::console
