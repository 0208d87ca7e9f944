// The message store as the administrator commands read it (status, list,
// backup) while the gateway may be running: a connection that only reads.
// It creates nothing (a missing store is the caller's to tell), writes no
// schema, and waits for another connection's lock only briefly, so that a
// running gateway is never held up by it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "store/RelayStore.h"
#include "store/Store.h"

namespace gw {

// Which messages a visit goes through; every filter given must hold.
struct StoredFilter {
  std::optional<std::string> number;     // exactly this number
  std::optional<std::string> account;    // exactly this account, CP950
  std::optional<std::int64_t> since_ms;  // submitted at or after (Unix ms)
};

// The latest finished sendsms attempt, from the attempts' history.
struct LastAttempt {
  std::int64_t reference = 0;
  std::int64_t at_ms = 0;
  std::optional<int> number;  // which attempt of its message, by the relay's count
  std::string answer;
};

class ReadOnlyStore {
 public:
  virtual ~ReadOnlyStore() = default;

  // A read transaction: everything read until EndRead comes from the store
  // as at one commit, and no writer waits for it.
  virtual bool BeginRead() = 0;
  virtual void EndRead() = 0;

  // Whether a message was ever relayed (the store has its relay table).
  virtual bool Relayed() = 0;
  enum class Order { kOldestFirst, kNewestFirst };
  // Each message that passes `filter`, in reference order, with its relay
  // row (null when it was not relayed), until `visit` returns false. False
  // on a read error.
  virtual bool Visit(const StoredFilter& filter, Order order,
                     const std::function<bool(const Message&, const RelayRow*)>& visit) = 0;
  // The newest finished attempt by its time, none when there is none (also
  // in a store from before the attempts' history). False on a read error.
  virtual bool ReadLastAttempt(std::optional<LastAttempt>& out) = 0;
  // The highest reference the store has handed out.
  virtual std::optional<std::int64_t> HighestReference() = 0;

  // A consistent copy of the store (as at one commit, while writers go on)
  // into `copy`, an empty file made for it.
  virtual bool CopyTo(const std::filesystem::path& copy, std::string& error) = 0;
  // Makes such a copy a store of its own that never hands out a reference
  // up to `highest`, and checks it: `check` gets the check's first line,
  // "ok" when the copy is sound.
  virtual bool SealCopy(const std::filesystem::path& copy, std::int64_t highest, std::string& check,
                        std::string& error) = 0;

  virtual std::string LastError() const = 0;
};

}  // namespace gw
