// Store work off the event loop. Two of these run, each a thread owning one
// store connection: the writer stores submits, a batch per transaction, and
// the reader answers queries (a reader never waits for the writer). Each
// takes jobs from a bounded queue and hands results back through an eventfd
// that the event loop watches, so the loop never waits on the disk or on
// another process's lock. Every job carries a deadline: waiting for a
// lock ends there and the job fails (status 4).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ResultMailbox.h"
#include "store/Store.h"

namespace gw {

struct StoreJob {
  std::uint64_t connection = 0;
  // Submit: the message to store. Query: reference, account and number to
  // look for.
  Message message;
  bool slow = false;  // the reply waits for the slow test number's time
  std::chrono::steady_clock::time_point deadline;
};

struct StoreResult {
  enum class Outcome { kStored, kFound, kNotFound, kFailed };
  std::uint64_t connection = 0;
  Outcome outcome = Outcome::kFailed;
  Message message;  // stored: with its reference; found: as stored
  bool slow = false;
  std::optional<std::string> reply;  // found: the reply, when the relay mode made it
};

// What the relay mode adds to the store work (relay/RelayMode.h carries it
// out); the store threads call it by name, and without the relay mode they
// are given none.
class RelayHooks {
 public:
  virtual ~RelayHooks() = default;
  // The writer, inside the transaction that inserted the message: queues it
  // for the relay. False fails the batch.
  virtual bool QueueStored(std::int64_t reference) = 0;
  // The writer, after each commit: the relay looks for new work.
  virtual void AfterCommit() = 0;
  // The reader, for each message a query found: the reply from the relay's
  // state, or nothing for a message the relay never had.
  virtual std::optional<std::string> QueryReply(const Message& found) = 0;
};

class StoreWorker {
 public:
  // Does one batch of jobs, one result per job.
  using Work = std::function<void(std::vector<StoreJob>& batch, std::vector<StoreResult>& out)>;

  StoreWorker(Work work, std::size_t max_batch, std::size_t max_queued);
  ~StoreWorker();  // finishes the batch under way, drops the jobs still queued
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  bool ok() const { return results_.ok(); }
  // Readable whenever results are waiting.
  int NotifyFd() const { return results_.fd(); }
  // False when the queue is full; the job is then not taken.
  bool Post(StoreJob job);
  std::vector<StoreResult> TakeResults() { return results_.Take(); }

 private:
  void Run();

  Work work_;
  std::size_t max_batch_, max_queued_;
  ResultMailbox<StoreResult> results_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<StoreJob> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

class References;

// The writer's work: one transaction per batch, references from `references`.
// Before each batch the store file is checked to be still the one open; once
// it was deleted or replaced, no submit is stored any more (each gets status
// 4) and standard error says why, once.
// `relay` (none outside the relay mode) must outlive the worker.
StoreWorker::Work StoreSubmits(Store& store, References& references, RelayHooks* relay = nullptr);
// The reader's work: each query looked up on its own.
StoreWorker::Work FindMessages(Store& store, RelayHooks* relay = nullptr);

}  // namespace gw
