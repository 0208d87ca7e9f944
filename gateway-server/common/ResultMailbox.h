// What worker threads hand back to the event loop: a list under a lock of
// its own and an eventfd that is readable while results wait, so the loop
// watches it beside the sockets and never waits for a worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace gw {

template <typename Result>
class ResultMailbox {
 public:
  ResultMailbox() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~ResultMailbox() {
    if (fd_ >= 0) close(fd_);
  }
  ResultMailbox(const ResultMailbox&) = delete;
  ResultMailbox& operator=(const ResultMailbox&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void Put(Result result) {
    {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    }
    Ring();
  }
  // Moves the whole batch in, with one wake-up.
  void Put(std::vector<Result>& batch) {
    {
      std::lock_guard lock(mutex_);
      for (auto& r : batch) results_.push_back(std::move(r));
    }
    Ring();
  }
  // Everything waiting; the eventfd is emptied first, so a result put after
  // it makes the descriptor readable again.
  std::vector<Result> Take() {
    std::uint64_t count;
    while (read(fd_, &count, sizeof count) > 0) {
    }
    std::vector<Result> taken;
    std::lock_guard lock(mutex_);
    taken.swap(results_);
    return taken;
  }

 private:
  void Ring() {
    std::uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }

  int fd_;
  std::mutex mutex_;
  std::vector<Result> results_;
};

}  // namespace gw
