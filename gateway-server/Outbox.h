// The outbox lines on standard output (one per accepted message), written by
// a thread of their own: a terminal paused with Ctrl-S or a pipe nobody reads
// must never hold up the event loop. Lines wait in a buffer of bounded size;
// a line that does not fit is dropped and counted, since the message store,
// not the terminal, is the record. The count goes to standard error once
// output moves again, and at the stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace gw {

class Outbox {
 public:
  Outbox(int fd, std::size_t max_buffered);
  // Gives the thread a short while to write what is buffered; a thread still
  // stuck on a stalled output after that is left to end with the process.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues `line` and a line end; never blocks.
  void Add(const std::string& line);

 private:
  // Shared with the thread, which may outlive this object (see above).
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::string buffer;
    std::size_t dropped = 0;   // lines dropped so far
    std::size_t reported = 0;  // of those, already reported
    std::chrono::steady_clock::time_point last_report;
    bool stopping = false;
    bool done = false;
  };
  static void Run(std::shared_ptr<State> state, int fd);
  // The drop count to report, if any (taken with the mutex held; printed
  // after it is released, since standard error may block too).
  static std::size_t TakeReport(State& state);
  static void PrintReport(std::size_t dropped);

  std::shared_ptr<State> state_;
  std::size_t max_buffered_;
  std::thread thread_;
};

}  // namespace gw
