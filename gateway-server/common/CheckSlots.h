// Bounds the password checks under way at once on threads that check for
// themselves (the console's), as the login workers bound the dialog's: each
// Argon2id check holds 64 MiB while it runs, so a flood of sign-ins on many
// connections would otherwise hold that many times over. A caller beyond
// the bound waits for a slot, for a bounded time. The last slot is kept for
// callers whose address is known to the name they sign in with (see
// LoginThrottle.h), and a known caller waiting goes before the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace gw {

class CheckSlots {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CheckSlots(unsigned slots);

  // A slot while it lives, if one came within `limit`.
  class Slot {
   public:
    Slot(CheckSlots& slots, bool known, Clock::duration limit);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held_; }

   private:
    CheckSlots& slots_;
    bool known_, held_;
  };

  // Slots in use now.
  unsigned InUse();

 private:
  bool Take(bool known, Clock::duration limit);
  void Give(bool known);

  std::mutex mutex_;
  std::condition_variable freed_;
  const unsigned slots_, strangers_share_;
  unsigned in_use_ = 0, strangers_in_use_ = 0, known_waiting_ = 0;
};

}  // namespace gw
