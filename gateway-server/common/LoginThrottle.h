// Slows password guessing: failed logins are counted per account name and
// per client address, and after a few in a row each further login of that
// name or from that address is refused unchecked for a growing wait. Both
// tables are bounded; the entry failed least recently makes room, and an
// entry with no failure for a long time is forgotten. An address that has
// logged in to an account before is remembered for a while (bounded too),
// and the account's wait does not hold it: guessing an account from
// elsewhere does not lock its owner out. The dialog's logins
// (login/LoginWorkers.h) and the console's sign-ins each keep one.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gw {

// Failures of one kind of key (account names, or addresses).
class FailureTable {
 public:
  using Clock = std::chrono::steady_clock;

  struct Rule {
    int free_failures;              // this many in a row cost no wait
    Clock::duration first_wait;     // after the next one; doubles with each further one
    Clock::duration longest_wait;
    Clock::duration forget_after;   // no failure for this long: the count starts again
    std::size_t capacity;
  };

  explicit FailureTable(Rule rule) : rule_(rule) {}

  // True while `key` must wait.
  bool Waiting(const std::string& key, Clock::time_point now);
  // Counts a failure; the wait it starts (zero while failures are free).
  Clock::duration Fail(const std::string& key, Clock::time_point now);
  void Clear(const std::string& key);
  std::size_t size() const { return entries_.size(); }
  // Keys that must wait at `now` (walks the table, which is bounded).
  std::size_t WaitingCount(Clock::time_point now) const;

 private:
  struct Entry {
    std::string key;
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point wait_until;
  };
  using Order = std::list<Entry>;  // least recent failure first

  void ForgetOld(Clock::time_point now);

  Rule rule_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> entries_;
};

// Account and address pairs that logged in, each for `remember` after its
// latest success; the least recent makes room at `capacity`.
class KnownAddresses {
 public:
  using Clock = std::chrono::steady_clock;

  KnownAddresses(Clock::duration remember, std::size_t capacity)
      : remember_(remember), capacity_(capacity) {}
  void Succeeded(std::string_view account, std::string_view address, Clock::time_point now);
  bool Known(std::string_view account, std::string_view address, Clock::time_point now);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string key;
    Clock::time_point last;
  };
  using Order = std::list<Entry>;  // least recent success first
  static std::string Key(std::string_view account, std::string_view address);
  void ForgetOld(Clock::time_point now);

  Clock::duration remember_;
  std::size_t capacity_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> entries_;
};

class LoginThrottle {
 public:
  using Clock = FailureTable::Clock;

  // The 3rd failure in a row for an account, the 10th from an address,
  // starts a wait of `first_wait`, doubling with each further one up to 5 min.
  explicit LoginThrottle(Clock::duration first_wait);

  // True while the address waits, or the account waits and the address has
  // not logged in to it within the last 30 days.
  bool Blocked(std::string_view account, std::string_view address, Clock::time_point now);
  struct Waits {
    Clock::duration account{}, address{};
  };
  Waits Failed(std::string_view account, std::string_view address, Clock::time_point now);
  // A right password clears the account's count (unless the account is
  // waiting), not the address's: a guesser holding one good account cannot
  // reset its own address that way. The address is remembered as the
  // account's own.
  void Succeeded(std::string_view account, std::string_view address, Clock::time_point now);
  // Account names and addresses that wait at `now`, for the console.
  struct Held {
    std::size_t accounts = 0, addresses = 0;
  };
  Held Holding(Clock::time_point now);

 private:
  std::mutex mutex_;
  FailureTable accounts_, addresses_;
  KnownAddresses known_;
};

}  // namespace gw
