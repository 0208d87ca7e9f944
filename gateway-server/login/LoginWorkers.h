// Checks logins on threads of their own: an Argon2id check takes a good
// fraction of a second, and the event loop must not wait for it. Every check
// has a deadline, and a login is admitted while it can still be checked by
// then: judged from the measured time of a check, the workers, and the
// logins ahead of it (of all, and of its own address); the queue has an
// upper bound besides, for memory's sake.
//
// A login from an address that logged in to its account recently (known,
// see LoginThrottle.h) goes ahead of every other. The others share all
// workers but one (with two or more), so a known login never waits for more
// than the check under way, however many strangers log in; among themselves
// they take turns by address block (AddressBlock.h) and within a block by
// address, and when they are more than can be checked in time, the block
// with the most gives up its newest to a newcomer from another (answered
// status 4 at once). A flood from many addresses thus costs the checks of
// the strangers' share and delays neither the known logins nor, for long,
// the strangers of other blocks. A login that repeats one queued or
// under way (the same address, account and password) shares its check and
// its answer instead of costing another: a flood of one login, reset or not,
// costs one check at a time. A login whose connection closed
// is dropped before it costs anything; with three workers or more, one
// client address may use all but one of them, so a flood from one place
// leaves a worker for everybody else; failed logins are throttled and
// logged. The accounts file is parsed once and again only when it changes,
// so add-account takes effect at the next login.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/LoginThrottle.h"
#include "common/ResultMailbox.h"
#include "common/Secret.h"
#include "login/AccountsCache.h"
#include "login/FairQueue.h"

namespace gw {

struct LoginOptions {
  unsigned threads = 0;  // 0: one per core, at most 4
  // Logins waiting for a worker, at most; more are refused at once. Below it
  // the deadline decides (a login that could not be checked in time is
  // refused at once).
  std::size_t queue = 1024;
  double deadline = 10;  // seconds from a login's arrival to its answer
  double backoff = 1;    // seconds: the throttle's first wait, doubling after
};

class LoginWorkers {
 public:
  using Clock = std::chrono::steady_clock;

  struct Job {
    std::uint64_t connection;
    std::string address;  // the client's, for throttling and the log
    std::string account;
    Secret password;
  };
  enum class Verdict {
    kAccepted,
    kRefused,  // unknown account or wrong password
    kFailed,   // not checked: the gateway's own trouble, or too many failures
  };
  enum class Outcome { kChecked, kLate, kThrottled, kNoAccounts };
  struct Result {
    std::uint64_t connection;
    std::string account;
    std::string hash;  // of an accepted login, for the session checks
    Verdict verdict;
    Outcome outcome;  // for the counts
  };

  LoginWorkers(std::filesystem::path accounts_file, const LoginOptions& options);
  LoginWorkers(std::unique_ptr<AccountsSource> accounts, const LoginOptions& options);
  // Finishes the checks under way, drops the rest, and says on standard
  // error what became of the logins: how many were checked, and how many
  // were not (dropped with their connection, refused with the queue full,
  // past their deadline, refused while throttled, refused as they could not
  // be checked before their deadline).
  ~LoginWorkers();
  LoginWorkers(const LoginWorkers&) = delete;
  LoginWorkers& operator=(const LoginWorkers&) = delete;

  bool ok() const { return results_.ok() && !dummy_hash_.empty(); }
  // Readable whenever results are waiting.
  int NotifyFd() const { return results_.fd(); }
  // Queues the check; false when it is refused at once (it could not be
  // checked before its deadline, the queue is full, or the account or the
  // address is waiting after failed logins): the
  // caller answers status 4 without a check. The password is wiped either way.
  bool Post(Job job);
  // Drops the connection's login if no worker has started it; a result of
  // one already running is still delivered and must be ignored.
  enum class Why { kClosed, kLate };
  void Cancel(std::uint64_t connection, Why why);
  std::vector<Result> TakeResults() { return results_.Take(); }
  // Reads the accounts file again if it changed (a reload), so that the
  // sessions of a removed account end at their next request. Accounts kept
  // in the store are not asked for on the caller's thread (the event loop):
  // the idle workers look at them often enough.
  void RefreshAccounts() {
    if (accounts_.Local()) accounts_.Refresh();
  }
  // True while the account still has the hash the session logged in with.
  bool SessionValid(const std::string& account, const std::string& hash) const {
    return accounts_.Holds(account, hash);
  }
  Clock::duration deadline() const { return deadline_; }
  // Whether some account logged in from `address` recently.
  bool KnownAddress(const std::string& address) {
    return throttle_.KnownAddress(address, Clock::now());
  }
  // The figures an operator watches: logins waiting, by result since the
  // start, names and addresses under back-off now.
  struct Figures {
    std::uint64_t waiting = 0, accepted = 0, refused = 0, throttled = 0;
    std::uint64_t accounts_held = 0, addresses_held = 0;
  };
  Figures Report();

  // When a login that arrives now would be answered, from the measured
  // check time: `ahead` logins queued or under way before it, `ahead_here`
  // of them from its own address, `workers` threads of which one address
  // may use `share`. Logins whose time is past their deadline are refused.
  static Clock::duration ExpectedWait(Clock::duration check, std::size_t ahead,
                                      std::size_t ahead_here, unsigned workers, unsigned share);

 private:
  // A login answered by the check of another one, the same login.
  struct Follower {
    std::uint64_t connection;
    Clock::time_point due;
  };
  struct Queued {
    Job job;
    Clock::time_point due;
    std::vector<Follower> followers;  // under mutex_, also while it runs
    bool known = false;               // in known_jobs_, else in strangers_
    LoginThrottle::Attempt attempt;   // begun as a worker takes it
  };
  // The queued or running login that `job` repeats, if any (under mutex_).
  Queued* SameLogin(const Job& job);
  // Drops a follower of `q` for `connection`; true when it was one.
  bool DropFollower(Queued& q, std::uint64_t connection, Why why);
  // Cancels `q`'s own login: true when `q` is to leave the queue, false
  // when its first follower took its check over.
  bool DropLeader(Queued& q, Why why);
  // Queues a login of a known address, or of another (under mutex_); false
  // when it could not be checked in time. A stranger's login may push out
  // another's, whose answers go to `pushed_out`.
  bool QueueKnown(Job& job);
  bool QueueStranger(Job& job, std::vector<Result>& pushed_out);
  std::size_t Waiting() const { return known_jobs_.size() + strangers_.size(); }
  void Run();
  // Takes the next job whose address may have another check under way and
  // that the throttle does not hold back for a check under way (its
  // attempt begun, or refused): a known one first, a stranger's while
  // strangers have workers to spare.
  std::optional<Queued> TakeNext();
  Result Check(Queued& q);
  void Count(const Result& r);
  // Takes one check's time into the running estimate (under mutex_).
  void Measured(Clock::duration took);
  void LogFailure(const Job& job, const LoginThrottle::Waits& waits);

  AccountsCache accounts_;
  LoginThrottle throttle_;
  std::string dummy_hash_;
  Clock::duration deadline_;
  std::size_t queue_limit_;
  unsigned workers_ = 1;
  unsigned per_address_;
  unsigned strangers_share_;      // workers the logins of unknown addresses may use at once
  Clock::duration check_time_{};  // a check's time, a running average (under mutex_)
  ResultMailbox<Result> results_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> known_jobs_;  // in the order they came
  FairQueue<Queued> strangers_;
  std::unordered_map<std::string, unsigned> running_;  // checks under way per address
  std::vector<Queued*> checking_;                      // the checks under way
  std::size_t running_total_ = 0, strangers_running_ = 0;
  bool stopping_ = false;
  struct Counts {
    std::uint64_t checked = 0, accepted = 0, dropped = 0, over_queue = 0, late = 0, throttled = 0,
                  too_late = 0, shared = 0;
  } counts_;  // under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace gw
