// Bounds the whole time of each request on an HTTP port, however slowly its
// bytes trickle in, where libmicrohttpd bounds only the time between two
// bytes: a connection must have its request (or its head) in within
// `first_limit` of its start, and the next one within `next_limit` of the
// last answer; a connection past its limit is shut down by a thread of the
// cutter's own. The connection's thread then sees its stream end and
// closes it. A connection whose request is being answered is never cut.
// Used by the report listener and the console alike.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace gw {

class LateCutter {
 public:
  using Clock = std::chrono::steady_clock;
  LateCutter(Clock::duration first_limit, Clock::duration next_limit);
  ~LateCutter();  // stops its thread; every connection must be untracked first
  LateCutter(const LateCutter&) = delete;
  LateCutter& operator=(const LateCutter&) = delete;

  // The cutter shuts a connection down through its own duplicate of the
  // descriptor: that number stays the same socket until Untrack closes it,
  // so it never hits a descriptor that was closed and reused meanwhile.
  struct Tracked;
  // At a connection's start; null (and the connection shut down, as it
  // could not be bounded) when no descriptor is left for the duplicate.
  Tracked* Track(int fd);
  void Untrack(Tracked* t);  // at its close
  void Answering(Tracked* t);  // its request is in: not cut while answered
  void Answered(Tracked* t);   // the next request's limit starts

 private:
  void Run();

  const Clock::duration first_limit_, next_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_set<Tracked*> tracked_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace gw
