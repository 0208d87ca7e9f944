/*
 * Hands lines from callers to one writer thread through a shared buffer. Add appends under the
 * mutex; Run takes the whole buffer at once and writes it with the mutex released, so a stalled
 * output does not block Add. The same condition variable wakes the writer for new lines and tells
 * the destructor that the writer is done.
 */
#include "Outbox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "DataDir.h"

namespace gw {
namespace {

// How long the stop waits for buffered lines to be written.
constexpr auto kFlushLimit = std::chrono::seconds(2);
// Drops are reported at most this often while the gateway runs.
constexpr auto kReportEvery = std::chrono::seconds(10);

}  // namespace

// The thread gets its own shared_ptr, which keeps the state alive if the destructor has to detach
// it.
Outbox::Outbox(int fd, std::size_t max_buffered)
    : state_(std::make_shared<State>()), max_buffered_(max_buffered),
      thread_(Run, state_, fd) {}

Outbox::~Outbox() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  bool done = state_->wake.wait_for(lock, kFlushLimit, [this] { return state_->done; });
  if (!done) {
    // Only lines still in the buffer are counted here; a batch the writer has already taken is not
    // among them. Clearing the buffer lets a writer that comes free later leave its loop.
    state_->dropped += static_cast<std::size_t>(
        std::count(state_->buffer.begin(), state_->buffer.end(), '\n'));
    state_->buffer.clear();
  }
  std::size_t dropped = TakeReport(*state_);
  lock.unlock();
  PrintReport(dropped);
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void Outbox::Add(const std::string& line) {
  std::lock_guard lock(state_->mutex);
  // The 1 is for the line end.
  if (state_->buffer.size() + line.size() + 1 > max_buffered_) {
    ++state_->dropped;
    return;
  }
  state_->buffer += line;
  state_->buffer += '\n';
  state_->wake.notify_one();
}

std::size_t Outbox::TakeReport(State& state) {
  if (state.dropped == state.reported) return 0;
  state.reported = state.dropped;
  state.last_report = std::chrono::steady_clock::now();
  return state.dropped;
}

void Outbox::PrintReport(std::size_t dropped) {
  if (dropped == 0) return;
  std::fprintf(stderr,
               "sorvane-gateway: standard output was not taken; %zu outbox line(s) dropped so far "
               "(the message store keeps every message)\n",
               dropped);
}

void Outbox::Run(std::shared_ptr<State> state, int fd) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->buffer.empty(); });
    // Tested after the wait rather than stopping itself, so lines queued before the stop are still
    // written.
    if (state->buffer.empty()) break;  // stopping, all written
    std::string taken;
    taken.swap(state->buffer);
    lock.unlock();
    bool written = WriteAll(fd, taken);
    lock.lock();
    if (!written) {
      // A failed write counts every line of its batch, even if some bytes went out.
      state->dropped += static_cast<std::size_t>(std::count(taken.begin(), taken.end(), '\n'));
    }
    std::size_t dropped = 0;
    if (std::chrono::steady_clock::now() - state->last_report >= kReportEvery) {
      dropped = TakeReport(*state);
    }
    lock.unlock();
    PrintReport(dropped);
    lock.lock();
  }
  state->done = true;
  state->wake.notify_all();
}

}  // namespace gw
