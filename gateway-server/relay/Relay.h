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

namespace gw {

class StoreEngine;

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
  // any thread.
  void SetPassword(std::shared_ptr<const kannel::Password> password);
  // A message claimed ahead (marked sending) but not handed to libcurl yet
  // is taken out of the relay's hands: true when it was one, and then it is
  // never sent unless given back. Safe from any thread.
  bool Withdraw(std::int64_t reference);
  // A withdrawn message goes out after all (its cancel was not stored).
  void GiveBack(std::int64_t reference);

 private:
  struct Job;
  Relay(const RelaySettings& settings, std::string report_base, std::unique_ptr<RelayStore> relay_store);
  void Run();
  void Send(std::vector<DueMessage>& due);
  int ReadyCount();
  // Starts requests for ready messages while the window has room.
  void SendReady();
  // How many more messages a store turn may mark sending.
  int MarksWanted();
  bool StoreTurn();
  int InFlight() const { return static_cast<int>(jobs_.size()); }
  void Collect();
  std::optional<std::int64_t> DueInMs();

  RelaySettings settings_;  // the password under password_mutex_
  std::mutex password_mutex_;
  std::string report_base_;
  std::unique_ptr<RelayStore> relay_store_;
  void* multi_ = nullptr;  // CURLM
  std::unordered_map<void*, std::unique_ptr<Job>> jobs_;  // by CURL easy handle
  std::mutex ready_mutex_;  // over ready_ and withdrawn_
  std::vector<DueMessage> ready_;  // marked sending (committed), not sent yet
  std::unordered_map<std::int64_t, DueMessage> withdrawn_;  // by reference
  std::vector<AttemptResult> results_;  // finished attempts not stored yet
  std::vector<std::string> lines_;      // what to print once they are
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace gw
