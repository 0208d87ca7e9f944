// Figures of the running gateway that no store holds: what the event loop
// and the login workers see now, and what they counted since the start. They
// write, the console reads; relaxed atomics are enough, as every figure is
// shown on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace gw::console {

struct Live {
  std::int64_t start_ms = 0;                       // set before any thread starts
  std::atomic<std::int64_t> open_connections{0};   // the dialogs' connections
  std::atomic<std::int64_t> logins_waiting{0};     // queued for a password check
  std::atomic<std::int64_t> logins_accepted{0};    // since the start
  std::atomic<std::int64_t> logins_refused{0};     // wrong name or password
  std::atomic<std::int64_t> logins_throttled{0};   // refused unchecked, under back-off
  std::atomic<std::int64_t> addresses_waiting{0};  // client addresses under back-off now
  std::atomic<std::int64_t> accounts_waiting{0};   // account names under back-off now

  // Brings the login figures up to date (the login workers' Report); set
  // before the console starts, called by the console before it reads them.
  std::function<void(Live&)> refresh_logins;

  void Add(std::atomic<std::int64_t>& figure, std::int64_t n = 1) {
    figure.fetch_add(n, std::memory_order_relaxed);
  }
  static std::int64_t Get(const std::atomic<std::int64_t>& figure) {
    return figure.load(std::memory_order_relaxed);
  }
};

}  // namespace gw::console
