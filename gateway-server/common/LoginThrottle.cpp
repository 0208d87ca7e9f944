/*
 * Slows down login guessing: failures are counted per account, per client address and per known
 * pair of the two, and a count past its free failures brings a growing wait. A caller begins an
 * attempt, which is judged and counted as a running check in one step, then reports it as
 * succeeded or failed, or drops it. A pair known from an earlier success is judged by its own
 * failures alone, any other by those of the account and the address. The tables do no locking: the
 * throttle's one mutex guards them, and methods ending in Locked expect it held.
 */
#include "common/LoginThrottle.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace gw {
namespace {

using namespace std::chrono_literals;

// The third failure in a row for a name, the tenth from an address (which
// may serve several people), starts a wait.
constexpr int kAccountFreeFailures = 2;
constexpr int kAddressFreeFailures = 9;
constexpr auto kLongestWait = std::chrono::minutes(5);
// Longer than the longest wait, so an entry has served its wait before it is old enough to be
// forgotten.
constexpr auto kForgetAfter = std::chrono::minutes(30);
// About 100 bytes an entry: a few MiB at most, whatever a guesser sends.
constexpr std::size_t kTracked = 20000;
// Addresses an account logged in from, and for how long after each success:
// enough for an office's changing addresses; about 200 bytes an entry, some
// 10 MiB when every one is taken.
constexpr auto kRememberKnown = std::chrono::hours(24 * 30);
constexpr std::size_t kKnownPerAccount = 256;
constexpr std::size_t kKnownTracked = 50000;
// How often the known addresses of accounts nobody logs in to are looked at
// for ones past their time.
constexpr auto kSweepEvery = std::chrono::hours(1);

// Accounts, addresses and known pairs differ just in their free failures. For pairs, the
// forgetting time and the capacity here go unused, as KnownAddresses bounds its entries itself.
FailureRule MakeRule(int free_failures, ThrottleClock::duration first_wait) {
  return {free_failures, first_wait, kLongestWait, kForgetAfter, kTracked};
}

}  // namespace

// Returns zero while failures are free, then the first wait, doubled with each further failure up
// to the longest. With 2 free failures and a first wait of 1 s, the third failure gives 1 s, the
// fourth 2 s, the fifth 4 s, and the twelfth 5 minutes instead of 512 s.
ThrottleClock::duration CountFailure(FailureCount& count, const FailureRule& rule,
                                     ThrottleClock::time_point now) {
  count.failures += 1;
  count.last_failure = now;
  int over = count.failures - rule.free_failures;
  if (over <= 0) return ThrottleClock::duration::zero();
  ThrottleClock::duration wait = rule.first_wait;
  // Stopping at the longest wait also keeps a large failure count from overflowing the duration.
  for (int i = 1; i < over && wait < rule.longest_wait; ++i) wait *= 2;
  wait = std::min(wait, rule.longest_wait);
  // A later failure may extend a wait already set, but not shorten it.
  count.wait_until = std::max(count.wait_until, now + wait);
  return wait;
}

// Running checks may not outnumber the failures left before a wait, or many guesses sent at once
// would all pass before the first is counted. With 2 free failures, 3 checks may run at first, 2
// after one failure, and 1 from the second failure on.
bool ChecksTaken(const FailureCount& count, const FailureRule& rule) {
  return count.checking >= std::max(1, rule.free_failures + 1 - count.failures);
}

// Works from the front and stops at the first entry that must stay: one that is recent, still
// waiting or has a check running.
void FailureTable::ForgetOld(Order& order, Clock::time_point now) {
  while (!order.empty() && now - order.front().count.last_failure >= rule_.forget_after &&
         now >= order.front().count.wait_until && order.front().count.checking == 0) {
    Erase(order.begin());
  }
}

// Finds the entry for the key or makes one. The iterator stays good until that entry is erased,
// even when Place moves it to the other list.
FailureTable::Order::iterator FailureTable::Take(const std::string& key, Clock::time_point now) {
  ForgetOld(free_, now);
  ForgetOld(held_, now);
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second;
  // Entries within their free failures give way first, so a flood of new names does not push out
  // those that earned a wait while any other is left.
  if (entries_.size() >= rule_.capacity) Erase(free_.empty() ? held_.begin() : free_.begin());
  auto entry = free_.insert(free_.end(), Entry{key, {}, false});
  entry->count.last_failure = now;  // keeps the list in time order
  entries_.emplace(key, entry);
  return entry;
}

void FailureTable::Erase(Order::iterator entry) {
  // The map entry goes first, because the key is read from the list entry that the next step
  // destroys.
  entries_.erase(entry->key);
  (entry->held ? held_ : free_).erase(entry);
}

// Files the entry by whether it is past its free failures and makes it the last of its list.
// Splicing moves the node itself, so the iterator stored in entries_ remains valid.
void FailureTable::Place(Order::iterator entry) {
  bool held = entry->count.failures > rule_.free_failures;
  Order& from = entry->held ? held_ : free_;
  Order& to = held ? held_ : free_;
  to.splice(to.end(), from, entry);
  entry->held = held;
}

bool FailureTable::Waiting(const std::string& key, Clock::time_point now) {
  ForgetOld(free_, now);
  ForgetOld(held_, now);
  auto it = entries_.find(key);
  return it != entries_.end() && now < it->second->count.wait_until;
}

bool FailureTable::Busy(const std::string& key) const {
  auto it = entries_.find(key);
  return it != entries_.end() && ChecksTaken(it->second->count, rule_);
}

void FailureTable::Started(const std::string& key, Clock::time_point now) {
  ++Take(key, now)->count.checking;
}

void FailureTable::Ended(const std::string& key) {
  auto it = entries_.find(key);
  // The entry may have been evicted for room while its check ran.
  if (it == entries_.end()) return;
  FailureCount& count = it->second->count;
  // An entry evicted and made again starts with no checks, so the end of an older check must not
  // take it below zero.
  count.checking = std::max(count.checking - 1, 0);
  // A check that leaves no failure behind needs no entry, so plain successful logins do not fill
  // the table.
  if (count.checking == 0 && count.failures == 0) Erase(it->second);
}

FailureTable::Clock::duration FailureTable::Fail(const std::string& key, Clock::time_point now) {
  Order::iterator entry = Take(key, now);
  Clock::duration wait = CountFailure(entry->count, rule_, now);
  Place(entry);  // now the most recent
  return wait;
}

// Its checks under way stay counted.
void FailureTable::Clear(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  FailureCount& count = it->second->count;
  // With no check running, nothing in the entry is worth keeping; otherwise it must stay, or the
  // running checks would no longer count against the limit.
  if (count.checking == 0) return Erase(it->second);
  count.failures = 0;
  count.wait_until = {};
  Place(it->second);
}

std::size_t FailureTable::WaitingCount(Clock::time_point now) const {
  std::size_t n = 0;
  for (const Order* order : {&free_, &held_}) {
    for (const auto& e : *order) n += e.count.wait_until > now ? 1 : 0;
  }
  return n;
}

// Both bounds are at least 1: with a per-account bound of 0, the loop in Succeeded that makes room
// would go on erasing from an empty list.
KnownAddresses::KnownAddresses(Clock::duration remember, std::size_t per_account,
                               std::size_t capacity, FailureRule pair_rule)
    : remember_(remember),
      per_account_(std::max<std::size_t>(per_account, 1)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      pair_rule_(pair_rule) {}

// The account must have at least one address. Its list entry goes last, as the address is read
// from it until then. The account itself stays, even when empty, so iterators and references to it
// remain valid; the sweep removes it later.
void KnownAddresses::EraseFirst(Accounts::iterator account) {
  Order& order = account->second.order;
  auto seen = accounts_of_address_.find(order.front().address);
  if (seen != accounts_of_address_.end() && --seen->second == 0) accounts_of_address_.erase(seen);
  account->second.by_address.erase(order.front().address);
  order.pop_front();
  --size_;
}

// The list is in order of last success, so the first entry still in its time ends the search.
void KnownAddresses::ForgetOld(Accounts::iterator account, Clock::time_point now) {
  Order& order = account->second.order;
  while (!order.empty() && now - order.front().last >= remember_) EraseFirst(account);
}

void KnownAddresses::SweepIfDue(Clock::time_point now) {
  if (now < next_sweep_) return;
  next_sweep_ = now + kSweepEvery;
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    ForgetOld(it, now);
    it = it->second.order.empty() ? accounts_.erase(it) : std::next(it);
  }
}

// Null when the pair is not known or its time is over. The sweep comes before the lookup because
// it may erase accounts. The pointer is good until the entry is erased, so callers use it at once.
KnownAddresses::Entry* KnownAddresses::Find(std::string_view account, std::string_view address,
                                            Clock::time_point now) {
  SweepIfDue(now);
  auto it = accounts_.find(std::string(account));
  if (it == accounts_.end()) return nullptr;
  ForgetOld(it, now);
  auto found = it->second.by_address.find(std::string(address));
  return found == it->second.by_address.end() ? nullptr : &*found->second;
}

void KnownAddresses::Succeeded(std::string_view account, std::string_view address,
                               Clock::time_point now) {
  // Swept before the account is added: a new account has no address yet, and the sweep would erase
  // it.
  SweepIfDue(now);
  auto it = accounts_.try_emplace(std::string(account)).first;
  ForgetOld(it, now);
  Account& a = it->second;
  auto found = a.by_address.find(std::string(address));
  if (found != a.by_address.end()) {
    found->second->last = now;
    // Other checks of this pair may still run, so their count is left alone.
    found->second->failures.failures = 0;
    found->second->failures.wait_until = {};
    a.order.splice(a.order.end(), a.order, found->second);  // now the most recent
    return;
  }
  while (a.order.size() >= per_account_) EraseFirst(it);
  if (size_ >= capacity_) {
    // The account with the most addresses gives up its oldest, so one that gathers many does not
    // push out accounts with few. It may be this same account.
    auto largest = std::max_element(
        accounts_.begin(), accounts_.end(),
        [](const auto& x, const auto& y) { return x.second.order.size() < y.second.order.size(); });
    if (!largest->second.order.empty()) EraseFirst(largest);
  }
  auto entry = a.order.insert(a.order.end(), Entry{std::string(address), now, {}});
  a.by_address.emplace(entry->address, entry);
  ++accounts_of_address_[entry->address];
  ++size_;
}

bool KnownAddresses::Known(std::string_view account, std::string_view address,
                           Clock::time_point now) {
  return Find(account, address, now) != nullptr;
}

// Looks at the counts per address without visiting each account, so an address past its time can
// still count until its account is next looked at or swept.
bool KnownAddresses::KnownAnywhere(std::string_view address, Clock::time_point now) {
  SweepIfDue(now);
  return accounts_of_address_.count(std::string(address)) > 0;
}

bool KnownAddresses::PairWaiting(std::string_view account, std::string_view address,
                                 Clock::time_point now) {
  Entry* e = Find(account, address, now);
  return e && now < e->failures.wait_until;
}

bool KnownAddresses::PairBusy(std::string_view account, std::string_view address,
                              Clock::time_point now) {
  Entry* e = Find(account, address, now);
  return e && ChecksTaken(e->failures, pair_rule_);
}

void KnownAddresses::PairStarted(std::string_view account, std::string_view address,
                                 Clock::time_point now) {
  if (Entry* e = Find(account, address, now)) ++e->failures.checking;
}

// Looks the pair up without forgetting or sweeping; it may be gone since its check started, or
// have been made again, hence the floor at zero.
void KnownAddresses::PairEnded(std::string_view account, std::string_view address) {
  auto it = accounts_.find(std::string(account));
  if (it == accounts_.end()) return;
  auto found = it->second.by_address.find(std::string(address));
  if (found == it->second.by_address.end()) return;
  int& checking = found->second->failures.checking;
  checking = std::max(checking - 1, 0);
}

KnownAddresses::Clock::duration KnownAddresses::PairFail(std::string_view account,
                                                         std::string_view address,
                                                         Clock::time_point now) {
  Entry* e = Find(account, address, now);
  // Failures never create a pair, only a success does.
  return e ? CountFailure(e->failures, pair_rule_, now) : Clock::duration::zero();
}

std::size_t KnownAddresses::AddressesOf(std::string_view account) const {
  auto it = accounts_.find(std::string(account));
  return it == accounts_.end() ? 0 : it->second.order.size();
}

LoginThrottle::LoginThrottle(Clock::duration first_wait)
    : accounts_(MakeRule(kAccountFreeFailures, first_wait)),
      addresses_(MakeRule(kAddressFreeFailures, first_wait)),
      known_(kRememberKnown, kKnownPerAccount, kKnownTracked,
             MakeRule(kAccountFreeFailures, first_wait)) {}

LoginThrottle::Standing LoginThrottle::JudgeLocked(std::string_view account,
                                                   std::string_view address,
                                                   Clock::time_point now) {
  Standing s;
  s.known = known_.Known(account, address, now);
  // Guesses from elsewhere cannot lock out someone at a known address, as the waits of the account
  // and the address are not asked here.
  if (s.known) {
    s.blocked = known_.PairWaiting(account, address, now);
    s.busy = known_.PairBusy(account, address, now);
  } else {
    std::string name(account), from(address);
    s.blocked = addresses_.Waiting(from, now) || accounts_.Waiting(name, now);
    s.busy = addresses_.Busy(from) || accounts_.Busy(name);
  }
  // At most one of the two is set, so busy means that waiting for a running check may help.
  s.busy = s.busy && !s.blocked;
  return s;
}

LoginThrottle::Standing LoginThrottle::Judge(std::string_view account, std::string_view address,
                                             Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return JudgeLocked(account, address, now);
}

bool LoginThrottle::KnownAddress(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return known_.KnownAnywhere(address, now);
}

LoginThrottle::Attempt& LoginThrottle::Attempt::operator=(Attempt&& other) noexcept {
  if (this == &other) return *this;
  // The check this attempt held ends before it is overwritten, or it would stay counted for good.
  End();
  throttle_ = other.throttle_;
  state_ = other.state_;
  known_ = other.known_;
  account_ = std::move(other.account_);
  address_ = std::move(other.address_);
  // The source gives up its check, so that it is not ended twice.
  other.state_ = State::kNone;
  return *this;
}

// Ends a started check without counting a success or a failure. It locks the mutex, so a caller
// that holds it may do this only with an attempt that has not started.
void LoginThrottle::Attempt::End() {
  if (state_ != State::kStarted) return;
  std::lock_guard lock(throttle_->mutex_);
  throttle_->EndLocked(*this);
}

LoginThrottle::Attempt LoginThrottle::BeginLocked(std::string_view account,
                                                  std::string_view address, Clock::time_point now) {
  Attempt a;
  Standing s = JudgeLocked(account, address, now);
  a.state_ = s.blocked ? Attempt::State::kBlocked
             : s.busy  ? Attempt::State::kBusy
                       : Attempt::State::kStarted;
  if (!a.allowed()) return a;
  a.throttle_ = this;
  // Kept for the end: the pair may become known while the check runs, and only a check counted for
  // the pair may be taken off it.
  a.known_ = s.known;
  a.account_ = account;
  a.address_ = address;
  accounts_.Started(a.account_, now);
  addresses_.Started(a.address_, now);
  if (s.known) known_.PairStarted(account, address, now);
  return a;
}

void LoginThrottle::EndLocked(Attempt& a) {
  accounts_.Ended(a.account_);
  addresses_.Ended(a.address_);
  if (a.known_) known_.PairEnded(a.account_, a.address_);
  a.state_ = Attempt::State::kNone;
  // Wakes all, since each waiter in BeginWithin may be held up by a different account or address.
  ended_.notify_all();
}

LoginThrottle::Attempt LoginThrottle::Begin(std::string_view account, std::string_view address,
                                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return BeginLocked(account, address, now);
}

LoginThrottle::Attempt LoginThrottle::BeginWithin(std::string_view account,
                                                  std::string_view address, Clock::duration limit) {
  std::unique_lock lock(mutex_);
  auto until = Clock::now() + limit;
  Attempt a = BeginLocked(account, address, Clock::now());
  // The mutex is free during the wait, so checks can end. A blocked attempt leaves the loop at
  // once, as its wait is not over when a check ends.
  while (a.busy() && ended_.wait_until(lock, until) == std::cv_status::no_timeout) {
    a = BeginLocked(account, address, Clock::now());
  }
  if (a.busy()) a = BeginLocked(account, address, Clock::now());  // a last look at the bound
  return a;
}

void LoginThrottle::Succeeded(Attempt& a, Clock::time_point now) {
  if (!a.allowed()) return;
  std::lock_guard lock(mutex_);
  EndLocked(a);
  SucceededLocked(a.account_, a.address_, now);
}

LoginThrottle::Waits LoginThrottle::Failed(Attempt& a, Clock::time_point now) {
  if (!a.allowed()) return {};
  std::lock_guard lock(mutex_);
  // The end of the check and its failure are counted under one lock, so no other attempt slips in
  // between. With 2 free failures and 3 checks running, one failing leaves 2 checks and a limit of
  // 2: still full.
  EndLocked(a);
  return FailedLocked(a.account_, a.address_, now);
}

LoginThrottle::Waits LoginThrottle::Failed(std::string_view account, std::string_view address,
                                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return FailedLocked(account, address, now);
}

LoginThrottle::Waits LoginThrottle::FailedLocked(std::string_view account, std::string_view address,
                                                 Clock::time_point now) {
  known_.PairFail(account, address, now);
  return {accounts_.Fail(std::string(account), now), addresses_.Fail(std::string(address), now)};
}

void LoginThrottle::Succeeded(std::string_view account, std::string_view address,
                              Clock::time_point now) {
  std::lock_guard lock(mutex_);
  SucceededLocked(account, address, now);
}

// The address's own failures are not cleared, so a guesser with one working account cannot wipe
// them by logging in to it now and then.
void LoginThrottle::SucceededLocked(std::string_view account, std::string_view address,
                                    Clock::time_point now) {
  // While the account waits, a login from a known address does not end the
  // wait: that would give a guesser elsewhere free tries again.
  if (!accounts_.Waiting(std::string(account), now)) accounts_.Clear(std::string(account));
  known_.Succeeded(account, address, now);
}

LoginThrottle::Held LoginThrottle::Holding(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return Held{accounts_.WaitingCount(now), addresses_.WaitingCount(now)};
}

}  // namespace gw
