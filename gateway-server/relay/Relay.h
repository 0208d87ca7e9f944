// The relay: a thread of its own that sends queued messages to Kannel's
// sendsms interface over libcurl's multi interface, several at once, and
// keeps what came of each in the relay_store. The event loop only wakes it after
// a commit; it never waits on Kannel or on the relay's bookkeeping.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "relay/RelaySettings.h"
#include "store/RelayStore.h"
#include "relay/Trouble.h"

namespace gw {

class StoreEngine;

// sendsms requests open at once (each a descriptor while it lasts).
constexpr int kRelayRequests = 64;

class Relay {
 public:
  // `report_base` is what the report URLs start with (http://ADDR:PORT);
  // the relay table on a connection of its own, opened from `store`.
  static std::unique_ptr<Relay> Start(const RelaySettings& settings, const std::string& report_base,
                                      const StoreEngine& store, std::string& error);
  ~Relay();  // stops the thread; attempts under way are redone at the next start
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // New messages are queued: look now. Safe from any thread.
  void Wake();
  // Kannel's password from now on (a reload read its file again). Safe from
  // any thread. Until there is one (the file was missing at start), messages
  // wait and the file is looked for again at each retry.
  void SetPassword(std::shared_ptr<const kannel::Password> password);

 private:
  struct Job;
  Relay(const RelaySettings& settings, std::string report_base, std::unique_ptr<RelayStore> relay_store);
  void Run();
  void Send(std::vector<DueMessage>& due);
  // Starts requests for ready messages while the window has room.
  void SendReady();
  // How many more messages a store turn may mark sending.
  int MarksWanted() const;
  bool StoreTurn();
  int InFlight() const { return static_cast<int>(jobs_.size()); }
  void Collect();
  std::optional<std::int64_t> DueInMs();
  bool HasPassword();
  // Without a password, reads its file again (at most once a retry delay).
  void LookForPassword(std::int64_t now_ms);
  // What the attempts collected since the last turn showed about the way
  // to Kannel, once they are stored.
  void Observe(std::int64_t now_ms);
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

  RelaySettings settings_;  // the password under password_mutex_
  std::mutex password_mutex_;
  std::string report_base_;
  std::unique_ptr<RelayStore> relay_store_;
  void* multi_ = nullptr;  // CURLM
  std::unordered_map<void*, std::unique_ptr<Job>> jobs_;  // by CURL easy handle
  std::vector<DueMessage> ready_;  // marked sending (committed), not sent yet
  std::vector<AttemptResult> results_;  // finished attempts not stored yet
  std::vector<std::string> lines_;      // what to print once they are
  // The way to Kannel of the attempts collected since the last turn, and
  // how it is told.
  struct Seen {
    bool answered = false;  // Kannel answered one of them (accepted or refused)
    Trouble trouble = Trouble::kNone;
    std::string detail;     // the last failure's answer or error
  } seen_;
  TroubleLog trouble_;
  std::int64_t password_tried_ms_ = 0;
  std::optional<std::int64_t> overdue_counted_ms_, overdue_told_ms_;
  std::optional<Overdue> overdue_shown_;  // what the store holds
  std::int64_t overdue_told_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace gw
