/*
 * Hands login checks to a pool of threads and their outcomes back. Post queues a job, a thread in
 * Run checks it and stores a result, and an eventfd tells the owner to call TakeResults. One mutex
 * guards the job queue, the results and the stopping flag; the slow check runs outside it.
 */
#include "LoginWorkers.h"

#include <cstdio>
#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Accounts.h"

namespace gw {
namespace {

void Wipe(std::string& secret) { sodium_memzero(secret.data(), secret.size()); }

}  // namespace

LoginWorkers::LoginWorkers(std::filesystem::path accounts_file, unsigned threads)
    : accounts_file_(std::move(accounts_file)),
      notify_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (notify_fd_ < 0) return;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

LoginWorkers::~LoginWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& job : jobs_) Wipe(job.password);
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  if (notify_fd_ >= 0) close(notify_fd_);
}

void LoginWorkers::Post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::vector<LoginWorkers::Result> LoginWorkers::TakeResults() {
  std::uint64_t count;
  // The counter is cleared before the results are taken: a result added after the swap signals
  // again, so none is left waiting unannounced.
  while (read(notify_fd_, &count, sizeof count) > 0) {
  }
  std::vector<Result> taken;
  std::lock_guard lock(mutex_);
  taken.swap(results_);
  return taken;
}

void LoginWorkers::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::vector<Account> accounts;
    std::string error;
    bool accepted = false;
    // Accounts that cannot be loaded refuse the login but still yield a result, so the connection
    // is not left without an outcome.
    if (LoadAccounts(accounts_file_, accounts, error)) {
      accepted = CheckLogin(accounts, job.account, job.password);
    } else {
      std::fprintf(stderr, "sorvane-gateway: %s\n", error.c_str());
    }
    Wipe(job.password);
    {
      std::lock_guard lock(mutex_);
      results_.push_back(Result{job.connection, std::move(job.account), accepted});
    }
    std::uint64_t one = 1;
    (void)!write(notify_fd_, &one, sizeof one);
  }
}

}  // namespace gw
