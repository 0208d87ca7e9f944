#include "common/LineWriter.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>

#include "common/DataDir.h"

namespace gw {
namespace {

// How long the stop waits for buffered lines to be written.
constexpr auto kFlushLimit = std::chrono::seconds(2);
// And then for the thread to end, when the buffer was written in time.
constexpr auto kStopLimit = std::chrono::milliseconds(250);
// Drops are reported at most this often while lines flow.
constexpr auto kReportEvery = std::chrono::seconds(10);

std::size_t LinesIn(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

LineWriter::LineWriter(int fd, std::size_t max_buffered, Report report, Repeats repeats,
                       std::chrono::milliseconds repeats_every)
    : state_(std::make_shared<State>()), max_buffered_(max_buffered) {
  state_->report = std::move(report);
  state_->repeats = std::move(repeats);
  state_->repeats_every = repeats_every;
  thread_ = std::thread(Run, state_, fd, max_buffered);
}

// The drop count is reported while the thread still runs, so that a report
// this writer carries itself goes out with the rest.
LineWriter::~LineWriter() {
  auto limit = std::chrono::steady_clock::now() + kFlushLimit;
  std::unique_lock lock(state_->mutex);
  TellRepeats(*state_, max_buffered_);
  state_->wake.wait_until(lock, limit, [this] { return state_->buffer.empty(); });
  std::size_t dropped = TakeReport(*state_);
  lock.unlock();
  if (dropped > 0 && state_->report) state_->report(dropped);
  lock.lock();
  state_->stopping = true;
  state_->wake.notify_all();
  bool done = state_->wake.wait_until(lock, limit + kStopLimit, [this] { return state_->done; });
  lock.unlock();
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void LineWriter::Add(std::string_view line) {
  std::lock_guard lock(state_->mutex);
  State& state = *state_;
  if (state.repeats && line == state.last && ++state.same >= kSameLinesWritten) {
    if (state.repeated++ == 0) {
      state.repeats_due = std::chrono::steady_clock::now() + state.repeats_every;
      state.wake.notify_all();  // the writer waits for the due time from now on
    }
    return;
  }
  if (state.repeats && line != state.last) {
    TellRepeats(state, max_buffered_);
    state.last = line;
    state.same = 0;
  }
  Append(state, max_buffered_, line);
}

void LineWriter::Append(State& state, std::size_t max_buffered, std::string_view line) {
  if (state.buffer.size() + line.size() + 1 > max_buffered) {
    ++state.dropped;
    return;
  }
  state.buffer += line;
  state.buffer += '\n';
  state.wake.notify_all();  // the writer, and a stop that waits for room
}

void LineWriter::TellRepeats(State& state, std::size_t max_buffered) {
  if (state.repeated == 0) return;
  Append(state, max_buffered, state.repeats(*state.last, state.repeated));
  state.repeated = 0;
}

std::size_t LineWriter::TakeReport(State& state) {
  if (state.dropped == state.reported) return 0;
  state.reported = state.dropped;
  state.last_report = std::chrono::steady_clock::now();
  return state.dropped;
}

void LineWriter::Run(std::shared_ptr<State> state, int fd, std::size_t max_buffered) {
  // Signals are the main thread's: a writer may start before they are
  // blocked there, and must not take one meant for the loop.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(state->mutex);
  for (;;) {
    auto ready = [&] { return state->stopping || !state->buffer.empty(); };
    while (!ready()) {
      if (state->repeated == 0) {
        state->wake.wait(lock);
      } else if (state->wake.wait_until(lock, state->repeats_due) == std::cv_status::timeout &&
                 state->repeated > 0) {
        // Repeats go on and nothing else comes: told now, counted afresh.
        TellRepeats(*state, max_buffered);
      }
    }
    if (state->buffer.empty()) break;  // stopping, all written
    std::string taken;
    taken.swap(state->buffer);
    lock.unlock();
    bool written = WriteAll(fd, taken);
    lock.lock();
    if (!written) state->dropped += LinesIn(taken);
    state->wake.notify_all();  // the stop may wait for an empty buffer
    std::size_t dropped = 0;
    if (written && std::chrono::steady_clock::now() - state->last_report >= kReportEvery) {
      dropped = TakeReport(*state);
    }
    if (dropped > 0 && state->report) {
      lock.unlock();
      state->report(dropped);
      lock.lock();
    }
  }
  state->done = true;
  state->wake.notify_all();
}

}  // namespace gw
