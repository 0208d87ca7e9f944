// Slows password guessing. Failed logins are counted per account name and
// per client address, and after a few in a row each further login of that
// name or from that address is refused unchecked for a growing wait. Checks
// under way count too: a name or address may have only as many checks under
// way as it has failures left before its wait (one once it has waited), and
// a login beyond that waits for one of them to end. So guesses sent at the
// same moment get no more checks than guesses one after another, while
// right passwords sent together all pass, a few at a time.
//
// An address that logged in to an account is known to it for a while: the
// account's wait does not hold that name from there (guessing an account
// from elsewhere does not lock its owner out), nor does the address's (a
// guesser trying names from an office's shared address does not lock its
// people out). The pair's own failures still hold it, so guesses of that
// name from that address stay bounded too.
//
// Every table is bounded. A failure table makes room from its entries that
// have not started a wait first, so made-up names cannot push a waiting
// account out; known addresses are kept per account with a bound per
// account, and at the bound on all of them the account holding the most
// gives one up: one account's logins from many addresses push out only its
// own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gw {

using ThrottleClock = std::chrono::steady_clock;

struct FailureRule {
  int free_failures;                   // this many in a row cost no wait
  ThrottleClock::duration first_wait;  // after the next one; doubles with each further one
  ThrottleClock::duration longest_wait;
  ThrottleClock::duration forget_after;  // no failure for this long: the count starts again
  std::size_t capacity;
};

// Failures in a row of one key, the wait they started, and its checks
// under way.
struct FailureCount {
  int failures = 0;
  int checking = 0;
  ThrottleClock::time_point last_failure{}, wait_until{};
};

// Counts a failure at `now`; the wait it starts (zero while failures are free).
ThrottleClock::duration CountFailure(FailureCount& count, const FailureRule& rule,
                                     ThrottleClock::time_point now);
// True when the checks under way take all the failures left before a wait
// (or the one check a key that has waited may have).
bool ChecksTaken(const FailureCount& count, const FailureRule& rule);

// Failures of one kind of key (account names, or addresses).
class FailureTable {
 public:
  using Clock = ThrottleClock;
  using Rule = FailureRule;

  explicit FailureTable(Rule rule) : rule_(rule) {}

  // True while `key` must wait.
  bool Waiting(const std::string& key, Clock::time_point now);
  // True while `key` has as many checks under way as it may have.
  bool Busy(const std::string& key) const;
  // A check of `key` starts, and ends (before its failure is counted).
  void Started(const std::string& key, Clock::time_point now);
  void Ended(const std::string& key);
  // Counts a failure; the wait it starts (zero while failures are free).
  Clock::duration Fail(const std::string& key, Clock::time_point now);
  // Ends the key's failures and its wait.
  void Clear(const std::string& key);
  std::size_t size() const { return entries_.size(); }
  // Keys that must wait at `now` (walks the table, which is bounded).
  std::size_t WaitingCount(Clock::time_point now) const;

 private:
  struct Entry {
    std::string key;
    FailureCount count;
    bool held = false;  // failed beyond the free failures: in held_
  };
  using Order = std::list<Entry>;  // least recent failure first

  void ForgetOld(Order& order, Clock::time_point now);
  // The key's entry, made (making room when full) if there is none.
  Order::iterator Take(const std::string& key, Clock::time_point now);
  void Erase(Order::iterator entry);
  // Puts the entry last in the list its failures belong to.
  void Place(Order::iterator entry);

  Rule rule_;
  // Entries within their free failures make room first: a flood of names
  // tried once each cannot push out one that is waiting.
  Order free_, held_;
  std::unordered_map<std::string, Order::iterator> entries_;
};

// Account and address pairs that logged in, each for `remember` after its
// latest success, with the pair's own failures since; at most `per_account`
// addresses of one account (its least recent makes room) and `capacity` in
// all (the least recent of the account with the most makes room).
class KnownAddresses {
 public:
  using Clock = ThrottleClock;

  KnownAddresses(Clock::duration remember, std::size_t per_account,
                 std::size_t capacity = std::numeric_limits<std::size_t>::max(),
                 FailureRule pair_rule = {2, std::chrono::seconds(1), std::chrono::minutes(5),
                                          std::chrono::minutes(30), 0});
  void Succeeded(std::string_view account, std::string_view address, Clock::time_point now);
  bool Known(std::string_view account, std::string_view address, Clock::time_point now);
  // Known to any account.
  bool KnownAnywhere(std::string_view address, Clock::time_point now);
  // The pair's own failures and checks, for a known pair (nothing happens
  // for another).
  bool PairWaiting(std::string_view account, std::string_view address, Clock::time_point now);
  bool PairBusy(std::string_view account, std::string_view address, Clock::time_point now);
  void PairStarted(std::string_view account, std::string_view address, Clock::time_point now);
  void PairEnded(std::string_view account, std::string_view address);
  Clock::duration PairFail(std::string_view account, std::string_view address,
                           Clock::time_point now);
  std::size_t size() const { return size_; }
  std::size_t AddressesOf(std::string_view account) const;

 private:
  struct Entry {
    std::string address;
    Clock::time_point last;
    FailureCount failures;
  };
  using Order = std::list<Entry>;  // least recent success first
  struct Account {
    Order order;
    std::unordered_map<std::string, Order::iterator> by_address;
  };
  using Accounts = std::unordered_map<std::string, Account>;

  // The pair's entry while it is remembered, else null; forgets the
  // account's old entries on the way.
  Entry* Find(std::string_view account, std::string_view address, Clock::time_point now);
  void ForgetOld(Accounts::iterator account, Clock::time_point now);
  void EraseFirst(Accounts::iterator account);
  void SweepIfDue(Clock::time_point now);

  Clock::duration remember_;
  std::size_t per_account_, capacity_;
  FailureRule pair_rule_;
  Accounts accounts_;
  std::unordered_map<std::string, std::size_t> accounts_of_address_;
  std::size_t size_ = 0;
  Clock::time_point next_sweep_{};
};

class LoginThrottle {
 public:
  using Clock = ThrottleClock;

  // The 3rd failure in a row for an account, the 10th from an address,
  // starts a wait of `first_wait`, doubling with each further one up to 5 min.
  explicit LoginThrottle(Clock::duration first_wait);

  struct Standing {
    bool blocked = false;
    bool busy = false;   // not blocked, but must wait for a check under way to end
    bool known = false;  // the address logged in to the account recently
  };
  // Whether a login would be refused unchecked now: a known pair only while
  // its own failures hold it, another while the address or the account waits.
  Standing Judge(std::string_view account, std::string_view address, Clock::time_point now);
  bool Blocked(std::string_view account, std::string_view address, Clock::time_point now) {
    return Judge(account, address, now).blocked;
  }
  // Whether some account logged in from the address recently.
  bool KnownAddress(std::string_view address, Clock::time_point now);

  struct Waits {
    Clock::duration account{}, address{};
  };
  // A check under way, from Begin until Succeeded or Failed; one that goes
  // without either (the password was never looked at) just ends.
  class Attempt {
   public:
    Attempt() = default;
    Attempt(Attempt&& other) noexcept { *this = std::move(other); }
    Attempt& operator=(Attempt&& other) noexcept;
    ~Attempt() { End(); }
    bool allowed() const { return state_ == State::kStarted; }
    bool blocked() const { return state_ == State::kBlocked; }
    bool busy() const { return state_ == State::kBusy; }

   private:
    friend class LoginThrottle;
    enum class State { kNone, kStarted, kBlocked, kBusy };
    void End();
    LoginThrottle* throttle_ = nullptr;
    State state_ = State::kNone;
    bool known_ = false;
    std::string account_, address_;
  };
  // Judges the login and, when it may be checked now, starts its check, in
  // one step: of two logins at the same moment, the second sees the first
  // one's check under way. A busy attempt has not started: it may begin once
  // a check under way has ended.
  Attempt Begin(std::string_view account, std::string_view address, Clock::time_point now);
  // As Begin, waiting up to `limit` while it would be busy.
  Attempt BeginWithin(std::string_view account, std::string_view address, Clock::duration limit);
  // The check's end: a right password, or a failure (the waits it started).
  void Succeeded(Attempt& attempt, Clock::time_point now);
  Waits Failed(Attempt& attempt, Clock::time_point now);

  // A failure of a check made without Begin.
  Waits Failed(std::string_view account, std::string_view address, Clock::time_point now);
  // A right password clears the account's count (unless the account is
  // waiting), not the address's: a guesser holding one good account cannot
  // reset its own address that way. The address is remembered as the
  // account's own, and the pair's failures end.
  void Succeeded(std::string_view account, std::string_view address, Clock::time_point now);
  // Account names and addresses that wait at `now`, for the console.
  struct Held {
    std::size_t accounts = 0, addresses = 0;
  };
  Held Holding(Clock::time_point now);

 private:
  Standing JudgeLocked(std::string_view account, std::string_view address, Clock::time_point now);
  Attempt BeginLocked(std::string_view account, std::string_view address, Clock::time_point now);
  void EndLocked(Attempt& attempt);
  void SucceededLocked(std::string_view account, std::string_view address, Clock::time_point now);
  Waits FailedLocked(std::string_view account, std::string_view address, Clock::time_point now);

  std::mutex mutex_;
  std::condition_variable ended_;  // a check ended: a busy login may begin
  FailureTable accounts_, addresses_;
  KnownAddresses known_;
};

}  // namespace gw
