#include "login/LoginWorkers.h"

#include <algorithm>
#include <cstdio>
#include <sodium.h>

#include "common/Clock.h"
#include "common/Cp950.h"
#include "common/Log.h"
#include "login/Accounts.h"
#include "login/AddressBlock.h"

namespace gw {
namespace {

constexpr unsigned kMaxThreads = 4;
// How often an idle worker looks at the accounts file, so that sessions of
// a changed or removed account end soon even when nobody logs in.
constexpr auto kIdleRefresh = std::chrono::seconds(1);

LoginWorkers::Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<LoginWorkers::Clock::duration>(
      std::chrono::duration<double>(s));
}

unsigned ThreadCount(unsigned wanted) {
  if (wanted > 0) return wanted;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

// Checks one client address may have under way at once: with three workers
// or more, one is always kept for the other addresses; with fewer, keeping
// one would halve what a single office behind one address gets.
unsigned ShareOfOneAddress(unsigned threads) { return threads >= 3 ? threads - 1 : threads; }

// Checks the logins of unknown addresses may have under way at once: all
// workers but one, which is kept for the known ones, when there are two.
unsigned ShareOfStrangers(unsigned threads) { return threads >= 2 ? threads - 1 : threads; }

long long WholeSeconds(LoginThrottle::Clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(d).count();
}

}  // namespace

LoginWorkers::LoginWorkers(std::filesystem::path accounts_file, const LoginOptions& options)
    : LoginWorkers(std::make_unique<FileAccountsSource>(std::move(accounts_file)), options) {}

LoginWorkers::LoginWorkers(std::unique_ptr<AccountsSource> accounts, const LoginOptions& options)
    : accounts_(std::move(accounts)),
      throttle_(Seconds(options.backoff)),
      deadline_(Seconds(options.deadline)),
      queue_limit_(options.queue),
      workers_(ThreadCount(options.threads)),
      per_address_(ShareOfOneAddress(ThreadCount(options.threads))),
      strangers_share_(ShareOfStrangers(ThreadCount(options.threads))) {
  // Making the stand-in hash costs what checking one costs: the first
  // estimate of a check's time.
  auto start = Clock::now();
  dummy_hash_ = DummyHash().value_or(std::string());
  check_time_ = Clock::now() - start;
  if (!ok()) return;
  accounts_.Refresh();
  unsigned threads = ThreadCount(options.threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

LoginWorkers::~LoginWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    known_jobs_.clear();  // each password is wiped as its Secret goes
    strangers_.Clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  const Counts& n = counts_;
  log::Info("logins: " + std::to_string(n.checked) + " checked (" + std::to_string(n.accepted) +
            " accepted), " + std::to_string(n.dropped) + " dropped with their connection, " +
            std::to_string(n.over_queue) + " refused with the queue full, " +
            std::to_string(n.late) + " past their deadline, " + std::to_string(n.throttled) +
            " refused while throttled, " + std::to_string(n.too_late) +
            " refused as they could not be checked before their deadline, " +
            std::to_string(n.shared) + " answered by the check of the same login");
}

bool LoginWorkers::Post(Job job) {
  LoginThrottle::Standing standing = throttle_.Judge(job.account, job.address, Clock::now());
  std::vector<Result> pushed_out;
  {
    std::lock_guard lock(mutex_);
    if (standing.blocked) {
      ++counts_.throttled;
      return false;
    }
    if (Waiting() >= queue_limit_) {
      ++counts_.over_queue;
      return false;
    }
    if (Queued* same = SameLogin(job)) {
      same->followers.push_back({job.connection, Clock::now() + deadline_});
      return true;  // the password goes with `job`, wiped
    }
    if (!(standing.known ? QueueKnown(job) : QueueStranger(job, pushed_out))) {
      ++counts_.too_late;
      return false;
    }
  }
  if (!pushed_out.empty()) results_.Put(pushed_out);
  wake_.notify_one();
  return true;
}

bool LoginWorkers::QueueKnown(Job& job) {
  std::size_t here = static_cast<std::size_t>(
      std::count_if(known_jobs_.begin(), known_jobs_.end(),
                    [&](const Queued& q) { return q.job.address == job.address; }));
  auto running_here = running_.find(job.address);
  if (running_here != running_.end()) here += running_here->second;
  if (ExpectedWait(check_time_, known_jobs_.size() + running_total_, here, workers_, per_address_) >
      deadline_) {
    return false;
  }
  known_jobs_.push_back(Queued{std::move(job), Clock::now() + deadline_, {}, true, {}});
  return true;
}

bool LoginWorkers::QueueStranger(Job& job, std::vector<Result>& pushed_out) {
  std::string block = AddressBlock(job.address);
  std::size_t here = strangers_.FromAddress(block, job.address);
  auto running_here = running_.find(job.address);
  if (running_here != running_.end()) here += running_here->second;
  if (ExpectedWait(check_time_, strangers_.size() + strangers_running_, here, strangers_share_,
                   per_address_) > deadline_) {
    std::optional<Queued> out = strangers_.MakeRoomFor(block, job.address);
    if (!out) return false;
    // Answered at once, as a login that could not be checked in time.
    pushed_out.push_back(
        Result{out->job.connection, out->job.account, {}, Verdict::kFailed, Outcome::kLate});
    for (const Follower& f : out->followers) {
      pushed_out.push_back(
          Result{f.connection, out->job.account, {}, Verdict::kFailed, Outcome::kLate});
    }
    counts_.too_late += pushed_out.size();
  }
  strangers_.Push(block, job.address,
                  Queued{std::move(job), Clock::now() + deadline_, {}, false, {}});
  return true;
}

LoginWorkers::Queued* LoginWorkers::SameLogin(const Job& job) {
  auto same = [&](const Queued& q) {
    const Job& other = q.job;
    return other.address == job.address && other.account == job.account &&
           other.password.size() == job.password.size() &&
           sodium_memcmp(other.password.View().data(), job.password.View().data(),
                         job.password.size()) == 0;
  };
  for (Queued* running : checking_) {
    if (same(*running)) return running;
  }
  for (Queued& q : known_jobs_) {
    if (same(q)) return &q;
  }
  return strangers_.Find(same);
}

bool LoginWorkers::DropFollower(Queued& q, std::uint64_t connection, Why why) {
  auto it = std::find_if(q.followers.begin(), q.followers.end(),
                         [&](const Follower& f) { return f.connection == connection; });
  if (it == q.followers.end()) return false;
  q.followers.erase(it);
  ++(why == Why::kClosed ? counts_.dropped : counts_.late);
  return true;
}

bool LoginWorkers::DropLeader(Queued& q, Why why) {
  ++(why == Why::kClosed ? counts_.dropped : counts_.late);
  if (q.followers.empty()) return true;
  q.job.connection = q.followers.front().connection;
  q.due = q.followers.front().due;
  q.followers.erase(q.followers.begin());
  return false;
}

// A queued login dropped with followers hands its check to the first of
// them; a follower of a check under way just leaves it.
void LoginWorkers::Cancel(std::uint64_t connection, Why why) {
  std::lock_guard lock(mutex_);
  for (Queued* running : checking_) {
    if (DropFollower(*running, connection, why)) return;
  }
  for (auto it = known_jobs_.begin(); it != known_jobs_.end(); ++it) {
    if (DropFollower(*it, connection, why)) return;
    if (it->job.connection != connection) continue;
    if (DropLeader(*it, why)) known_jobs_.erase(it);
    return;
  }
  Queued* q = strangers_.Find([&](const Queued& s) {
    return s.job.connection == connection ||
           std::any_of(s.followers.begin(), s.followers.end(),
                       [&](const Follower& f) { return f.connection == connection; });
  });
  if (!q || DropFollower(*q, connection, why)) return;
  if (DropLeader(*q, why)) strangers_.Erase(q);
}

std::optional<LoginWorkers::Queued> LoginWorkers::TakeNext() {
  auto may_go = [this](Queued& q) {
    auto it = running_.find(q.job.address);
    if (it != running_.end() && it->second >= per_address_) return false;
    LoginThrottle::Attempt attempt = throttle_.Begin(q.job.account, q.job.address, Clock::now());
    if (attempt.busy()) return false;
    q.attempt = std::move(attempt);
    return true;
  };
  auto known = std::find_if(known_jobs_.begin(), known_jobs_.end(), may_go);
  if (known != known_jobs_.end()) {
    Queued q = std::move(*known);
    known_jobs_.erase(known);
    return q;
  }
  if (strangers_running_ >= strangers_share_) return std::nullopt;
  return strangers_.Pop(may_go);
}

void LoginWorkers::Run() {
  for (;;) {
    Queued q;
    {
      std::unique_lock lock(mutex_);
      std::optional<Queued> next;
      bool woken = wake_.wait_for(lock, kIdleRefresh, [&] {
        if (stopping_) return true;
        next = TakeNext();
        return next.has_value();
      });
      if (stopping_) return;
      if (!woken) {
        lock.unlock();
        accounts_.Refresh();
        continue;
      }
      q = std::move(*next);
      ++running_[q.job.address];
      ++running_total_;
      if (!q.known) ++strangers_running_;
      checking_.push_back(&q);
    }
    auto start = Clock::now();
    Result result = Check(q);
    auto took = Clock::now() - start;
    std::vector<Result> shared;
    {
      std::lock_guard lock(mutex_);
      checking_.erase(std::find(checking_.begin(), checking_.end(), &q));
      q.job.password.Wipe();  // compared by SameLogin until now
      if (--running_[q.job.address] == 0) running_.erase(q.job.address);
      --running_total_;
      if (!q.known) --strangers_running_;
      if (result.outcome == Outcome::kChecked) Measured(took);
      Count(result);
      for (const Follower& f : q.followers) {
        shared.push_back(
            Result{f.connection, result.account, result.hash, result.verdict, result.outcome});
        ++counts_.shared;
        if (result.verdict == Verdict::kAccepted) ++counts_.accepted;
      }
    }
    shared.push_back(std::move(result));
    results_.Put(shared);
    wake_.notify_all();  // the address, or the name, may have a check to spare again
  }
}

LoginWorkers::Figures LoginWorkers::Report() {
  auto held = throttle_.Holding(Clock::now());
  std::lock_guard lock(mutex_);
  Figures f;
  f.waiting = Waiting();
  f.accepted = counts_.accepted;
  f.refused = counts_.checked - std::min(counts_.checked, counts_.accepted);
  f.throttled = counts_.throttled;
  f.accounts_held = held.accounts;
  f.addresses_held = held.addresses;
  return f;
}

LoginWorkers::Clock::duration LoginWorkers::ExpectedWait(Clock::duration check, std::size_t ahead,
                                                         std::size_t ahead_here, unsigned workers,
                                                         unsigned share) {
  // Rounds of checks before this one starts: every worker takes one of the
  // logins ahead in each round, and its own address's logins pass through
  // its share of the workers only.
  std::size_t rounds = std::max(ahead / std::max(workers, 1u), ahead_here / std::max(share, 1u));
  return check * static_cast<Clock::rep>(rounds + 1);
}

// A running average that follows a changed load within a few checks, while
// one odd check (a costlier hash, a pause) moves it only a quarter of the way.
void LoginWorkers::Measured(Clock::duration took) { check_time_ += (took - check_time_) / 4; }

void LoginWorkers::Count(const Result& r) {
  switch (r.outcome) {
    case Outcome::kChecked: ++counts_.checked; break;
    case Outcome::kLate: ++counts_.late; break;
    case Outcome::kThrottled: ++counts_.throttled; break;
    case Outcome::kNoAccounts: break;  // said once on standard error already
  }
  if (r.verdict == Verdict::kAccepted) ++counts_.accepted;
}

LoginWorkers::Result LoginWorkers::Check(Queued& q) {
  Job& job = q.job;
  Result result{job.connection, job.account, {}, Verdict::kFailed, Outcome::kLate};
  auto now = Clock::now();
  // Past its deadline the client has been answered already; a guess made
  // before the account or address started to wait is not checked either.
  // The attempt was begun as the job was taken, so another worker's check
  // of the same name saw this one under way; it ends with the check (or
  // here, unchecked).
  if (now >= q.due) return result;
  if (!q.attempt.allowed()) {
    result.outcome = Outcome::kThrottled;
    return result;
  }
  accounts_.Refresh();
  std::string hash;
  auto found = accounts_.Find(job.account, hash);
  result.outcome = Outcome::kNoAccounts;
  if (found == AccountsCache::Found::kUnreadable) return result;
  result.outcome = Outcome::kChecked;
  bool accepted = CheckLogin(found == AccountsCache::Found::kYes ? &hash : nullptr,
                             job.password.View(), dummy_hash_);
  if (accepted) {
    throttle_.Succeeded(q.attempt, Clock::now());
    result.hash = std::move(hash);
    result.verdict = Verdict::kAccepted;
  } else {
    LogFailure(job, throttle_.Failed(q.attempt, Clock::now()));
    result.verdict = Verdict::kRefused;
  }
  return result;
}

// Time, address and account of each failed check; never the password. The
// name is the client's bytes, shown on one line with control characters
// escaped, so it cannot forge log lines.
void LoginWorkers::LogFailure(const Job& job, const LoginThrottle::Waits& waits) {
  std::string line = Stamp(NowMs()) + " failed login from " + job.address + " for account '" +
                     OneLineUtf8(job.account) + "'";
  if (waits.account.count() > 0) {
    line += "; logins for this account wait " + std::to_string(WholeSeconds(waits.account)) + " s";
  }
  if (waits.address.count() > 0) {
    line += "; logins from this address wait " + std::to_string(WholeSeconds(waits.address)) + " s";
  }
  log::Warning(line);
}

}  // namespace gw
