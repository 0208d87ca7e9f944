/*
 * Shares out a fixed number of slots under one mutex: the constructor of Slot waits in Take, and
 * its destructor gives back only a slot that was had.
 */
#include "common/CheckSlots.h"

#include <algorithm>

namespace gw {

// Of 4 slots strangers may hold 3; a single slot, or 0 raised to 1, is open to both.
CheckSlots::CheckSlots(unsigned slots)
    : slots_(std::max(slots, 1u)), strangers_share_(slots_ >= 2 ? slots_ - 1 : slots_) {}

CheckSlots::Slot::Slot(CheckSlots& slots, bool known, Clock::duration limit)
    : slots_(slots), known_(known), held_(slots.Take(known, limit)) {}

CheckSlots::Slot::~Slot() {
  if (held_) slots_.Give(known_);
}

bool CheckSlots::Take(bool known, Clock::duration limit) {
  std::unique_lock lock(mutex_);
  auto free = [&] {
    return in_use_ < slots_ &&
           (known || (strangers_in_use_ < strangers_share_ && known_waiting_ == 0));
  };
  // Counted before the wait, so that strangers hold back while this caller waits.
  if (known) ++known_waiting_;
  bool got = freed_.wait_for(lock, limit, free);
  if (known) {
    --known_waiting_;
    freed_.notify_all();  // the others may go now
  }
  if (!got) return false;
  ++in_use_;
  if (!known) ++strangers_in_use_;
  return true;
}

void CheckSlots::Give(bool known) {
  {
    std::lock_guard lock(mutex_);
    --in_use_;
    if (!known) --strangers_in_use_;
  }
  freed_.notify_all();
}

unsigned CheckSlots::InUse() {
  std::lock_guard lock(mutex_);
  return in_use_;
}

}  // namespace gw
