/*
 * Keeps sessions in a list ordered by last use, with a hash map from id to list position, so
 * lookup, renewal and eviction need no scan. Create appends at the back, a successful Find moves
 * its entry there, and eviction takes the front. One mutex guards both containers, and entries are
 * added to and removed from both under the same lock.
 */
#include "console/Sessions.h"

#include <sodium.h>
#include <vector>

namespace gw::console {

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a terminating NUL, so 16 bytes need 33 characters; pop_back drops
  // the NUL again.
  std::string hex(2 * bytes + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

std::string Sessions::Create(const std::string& operator_name, Clock::time_point now,
                             SessionInfo& out) {
  out = SessionInfo{operator_name};
  std::string id = RandomHex(kSessionIdBytes);
  std::lock_guard lock(mutex_);
  while (order_.size() >= capacity_) {
    by_id_.erase(order_.front().id);
    order_.pop_front();
  }
  order_.push_back(Entry{id, out, now});
  by_id_[id] = std::prev(order_.end());
  return id;
}

std::optional<SessionInfo> Sessions::Find(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  if (now - it->second->last_used >= idle_) {
    order_.erase(it->second);
    by_id_.erase(it);
    return std::nullopt;
  }
  it->second->last_used = now;
  // Splicing relinks the node without copying it, so the iterator kept in by_id_ stays valid.
  order_.splice(order_.end(), order_, it->second);
  return it->second->info;
}

void Sessions::End(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  order_.erase(it->second);
  by_id_.erase(it);
}

void Sessions::EndOperator(const std::string& operator_name) {
  std::lock_guard lock(mutex_);
  for (auto it = order_.begin(); it != order_.end();) {
    if (it->info.operator_name == operator_name) {
      // The map goes first, because its key is read from the list node that the next line frees.
      by_id_.erase(it->id);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t Sessions::size() {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace gw::console
