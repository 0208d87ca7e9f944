// Lines written to a descriptor by a thread of their own: a terminal paused
// with Ctrl-S or a pipe nobody reads must never hold up the thread that
// writes a line. Lines wait in a buffer of bounded size; a line that does not
// fit is dropped and counted. The count is handed to `report` once output
// moves again (at most every 10 s), and at the stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace gw {

class LineWriter {
 public:
  // Called on the writer's thread (or the stopping one) with no lock held,
  // with the number of lines dropped so far.
  using Report = std::function<void(std::size_t dropped)>;

  LineWriter(int fd, std::size_t max_buffered, Report report);
  // Gives the thread a short while to write what is buffered; a thread still
  // stuck on a stalled output after that is left to end with the process.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` and a line end; never blocks on the output.
  void Add(std::string_view line);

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
    Report report;
  };
  static void Run(std::shared_ptr<State> state, int fd);
  // The drop count to report, if any (taken with the mutex held; reported
  // after it is released, since the report may write lines itself).
  static std::size_t TakeReport(State& state);

  std::shared_ptr<State> state_;
  std::size_t max_buffered_;
  std::thread thread_;
};

}  // namespace gw
