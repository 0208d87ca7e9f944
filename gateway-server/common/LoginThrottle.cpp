#include "common/LoginThrottle.h"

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
// Addresses an account logged in from, and for how long after each success.
constexpr auto kRememberKnown = std::chrono::hours(24 * 30);
constexpr std::size_t kKnownTracked = 20000;

FailureTable::Rule MakeRule(int free_failures, FailureTable::Clock::duration first_wait) {
  return {free_failures, first_wait, kLongestWait, kForgetAfter, kTracked};
}

}  // namespace

void FailureTable::ForgetOld(Clock::time_point now) {
  while (!order_.empty() && now - order_.front().last_failure >= rule_.forget_after &&
         now >= order_.front().wait_until) {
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

std::string KnownAddresses::Key(std::string_view account, std::string_view address) {
  std::string key(account);
  key += '\0';  // in neither a frame's account field nor an address
  key += address;
  return key;
}

void KnownAddresses::ForgetOld(Clock::time_point now) {
  while (!order_.empty() && now - order_.front().last >= remember_) {
    entries_.erase(order_.front().key);
    order_.pop_front();
  }
}

void KnownAddresses::Succeeded(std::string_view account, std::string_view address,
                               Clock::time_point now) {
  ForgetOld(now);
  std::string key = Key(account, address);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second->last = now;
    order_.splice(order_.end(), order_, it->second);  // now the most recent
    return;
  }
  if (entries_.size() >= capacity_ && !order_.empty()) {
    entries_.erase(order_.front().key);
    order_.pop_front();
  }
  auto entry = order_.insert(order_.end(), Entry{key, now});
  entries_.emplace(std::move(key), entry);
}

bool KnownAddresses::Known(std::string_view account, std::string_view address,
                           Clock::time_point now) {
  ForgetOld(now);
  return entries_.count(Key(account, address)) > 0;
}

LoginThrottle::LoginThrottle(Clock::duration first_wait)
    : accounts_(MakeRule(kAccountFreeFailures, first_wait)),
      addresses_(MakeRule(kAddressFreeFailures, first_wait)),
      known_(kRememberKnown, kKnownTracked) {}

bool LoginThrottle::Blocked(std::string_view account, std::string_view address,
                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (addresses_.Waiting(std::string(address), now)) return true;
  return accounts_.Waiting(std::string(account), now) && !known_.Known(account, address, now);
}

LoginThrottle::Waits LoginThrottle::Failed(std::string_view account, std::string_view address,
                                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return {accounts_.Fail(std::string(account), now), addresses_.Fail(std::string(address), now)};
}

void LoginThrottle::Succeeded(std::string_view account, std::string_view address,
                              Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // While the account waits, a login from a known address does not end the
  // wait: that would give a guesser elsewhere free tries again.
  if (!accounts_.Waiting(std::string(account), now)) accounts_.Clear(std::string(account));
  known_.Succeeded(account, address, now);
}

std::size_t FailureTable::WaitingCount(Clock::time_point now) const {
  std::size_t n = 0;
  for (const auto& e : order_) n += e.wait_until > now ? 1 : 0;
  return n;
}

LoginThrottle::Held LoginThrottle::Holding(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return Held{accounts_.WaitingCount(now), addresses_.WaitingCount(now)};
}

}  // namespace gw
