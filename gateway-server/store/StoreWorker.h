// Store work off the event loop. Two of these run, each a thread owning one
// store connection: the writer and the reader, which answers queries (a
// reader never waits for the writer). The writer is the store's one writer:
// submits, and every other write of the gateway as a WriteJob (the relay's
// marks and results with the expiries, delivery reports, the operators'
// actions), each with its running totals; whatever waits when it comes
// round goes into one transaction, one commit. No other thread of the
// gateway writes, so none waits for another's lock. Each takes submits and
// queries from a bounded queue and hands results back through an eventfd
// that the event loop watches, so the loop never waits on the disk or on
// another process's lock. Every job carries a deadline: waiting for a
// lock ends there and the job fails (status 4).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

// Work for the one writer other than a submit. Its producer hands it over
// and goes on; Done tells it what came of it.
class WriteJob {
 public:
  virtual ~WriteJob() = default;
  // On the writer's thread and connection, inside the transaction of its
  // batch; its own changes are undone alone when it fails (false).
  virtual bool Write() = 0;
  // After the batch's commit: `stored` false when this job or the commit
  // failed (nothing of it was kept). On the writer's thread; must not wait.
  virtual void Done(bool stored) = 0;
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
  // Does one batch of jobs, one result per job, with the write jobs waiting
  // (the writer's only).
  using Work = std::function<void(std::vector<StoreJob>& batch,
                                  std::vector<std::unique_ptr<WriteJob>>& writes,
                                  std::vector<StoreResult>& out)>;

  StoreWorker(Work work, std::size_t max_batch, std::size_t max_queued);
  // Finishes the batch under way, drops the jobs still queued (a write job
  // is told it was not stored).
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  bool ok() const { return results_.ok(); }
  // Readable whenever results are waiting.
  int NotifyFd() const { return results_.fd(); }
  // False when the queue is full; the job is then not taken.
  bool Post(StoreJob job);
  // Another write for the writer; safe from any thread. Unbounded: each
  // producer bounds its own (the relay one turn at a time, the report port
  // by its connections, the console by its own).
  void PostWrite(std::unique_ptr<WriteJob> job);
  std::vector<StoreResult> TakeResults() { return results_.Take(); }

 private:
  void Run();

  Work work_;
  std::size_t max_batch_, max_queued_;
  ResultMailbox<StoreResult> results_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<StoreJob> jobs_;
  std::vector<std::unique_ptr<WriteJob>> writes_;
  bool stopping_ = false;
  std::thread thread_;
};

class ReferenceSource;

// The writer's work: one transaction per batch, references from `references`.
// Before each batch the store file is checked to be still the one open; once
// it was deleted or replaced, no submit is stored any more (each gets status
// 4) and standard error says why, once.
// `relay` (none outside the relay mode) must outlive the worker.
StoreWorker::Work StoreSubmits(Store& store, ReferenceSource& references,
                               RelayHooks* relay = nullptr);
// The reader's work: each query looked up on its own.
StoreWorker::Work FindMessages(Store& store, RelayHooks* relay = nullptr);

}  // namespace gw
