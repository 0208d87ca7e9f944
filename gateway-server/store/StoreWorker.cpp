#include "store/StoreWorker.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/Log.h"
#include "store/References.h"

namespace gw {

StoreWorker::StoreWorker(Work work, std::size_t max_batch, std::size_t max_queued)
    : work_(std::move(work)), max_batch_(max_batch), max_queued_(max_queued) {
  if (results_.ok()) thread_ = std::thread([this] { Run(); });
}

StoreWorker::~StoreWorker() {
  std::vector<std::unique_ptr<WriteJob>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  dropped.swap(writes_);
  for (auto& job : dropped) job->Done(false);
}

void StoreWorker::PostWrite(std::unique_ptr<WriteJob> job) {
  {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool StoreWorker::Post(StoreJob job) {
  {
    std::lock_guard lock(mutex_);
    if (jobs_.size() >= max_queued_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void StoreWorker::Run() {
  std::vector<StoreJob> batch;
  std::vector<std::unique_ptr<WriteJob>> writes;
  std::vector<StoreResult> done;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty() || !writes_.empty(); });
      if (stopping_) return;
      std::size_t n = std::min(jobs_.size(), max_batch_);
      batch.assign(std::make_move_iterator(jobs_.begin()),
                   std::make_move_iterator(jobs_.begin() + static_cast<std::ptrdiff_t>(n)));
      jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
      writes.swap(writes_);
    }
    done.clear();
    work_(batch, writes, done);
    writes.clear();
    if (!done.empty()) results_.Put(done);  // a batch of write jobs alone wakes no loop
  }
}

namespace {

StoreResult ResultOf(StoreJob& job, StoreResult::Outcome outcome) {
  return StoreResult{job.connection, outcome, std::move(job.message), job.slow, std::nullopt};
}

// How long a batch of write jobs alone may wait for another process's lock
// (an administrator command's): the jobs then fail and their producers
// try again.
constexpr auto kWriteJobWait = std::chrono::seconds(5);

// The earliest deadline of the batch, and never one already past: a batch
// that is late still gets stored when no lock is in the way.
std::chrono::steady_clock::time_point BatchDeadline(const std::vector<StoreJob>& batch) {
  const auto now = std::chrono::steady_clock::now();
  if (batch.empty()) return now + kWriteJobWait;
  auto deadline = batch.front().deadline;
  for (const auto& job : batch) deadline = std::min(deadline, job.deadline);
  return std::max(deadline, now);
}

class SubmitWriter {
 public:
  SubmitWriter(Store& store, ReferenceSource& references, RelayHooks* relay)
      : store_(store), references_(references), relay_(relay) {}

  void operator()(std::vector<StoreJob>& batch, std::vector<std::unique_ptr<WriteJob>>& writes,
                  std::vector<StoreResult>& out) {
    std::vector<bool> written(writes.size(), false);
    bool ok = Usable() && StoreBatch(batch, writes, written);
    for (auto& job : batch) {
      auto outcome = ok ? StoreResult::Outcome::kStored : StoreResult::Outcome::kFailed;
      out.push_back(ResultOf(job, outcome));
    }
    for (std::size_t i = 0; i < writes.size(); ++i) writes[i]->Done(written[i]);
  }

 private:
  bool Usable() {
    if (lost_) return false;
    std::string what;
    if (!store_.Replaced(what)) return true;
    lost_ = true;
    log::Error(what + "; no message is accepted any more (status 4) until the gateway is "
                      "restarted");
    return false;
  }

  // One transaction for the submits and the write jobs; the submits in a
  // nested one of their own, so that a failing submit does not undo the
  // others' work, nor a failing job the submits. True when the submits were
  // stored; `written` says which jobs were.
  bool StoreBatch(std::vector<StoreJob>& batch, std::vector<std::unique_ptr<WriteJob>>& writes,
                  std::vector<bool>& written) {
    store_.SetDeadline(BatchDeadline(batch));
    if (!store_.Begin()) {
      log::Error("message store: " + store_.LastError());
      return false;
    }
    bool ok = batch.empty() || StoreSubmitted(batch);
    for (std::size_t i = 0; i < writes.size(); ++i) written[i] = Written(*writes[i]);
    if (!store_.Commit()) {
      log::Error("message store: " + store_.LastError());
      store_.Rollback();
      written.assign(written.size(), false);
      return false;
    }
    if (ok && !batch.empty() && relay_) relay_->AfterCommit();
    return ok;
  }

  // One job in a nested transaction of its own: undone alone when it fails.
  bool Written(WriteJob& job) {
    if (!store_.Begin()) return false;
    if (job.Write() && store_.Commit()) return true;
    store_.Rollback();
    return false;
  }

  bool StoreSubmitted(std::vector<StoreJob>& batch) {
    std::string error;
    bool ok = store_.Begin();
    for (auto& job : batch) {
      if (!ok) break;
      auto reference = references_.Next(error);
      ok = reference.has_value();
      if (ok) {
        job.message.reference = *reference;
        ok = store_.Insert(job.message) && (!relay_ || relay_->QueueStored(*reference));
      }
    }
    ok = ok && store_.Commit();
    if (!ok) {
      if (error.empty()) error = "message store: " + store_.LastError();
      log::Error(error);
      store_.Rollback();
    }
    return ok;
  }

  gw::Store& store_;
  ReferenceSource& references_;
  RelayHooks* relay_;
  bool lost_ = false;
};

}  // namespace

StoreWorker::Work StoreSubmits(Store& store, ReferenceSource& references, RelayHooks* relay) {
  return SubmitWriter(store, references, relay);
}

StoreWorker::Work FindMessages(Store& store, RelayHooks* relay) {
  return [&store, relay](std::vector<StoreJob>& batch, std::vector<std::unique_ptr<WriteJob>>&,
                         std::vector<StoreResult>& out) {
    for (auto& job : batch) {
      store.SetDeadline(std::max(job.deadline, std::chrono::steady_clock::now()));
      Message found;
      auto f = store.Find(job.message.reference, job.message.account, job.message.number, found);
      if (f == Store::Found::kError) {
        log::Error("message store: " + store.LastError());
      }
      if (f == Store::Found::kYes) job.message = std::move(found);
      out.push_back(ResultOf(job, f == Store::Found::kYes  ? StoreResult::Outcome::kFound
                                  : f == Store::Found::kNo ? StoreResult::Outcome::kNotFound
                                                           : StoreResult::Outcome::kFailed));
      if (f == Store::Found::kYes && relay) out.back().reply = relay->QueryReply(job.message);
    }
  };
}

}  // namespace gw
