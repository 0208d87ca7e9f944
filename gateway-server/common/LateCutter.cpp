#include "common/LateCutter.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gw {
namespace {

constexpr auto kCutCheck = std::chrono::milliseconds(250);

}  // namespace

struct LateCutter::Tracked {
  int fd;
  Clock::time_point deadline;
  bool answering = false;
  bool cut = false;
};

LateCutter::LateCutter(Clock::duration first_limit, Clock::duration next_limit)
    : first_limit_(first_limit), next_limit_(next_limit), thread_([this] { Run(); }) {}

LateCutter::~LateCutter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

LateCutter::Tracked* LateCutter::Track(int fd) {
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    // While the connection starts, `fd` is surely its own.
    shutdown(fd, SHUT_RDWR);
    return nullptr;
  }
  auto* t = new Tracked{own, Clock::now() + first_limit_};
  std::lock_guard lock(mutex_);
  tracked_.insert(t);
  return t;
}

void LateCutter::Untrack(Tracked* t) {
  if (!t) return;
  {
    std::lock_guard lock(mutex_);
    tracked_.erase(t);
  }
  close(t->fd);
  delete t;
}

void LateCutter::Answering(Tracked* t) {
  if (!t) return;
  std::lock_guard lock(mutex_);
  t->answering = true;
}

void LateCutter::Answered(Tracked* t) {
  if (!t) return;
  std::lock_guard lock(mutex_);
  t->answering = false;
  t->deadline = Clock::now() + next_limit_;
}

void LateCutter::Run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kCutCheck, [this] { return stop_; })) {
    auto now = Clock::now();
    for (Tracked* t : tracked_) {
      if (!t->cut && !t->answering && now >= t->deadline) {
        shutdown(t->fd, SHUT_RDWR);
        t->cut = true;
      }
    }
  }
}

}  // namespace gw
