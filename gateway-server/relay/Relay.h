// The relay: a thread of its own that sends queued messages to Kannel's
// sendsms interface over libcurl's multi interface, several at once. What
// came of each, the expiries and the next messages to send (marked sending,
// claimed ahead of the window) go to the store's one writer as a turn, one
// at a time; the relay's thread never waits for its commit but goes on with
// the messages claimed before. The event loop only wakes it after a commit;
// it never waits on Kannel or on the relay's bookkeeping. While it holds
// messages it turns at least every third of its lease (--relay-lease), which
// renews its claims on a store several gateways share; on such a store it
// also looks once a second for work the others left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "relay/RelaySettings.h"
#include "relay/Trouble.h"
#include "store/RelayStore.h"
#include "store/StoreWorker.h"

namespace gw {

class StoreEngine;

class Relay {
 public:
  // `report_base` is what the report URLs start with (http://ADDR:PORT).
  // Turns go to `writer` and are written on `table`, the relay table on the
  // writer's connection; the relay reads on a connection of its own, opened
  // from `store`. Both must outlive the relay.
  static std::unique_ptr<Relay> Start(const RelaySettings& settings, const std::string& report_base,
                                      const StoreEngine& store, StoreWorker& writer,
                                      RelayStore& table, std::string& error);
  // Stops the thread once the turn with the writer is done; attempts under
  // way are redone at the next start (RelayMode::Open).
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // New messages are queued: look now. Safe from any thread.
  void Wake();
  // Kannel's password from now on (a reload read its file again). Safe from
  // any thread. Until there is one (the file was missing at start), messages
  // wait and the file is looked for again at each retry.
  void SetPassword(std::shared_ptr<const kannel::Password> password);
  // A message claimed ahead (marked sending) but not handed to libcurl yet
  // is taken out of the relay's hands: true when it was one, and then it is
  // never sent unless given back. Safe from any thread.
  bool Withdraw(std::int64_t reference);
  // A withdrawn message goes out after all (its cancel was not stored).
  void GiveBack(std::int64_t reference);

 private:
  struct Job;
  class TurnJob;
  class OverdueJob;
  // The way to Kannel as some attempts showed it.
  struct Seen {
    bool answered = false;  // Kannel answered one of them (accepted or refused)
    Trouble trouble = Trouble::kNone;
    std::string detail;  // the last failure's answer or error
    // `later` after this one: its failure is the last one.
    void Add(const Seen& later);
  };
  Relay(const RelaySettings& settings, std::string report_base,
        std::unique_ptr<RelayStore> relay_store, StoreWorker& writer, RelayStore& table);
  void Run();
  void Send(std::vector<DueMessage>& due);
  int ReadyCount();
  // Messages claimed and not yet finished: in flight, ready or withdrawn.
  bool Holding();
  // Starts requests for ready messages while the window has room.
  void SendReady();
  // How many more messages a store turn may mark sending.
  int MarksWanted();
  // Hands the results so far and, when `marking`, the marks wanted to the
  // writer.
  void PostTurn(bool marking);
  // Whether a turn is with the writer; when none, the results of a failed
  // one are taken back first. A stored turn's attempts are told of first.
  bool TurnOut();
  bool TakeBackLocked();  // TurnOut's part under ready_mutex_
  bool TurnFailed();      // the last turn failed (asked once)
  // The writer's, after the turn's commit (or its failure).
  void TurnDone(TurnJob& turn, bool stored);
  int InFlight() const { return static_cast<int>(jobs_.size()); }
  void Collect();
  std::optional<std::int64_t> DueInMs();
  bool HasPassword();
  // Without a password, reads its file again (at most once a retry delay).
  void LookForPassword(std::int64_t now_ms);
  // What the attempts of a turn showed about the way to Kannel, once they
  // are stored.
  void Observe(const Seen& seen, std::int64_t now_ms);
  // The trouble's line when one is due; the milliseconds until the next.
  std::optional<std::int64_t> TellTrouble(std::int64_t now_ms);
  std::string TroubleText(const TroubleLog::Line& line);
  // Every few seconds: counts the messages whose final report is overdue,
  // keeps the figure in the store for the console when it changed, and at
  // most once a minute warns when they number otherwise than last told. The
  // milliseconds until the next count.
  std::int64_t WatchOverdue(std::int64_t now_ms);
  struct Overdue {
    std::int64_t count = 0, since_ms = 0;
    bool operator==(const Overdue&) const = default;
  };
  void TellOverdue(const Overdue& overdue, std::int64_t timeout_ms);
  // Hands the figure to the writer; false while the last one is still with it.
  bool PostOverdue(const Overdue& overdue);
  // The writer's, after the figure's commit (or its failure).
  void OverdueDone(bool stored);

  RelaySettings settings_;  // the password under password_mutex_
  std::mutex password_mutex_;
  std::string report_base_;
  std::unique_ptr<RelayStore> relay_store_;  // the relay thread's reads
  StoreWorker& writer_;
  RelayStore& table_;      // on the writer's connection: its thread's only
  void* multi_ = nullptr;  // CURLM
  std::unordered_map<void*, std::unique_ptr<Job>> jobs_;  // by CURL easy handle
  std::mutex ready_mutex_;                                // over the members up to turn_done_
  std::vector<DueMessage> ready_;  // marked sending (committed), not sent yet
  std::unordered_map<std::int64_t, DueMessage> withdrawn_;  // by reference
  bool turn_out_ = false;                                   // a turn is with the writer
  bool turn_failed_ = false;
  std::vector<AttemptResult> returned_;  // a failed turn's results, to go again
  std::vector<std::string> returned_lines_;
  Seen returned_seen_;  // what a failed turn's attempts showed, to be told with the next
  std::optional<Seen> stored_seen_;  // a stored turn's, to be told by the relay's thread
  bool overdue_out_ = false;         // an overdue figure is with the writer
  bool overdue_failed_ = false;      // it was not stored: written again at the next count
  std::condition_variable turn_done_;
  std::vector<AttemptResult> results_;  // finished attempts not handed over yet
  std::vector<std::string> lines_;      // what to print once they are stored
  Seen seen_;  // the way to Kannel of the attempts collected since the last turn
  TroubleLog trouble_;
  std::int64_t password_tried_ms_ = 0;
  std::chrono::steady_clock::time_point last_turn_{};  // when the last turn was handed over
  std::optional<std::int64_t> overdue_counted_ms_, overdue_told_ms_;
  std::optional<Overdue> overdue_shown_;  // what the store holds (or was handed to hold)
  std::int64_t overdue_told_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace gw
