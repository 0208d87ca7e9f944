// status: what the store holds and where the relay stands, read while the
// gateway runs or not.
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "admin/Admin.h"
#include "common/Clock.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "login/Accounts.h"
#include "login/AccountsSource.h"
#include "relay/Kannel.h"
#include "store/Messages.h"
#include "store/RelayStore.h"
#include "store/StoreEngine.h"

namespace gw::admin {
namespace {

// A file that cannot be examined gives "none" instead of failing the command; the write-ahead log
// may well be absent when no connection is open.
std::string FileSize(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return "none";
  return std::to_string(st.st_size) + " bytes";
}

// The first word is shown as it stands, without being parsed as a number; a missing or empty file
// gives "none".
std::string HighestFile(const std::filesystem::path& dir) {
  std::ifstream in(HighestReferenceFile(dir));
  std::string text;
  if (!(in >> text)) return "none";
  return text;
}

// Filled by Count in a single visit. The first line covers all messages, relayed or not; the relay
// counters cover only messages with a relay row, so their sum can be below the total. The overdue
// reports are a part of the waiting ones, not an addition to them.
struct Counts {
  std::int64_t all = 0, in_transit = 0, delivered = 0, undeliverable = 0;
  std::int64_t queued = 0, sending = 0, accepted = 0, refused = 0, expired = 0, cancelled = 0,
               reports_waiting = 0, reports_overdue = 0;
  // Means something only when reports_overdue is above 0; until then it stays 0.
  std::int64_t oldest_overdue_ms = 0;      // the submit of the oldest overdue one
  std::optional<RelayRow> oldest_waiting;  // the lowest reference still queued or sending
  // Set together with oldest_waiting, so one is present exactly when the other is.
  std::optional<Message> oldest_message;
  std::optional<RelayRow> last_answered;  // the highest reference with an answer
  std::optional<LastAttempt> last_attempt;
};

// Every message counted, oldest first, and the relay's last answer.
// `overdue_before`: a message awaiting its final report that was submitted
// at or before it is overdue.
bool Count(ReadOnlyStore& store, bool relay, std::int64_t overdue_before, Counts& c) {
  // Taken once, so that all messages without a relay row are judged against the same moment.
  const std::int64_t now = NowMs();
  auto count = [&](const Message& m, const RelayRow* relayed) {
    ++c.all;
    State state;
    // A relayed message's state follows from its row; without a row it follows from the message
    // and the clock.
    if (relayed) {
      const RelayRow& row = *relayed;
      state = RelayQueryState(row);
      switch (row.state) {
        case RelayState::kQueued: ++c.queued; break;
        case RelayState::kSending: ++c.sending; break;
        case RelayState::kAccepted: ++c.accepted; break;
        case RelayState::kRefused: ++c.refused; break;
        case RelayState::kExpired: ++c.expired; break;
        case RelayState::kCancelled: ++c.cancelled; break;
      }
      bool waiting = row.state == RelayState::kQueued || row.state == RelayState::kSending;
      // The visit goes from the lowest reference up, so the first waiting row found is the oldest
      // and later ones must not replace it.
      if (waiting && !c.oldest_waiting) {
        c.oldest_waiting = row;
        c.oldest_message = m;
      }
      if (AwaitsReport(row)) ++c.reports_waiting;
      // The increment comes last in the condition, so it happens only for an overdue report. It
      // compares the old value: with three overdue, the counter goes 0 to 1 and sets the time,
      // then 1 to 2 and 2 to 3 only count.
      if (AwaitsReport(row) && m.submitted_ms <= overdue_before && c.reports_overdue++ == 0) {
        c.oldest_overdue_ms = m.submitted_ms;  // the visit goes by reference: the oldest first
      }
      // Overwritten at each answered row, so the row left at the end is the one with the highest
      // reference.
      if (!row.answer.empty()) c.last_answered = row;
    } else {
      state = StateAt(m, now);
    }
    switch (state) {
      case State::kInTransit: ++c.in_transit; break;
      case State::kDelivered: ++c.delivered; break;
      case State::kUndeliverable: ++c.undeliverable; break;
    }
    return true;
  };
  // The last attempt is read only after a complete visit and only for a store that has relayed;
  // otherwise last_attempt stays empty and the caller falls back on last_answered.
  return store.Visit({}, ReadOnlyStore::Order::kOldestFirst, count) &&
         (!relay || store.ReadLastAttempt(c.last_attempt));
}

std::string StateName(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

// A failure is printed in place of the number and does not change the exit code, so the rest of
// the status still appears.
void PrintAccountCount(const StoreEngine& engine) {
  std::vector<Account> accounts;
  std::string error;
  auto source = engine.OpenLogins(LoginList::kAccounts, error);
  if (source && source->Load(accounts, error)) {
    std::printf("accounts: %zu\n", accounts.size());
  } else {
    std::printf("accounts: %s\n", error.c_str());
  }
}

}  // namespace

// Prints as it goes: the lines about the directory and the store may already be out when a later
// step fails and 1 is returned. A store that does not exist yet, or has relayed nothing, is a
// normal result and ends early with 0.
int Status(const std::filesystem::path& dir, std::int64_t report_timeout_ms,
           const std::optional<std::string>& database) {
  std::printf("data directory: %s\n", dir.string().c_str());
  std::string error;
  const auto engine = ChooseStoreEngine(dir, database, error);
  if (!engine) {
    gw::log::Error(error);
    return 1;
  }
  // A PostgreSQL store's accounts are counted once the store is known to
  // be there: looking at them makes no store.
  if (!database) PrintAccountCount(*engine);
  std::error_code ec;
  const auto file = MessageStore(dir);
  if (database) {
    std::printf("message store: %s\n", engine->Name().c_str());
  } else if (!std::filesystem::exists(file, ec)) {
    std::printf("message store: none yet (%s)\n", file.string().c_str());
    return 0;
  } else {
    std::printf("message store: %s, %s (write-ahead log %s)\n", file.string().c_str(),
                FileSize(file).c_str(), FileSize(StoreCompanion(dir, "-wal")).c_str());
  }
  auto store = engine->OpenReadOnly(error);
  if (!store) {
    gw::log::Error(error);
    return 1;
  }
  if (database) PrintAccountCount(*engine);
  Counts c;
  // One read transaction: every figure below comes from the same moment.
  bool ok = store->BeginRead();
  const bool relay = ok && store->Relayed();
  // Each step runs only if those before it succeeded, so one check below covers them all and
  // nothing is counted outside the transaction.
  ok = ok && Count(*store, relay, NowMs() - report_timeout_ms, c);
  const std::int64_t highest = ok ? store->HighestReference().value_or(0) : 0;
  if (!ok) {
    gw::log::Error("message store: " + store->LastError());
    return 1;
  }
  // All the store's figures are in memory by now, so the transaction need not stay open during the
  // printing.
  store->EndRead();
  if (database) {
    // The gateways reserve references in blocks: this counts those reserved.
    std::printf("highest reference: %lld (reserved by the gateways)\n",
                static_cast<long long>(highest));
  } else {
    // The two numbers can differ: messages.highest may run ahead of the store, and it is read
    // here, after the transaction has ended.
    std::printf("highest reference: %lld in the store, %s in messages.highest\n",
                static_cast<long long>(highest), HighestFile(dir).c_str());
  }
  std::printf("messages: %lld (%s %lld, %s %lld, %s %lld)\n", static_cast<long long>(c.all),
              StateName(text::kInTransit).c_str(), static_cast<long long>(c.in_transit),
              StateName(text::kDelivered).c_str(), static_cast<long long>(c.delivered),
              StateName(text::kUndeliverable).c_str(), static_cast<long long>(c.undeliverable));
  if (!relay) {
    std::printf("relay: no message relayed to Kannel yet\n");
    return 0;
  }
  std::printf("relay queue: %lld waiting (queued %lld, sending %lld); accepted by Kannel %lld, "
              "refused %lld, given up past their validity %lld, cancelled by an operator %lld\n",
              static_cast<long long>(c.queued + c.sending), static_cast<long long>(c.queued),
              static_cast<long long>(c.sending), static_cast<long long>(c.accepted),
              static_cast<long long>(c.refused), static_cast<long long>(c.expired),
              static_cast<long long>(c.cancelled));
  if (c.oldest_waiting) {
    const RelayRow& r = *c.oldest_waiting;
    // The message is used without a check because Count sets it along with the row. The next try
    // is shown for a queued message only; the temporary string behind c_str() lives until printf
    // returns.
    std::printf(
        "oldest waiting: message %lld, accepted %s, %d attempt(s)%s\n",
        static_cast<long long>(r.reference), ShownTime(c.oldest_message->submitted_ms).c_str(),
        r.attempts,
        r.state == RelayState::kQueued ? (", next try " + ShownTime(r.next_ms)).c_str() : "");
  }
  // The recorded attempt is preferred, as it carries its own answer time; its number may be
  // missing and is then left out of the line.
  if (c.last_attempt) {
    const LastAttempt& a = *c.last_attempt;
    std::string attempt = a.number ? ", attempt " + std::to_string(*a.number) : "";
    std::printf("Kannel's last answer: message %lld%s: %s, answered %s\n",
                static_cast<long long>(a.reference), attempt.c_str(), a.answer.c_str(),
                ShownTime(a.at_ms).c_str());
  } else if (c.last_answered) {
    // A store from before the attempts table: the answer kept with the
    // message that was answered last.
    const RelayRow& r = *c.last_answered;
    std::string when;
    // Only a queued message with an attempt behind it has a next try to count back from; for the
    // others the time is left out. With a next try at 1,000,000 ms and a delay of 60,000 ms, the
    // answer is put at 940,000 ms.
    if (r.state == RelayState::kQueued && r.attempts > 0) {
      // A retried attempt's answer came one retry delay before its next try.
      when = ", answered " + ShownTime(r.next_ms - kannel::RetryDelayMs(r.attempts));
    }
    std::printf("Kannel's last answer: message %lld, attempt %d: %s%s\n",
                static_cast<long long>(r.reference), r.attempts, r.answer.c_str(), when.c_str());
  } else {
    std::printf("Kannel's last answer: none yet\n");
  }
  std::printf("reports waiting: %lld (accepted by Kannel, no final delivery report yet)\n",
              static_cast<long long>(c.reports_waiting));
  // Without an overdue report the time is still 0 and would be shown as a date, so the phrase is
  // left empty.
  const std::string oldest =
      c.reports_overdue > 0 ? "; the oldest submitted " + ShownTime(c.oldest_overdue_ms) : "";
  // The limit is shown in whole minutes, rounded down: 90,000 ms prints as 1, though the count
  // itself used the exact milliseconds.
  std::printf("reports overdue: %lld (of them, none within %lld minutes of the submit%s; "
              "list --overdue shows them)\n",
              static_cast<long long>(c.reports_overdue),
              static_cast<long long>(report_timeout_ms / 60000), oldest.c_str());
  return 0;
}

}  // namespace gw::admin
