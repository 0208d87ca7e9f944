// Everything the relay mode adds to the gateway, as the store workers' relay
// hooks: queue a message inside its insert transaction (the writer's thread
// and connection), wake the relay after the commit, and answer a query from
// the relay's state (the reader's thread and connection). The relay's turns
// and the delivery reports are written by the same writer.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "relay/Relay.h"
#include "relay/RelaySettings.h"
#include "relay/ReportListener.h"
#include "store/StoreEngine.h"
#include "store/StoreWorker.h"

namespace gw {

// Who may hand over replies: replies-from's addresses (loopback when it is
// not set) and those of the Kannel URL's host, looked up now (which may
// wait for the resolver; the lookup failing is logged).
AddressSet RepliesPeers(const RelaySettings& settings);

// The store workers' hooks; this object must outlive the workers.
class RelayMode : public RelayHooks {
 public:
  // The relay tables on `writer` and `reader`, the store workers'
  // connections, with the attempts under way at the last stop queued again;
  // nothing runs yet.
  static std::unique_ptr<RelayMode> Open(const RelaySettings& settings, Store& writer,
                                         Store& reader, std::string& error);
  // Starts the report listener and the relay on `store`, with the Kannel
  // password already read into the settings, writing through `writer` (the
  // worker on the writer connection), which must run until Stop.
  bool Start(const StoreEngine& store, StoreWorker& writer, std::string& error);
  ~RelayMode() {
    if (finding_.joinable()) finding_.join();
  }
  // Stops the relay and the report listener, once what they handed the
  // writer came back.
  void Stop();

  // The writer's: queues a stored message.
  bool QueueStored(std::int64_t reference) override;
  // The writer's: the relay looks for the messages just committed.
  void AfterCommit() override {
    if (relay_) relay_->Wake();
  }
  // The reader's: the reply frame for a query about `m`; nothing when `m`
  // was accepted before the relay mode (the simulator's state holds for it).
  std::optional<std::string> QueryReply(const Message& m) override;

  // A message is due now (the console's retry): look at once. Safe from any thread.
  void Wake() { relay_->Wake(); }
  // A message claimed ahead and not sent yet, taken from the relay (the
  // console's cancel) or given back to it. Safe from any thread.
  bool Withdraw(std::int64_t reference) { return relay_->Withdraw(reference); }
  void GiveBack(std::int64_t reference) { relay_->GiveBack(reference); }
  // Kannel's password from now on (a reload read its file again).
  void SetPassword(std::shared_ptr<const kannel::Password> password) {
    relay_->SetPassword(std::move(password));
  }
  // Looks up who may hand over replies again (a reload), with
  // `replies_from` as replies-from now says, on a thread of its own: the
  // resolver may take seconds, the event loop does not wait for it.
  void FindRepliesPeers(std::string replies_from);

 private:
  explicit RelayMode(const RelaySettings& settings) : settings_(settings) {}

  RelaySettings settings_;
  std::unique_ptr<RelayStore> writer_;   // on the writer's connection, used on its thread
  std::unique_ptr<RelayStore> reader_;   // on the reader's connection
  std::unique_ptr<ReplyStore> replies_;  // on the writer's connection, used on its thread
  std::unique_ptr<ReportListener> reports_;
  std::unique_ptr<Relay> relay_;
  std::thread finding_;  // FindRepliesPeers's lookup
  std::atomic<bool> found_{true};
};

}  // namespace gw
