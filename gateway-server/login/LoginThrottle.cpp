/*
 * Counts failed logins per account and per address in two tables under one mutex, and makes a key
 * wait longer with each failure past its free ones. Each table pairs a list ordered by last
 * failure with a map from key to list entry, so both must change together.
 */
#include "login/LoginThrottle.h"

#include <algorithm>
#include <cstdint>

namespace gw {
namespace {

using namespace std::chrono_literals;

// The third failure in a row for a name, the tenth from an address (which
// may serve several people), starts a wait.
constexpr int kAccountFreeFailures = 2;
constexpr int kAddressFreeFailures = 9;
constexpr auto kLongestWait = std::chrono::minutes(5);
constexpr auto kForgetAfter = std::chrono::minutes(30);
// About 100 bytes an entry: a few MiB at most, whatever a guesser sends.
constexpr std::size_t kTracked = 20000;

FailureTable::Rule MakeRule(int free_failures, FailureTable::Clock::duration first_wait) {
  return {free_failures, first_wait, kLongestWait, kForgetAfter, kTracked};
}

}  // namespace

// The front has the oldest failure, so the loop can stop at the first entry that is still recent
// or still waiting.
void FailureTable::ForgetOld(Clock::time_point now) {
  while (!order_.empty() && now - order_.front().last_failure >= rule_.forget_after &&
         now >= order_.front().wait_until) {
    // The map goes first: its key is read from the list entry that pop_front destroys.
    entries_.erase(order_.front().key);
    order_.pop_front();
  }
}

bool FailureTable::Waiting(const std::string& key, Clock::time_point now) {
  ForgetOld(now);
  auto it = entries_.find(key);
  return it != entries_.end() && now < it->second->wait_until;
}

FailureTable::Clock::duration FailureTable::Fail(const std::string& key, Clock::time_point now) {
  ForgetOld(now);
  auto it = entries_.find(key);
  Order::iterator entry;
  if (it != entries_.end()) {
    entry = it->second;
    // Splicing moves the entry without invalidating the iterator the map holds.
    order_.splice(order_.end(), order_, entry);  // now the most recent
  } else {
    if (entries_.size() >= rule_.capacity && !order_.empty()) {
      entries_.erase(order_.front().key);
      order_.pop_front();
    }
    entry = order_.insert(order_.end(), Entry{key, 0, now, now});
    entries_.emplace(key, entry);
  }
  entry->failures += 1;
  entry->last_failure = now;
  int over = entry->failures - rule_.free_failures;
  if (over <= 0) return Clock::duration::zero();
  Clock::duration wait = rule_.first_wait;
  // With 2 free failures and a first wait of 1 s, the third failure waits 1 s, the fourth 2 s, the
  // fifth 4 s; the twelfth would reach 512 s and is cut to 300 s. Stopping at the longest wait
  // also keeps the doubling from overflowing however high the count goes.
  for (int i = 1; i < over && wait < rule_.longest_wait; ++i) wait *= 2;
  wait = std::min(wait, rule_.longest_wait);
  entry->wait_until = now + wait;
  return wait;
}

void FailureTable::Clear(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  order_.erase(it->second);
  entries_.erase(it);
}

LoginThrottle::LoginThrottle(Clock::duration first_wait)
    : accounts_(MakeRule(kAccountFreeFailures, first_wait)),
      addresses_(MakeRule(kAddressFreeFailures, first_wait)) {}

bool LoginThrottle::Blocked(std::string_view account, std::string_view address,
                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return accounts_.Waiting(std::string(account), now) ||
         addresses_.Waiting(std::string(address), now);
}

LoginThrottle::Waits LoginThrottle::Failed(std::string_view account, std::string_view address,
                                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return {accounts_.Fail(std::string(account), now), addresses_.Fail(std::string(address), now)};
}

// The address's failures stay counted, so logging in to one account does not reset the count for
// guesses at others.
void LoginThrottle::Succeeded(std::string_view account) {
  std::lock_guard lock(mutex_);
  accounts_.Clear(std::string(account));
}

}  // namespace gw
