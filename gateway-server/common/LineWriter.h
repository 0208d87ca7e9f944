// Lines written to a descriptor by a thread of their own: a terminal paused
// with Ctrl-S or a pipe nobody reads must never hold up the thread that
// writes a line. Lines wait in a buffer of bounded size; a line that does not
// fit is dropped and counted. The count is handed to `report` once output
// moves again (at most every 10 s), and at the stop.
//
// Given a `repeats` function, a line written kSameLinesWritten times in a row
// is counted from then on instead of written (a full disk makes the same
// error thousands of times a second; a few failed logins in one second are
// each worth their line): the count goes out as the line `repeats` makes of
// it before the next different line, after a while if none comes, and at
// the stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace gw {

class LineWriter {
 public:
  // Called on the writer's thread (or the stopping one) with no lock held,
  // with the number of lines dropped so far.
  using Report = std::function<void(std::size_t dropped)>;
  // The line that stands for `count` more lines the same as `line`; called
  // with the writer's lock held, so it must not log.
  using Repeats = std::function<std::string(std::string_view line, std::size_t count)>;

  // How often a line is written in a row before its repeats are counted.
  static constexpr std::size_t kSameLinesWritten = 5;
  // How long repeats are counted before their line goes out anyway.
  static constexpr std::chrono::milliseconds kRepeatsEvery{10000};

  LineWriter(int fd, std::size_t max_buffered, Report report, Repeats repeats = nullptr,
             std::chrono::milliseconds repeats_every = kRepeatsEvery);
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
    Repeats repeats;
    std::chrono::milliseconds repeats_every{};
    std::optional<std::string> last;                    // the line written last, with repeats
    std::size_t same = 0;                               // lines the same as `last` since it was new
    std::size_t repeated = 0;                           // of those, not written and not told yet
    std::chrono::steady_clock::time_point repeats_due;  // when they are told anyway
  };
  static void Run(std::shared_ptr<State> state, int fd, std::size_t max_buffered);
  // Appends a line and its end to the buffer, or counts it as dropped.
  static void Append(State& state, std::size_t max_buffered, std::string_view line);
  // Appends the line that tells the repeats counted, if any.
  static void TellRepeats(State& state, std::size_t max_buffered);
  // The drop count to report, if any (taken with the mutex held; reported
  // after it is released, since the report may write lines itself).
  static std::size_t TakeReport(State& state);

  std::shared_ptr<State> state_;
  std::size_t max_buffered_;
  std::thread thread_;
};

}  // namespace gw
