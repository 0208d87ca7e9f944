// The message store: every message the gateway accepted, under its
// reference. The gateway keeps two connections to it: one that writes, owned
// by the store writer thread, and one that reads, owned by the query thread
// (StoreWorker.h); a reader never waits for the writer. References are chosen
// by the writer (References.h); the store alone also never reuses one. How
// the store is kept is its engine's business (StoreEngine.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/Replies.h"

namespace gw {

struct Message {
  std::int64_t reference = 0;
  std::string account;  // CP950
  std::string number;
  std::string text;  // CP950
  std::uint8_t option = 0;
  std::string extra;              // as received
  std::int64_t submitted_ms = 0;  // Unix time in milliseconds
  std::int64_t due_ms = 0;        // when it counts as delivered (or undeliverable)
  bool undeliverable = false;
};

enum class Sync { kFull, kOff };

class RelayStore;
namespace console {
class ConsoleData;
}

// One connection to the message store.
class Store {
 public:
  virtual ~Store() = default;

  // One transaction holds a batch of inserts; a reference counts only once
  // Commit returned true. Begin inside a transaction already open nests:
  // that Commit keeps the work for the outer one, that Rollback undoes only
  // it (the one writer groups several kinds of work so).
  virtual bool Begin() = 0;
  // Stores `m` under `m.reference`, counted in the store's running totals
  // (written at the Commit, once for the batch; inside a transaction only).
  virtual bool Insert(const Message& m) = 0;
  virtual bool Commit() = 0;
  virtual void Rollback() = 0;
  // Waits for another connection's lock end at `deadline`, then the
  // statement fails as busy.
  virtual void SetDeadline(std::chrono::steady_clock::time_point deadline) = 0;

  // The store's own check of its file: true when sound, else false with
  // what it found.
  virtual bool QuickCheck(std::string& problem) = 0;
  // The highest reference the store holds or ever gave its key.
  virtual std::optional<std::int64_t> HighestReference() = 0;
  // True, with `what`, when what the store is kept in is no longer what was
  // opened (its file deleted, or replaced by another file).
  virtual bool Replaced(std::string& what) const = 0;

  enum class Found { kYes, kNo, kError };
  virtual Found Find(std::int64_t reference, const std::string& account, const std::string& number,
                     Message& out) = 0;
  // Every message, oldest first; false on a read error.
  virtual bool ForEach(const std::function<void(const Message&)>& visit) = 0;

  // The relay table on this connection and in its transactions (the
  // writer's Enqueue goes into the transaction of the message's insert),
  // with the relay table made when missing. Used no longer than this store.
  virtual std::unique_ptr<RelayStore> RelayTable(std::string& error) = 0;
  // The operators' actions (retry, cancel) on this connection and in its
  // transactions, the writer's; its reads are not used. Used no longer than
  // this store.
  virtual std::unique_ptr<console::ConsoleData> OperatorActions() = 0;
  // The replies (store/Replies.h) on this connection and in its
  // transactions, the writer's; nothing, with `error`, when the table cannot
  // be opened (the report port then refuses replies with 503).
  virtual std::unique_ptr<ReplyStore> ReplyTable(std::string& error) = 0;

  virtual std::string LastError() const = 0;
};

}  // namespace gw
