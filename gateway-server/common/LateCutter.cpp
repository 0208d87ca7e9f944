#include "common/LateCutter.h"

#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gw {
namespace {

constexpr auto kCutCheck = std::chrono::milliseconds(250);
// A keep-alive connection idle this long gives way to a newcomer when no
// bigger holder is there: its client opens a new one at its next request.
constexpr auto kIdleBeforeGiving = std::chrono::seconds(1);
constexpr std::size_t kIpv4BlockBytes = 3;  // a /24
constexpr std::size_t kIpv6BlockBytes = 8;  // a /64

// The client's address and its block as keys: the family, then the bytes.
void KeysOf(const sockaddr* peer, std::string& address, std::string& block) {
  const char* bytes = nullptr;
  std::size_t size = 0, block_size = 0;
  char family = '?';
  if (peer && peer->sa_family == AF_INET) {
    bytes = reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    size = 4;
    block_size = kIpv4BlockBytes;
    family = '4';
  } else if (peer && peer->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
    bytes = reinterpret_cast<const char*>(&a);
    size = 16;
    block_size = kIpv6BlockBytes;
    family = '6';
    if (IN6_IS_ADDR_V4MAPPED(&a)) {  // an IPv4 client of a dual-stack socket
      bytes += 12;
      size = 4;
      block_size = kIpv4BlockBytes;
      family = '4';
    }
  }
  address = std::string(1, family) + std::string(bytes ? bytes : "", size);
  block = address.substr(0, 1 + block_size);
}

}  // namespace

struct LateCutter::Tracked {
  std::uint64_t serial;  // in the order tracked
  int fd;
  std::string address, block;
  Clock::time_point born;
  Clock::time_point deadline;
  Clock::time_point idle_since;  // its start or its last answer
  bool answered = false;         // once at least
  bool answering = false;
  bool cut = false;
};

namespace {

// Waiting the longer of two: idle since earlier, or tracked earlier.
bool Earlier(const LateCutter::Tracked& a, const LateCutter::Tracked& b) {
  return a.idle_since != b.idle_since ? a.idle_since < b.idle_since : a.serial < b.serial;
}

}  // namespace

LateCutter::LateCutter(const Limits& limits) : limits_(limits), thread_([this] { Run(); }) {}

LateCutter::~LateCutter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LateCutter::Admit(const sockaddr* peer) {
  std::string address, block;
  KeysOf(peer, address, block);
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  auto holds = [](auto& counts, const std::string& key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0u : it->second;
  };
  if (holds(by_address_, address) >= limits_.per_address) return false;
  // A newcomer makes room in its block first, then in the whole.
  if (holds(by_block_, block) >= limits_.per_block) {
    Tracked* v = Victim(address, &block, now);
    if (!v) return false;
    Cut(v);
  }
  if (held_ >= limits_.connections) {
    Tracked* v = Victim(address, nullptr, now);
    if (!v) return false;
    Cut(v);
  }
  return true;
}

LateCutter::Tracked* LateCutter::Track(int fd, const sockaddr* peer) {
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    // While the connection starts, `fd` is surely its own.
    shutdown(fd, SHUT_RDWR);
    return nullptr;
  }
  auto now = Clock::now();
  auto* t = new Tracked{0, own, "", "", now, now + limits_.first, now};
  KeysOf(peer, t->address, t->block);
  std::lock_guard lock(mutex_);
  t->serial = ++serial_;
  tracked_.insert(t);
  ++by_address_[t->address];
  ++by_block_[t->block];
  ++held_;
  return t;
}

LateCutter::Tracked* LateCutter::Victim(const std::string& address, const std::string* block,
                                        Clock::time_point now) {
  auto it = by_address_.find(address);
  const unsigned newcomer = (it == by_address_.end() ? 0 : it->second) + 1;  // as it would hold
  Tracked* bigger = nullptr;  // of the biggest holder, waiting the longest
  unsigned bigger_holds = 0;
  Tracked* idle = nullptr;  // any keep-alive connection, idle the longest
  for (Tracked* t : tracked_) {
    if (t->cut || t->answering || t->address == address || (block && t->block != *block)) continue;
    const unsigned holds = by_address_[t->address];
    if (holds > newcomer &&
        (!bigger || holds > bigger_holds || (holds == bigger_holds && Earlier(*t, *bigger)))) {
      bigger = t;
      bigger_holds = holds;
    }
    if (t->answered && now - t->idle_since >= kIdleBeforeGiving && (!idle || Earlier(*t, *idle))) {
      idle = t;
    }
  }
  return bigger ? bigger : idle;
}

void LateCutter::Cut(Tracked* t) {
  shutdown(t->fd, SHUT_RDWR);
  Release(t);
}

void LateCutter::Release(Tracked* t) {
  t->cut = true;
  --held_;
  if (--by_address_[t->address] == 0) by_address_.erase(t->address);
  if (--by_block_[t->block] == 0) by_block_.erase(t->block);
}

void LateCutter::Untrack(Tracked* t) {
  if (!t) return;
  {
    std::lock_guard lock(mutex_);
    tracked_.erase(t);
    if (!t->cut) Release(t);  // its descriptor closes below
  }
  close(t->fd);
  delete t;
}

bool LateCutter::Answering(Tracked* t) {
  if (!t) return false;
  std::lock_guard lock(mutex_);
  t->answering = true;
  return Clock::now() - t->born >= limits_.life;
}

void LateCutter::Answered(Tracked* t) {
  if (!t) return;
  std::lock_guard lock(mutex_);
  t->answering = false;
  t->answered = true;
  t->idle_since = Clock::now();
  t->deadline = t->idle_since + limits_.next;
}

void LateCutter::Run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kCutCheck, [this] { return stop_; })) {
    auto now = Clock::now();
    for (Tracked* t : tracked_) {
      if (!t->cut && !t->answering &&
          (now >= t->deadline || now >= t->born + limits_.life + limits_.first)) {
        Cut(t);
      }
    }
  }
}

}  // namespace gw
