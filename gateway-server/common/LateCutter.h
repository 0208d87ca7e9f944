// Bounds the connections of an HTTP port (libmicrohttpd, a thread per
// connection or one polling thread for all) so that a few clients cannot keep the others out:
//  - the whole time of each request, however slowly its bytes trickle in,
//    where libmicrohttpd bounds only the time between two bytes: a
//    connection must have its request (or its head) in within `first` of
//    its start, and the next one within `next` of the last answer;
//  - each connection's life: one older than `life` is closed with its next
//    answer, or cut once it has idled `first` past it;
//  - each client's share: one address holds at most `per_address`
//    connections, one address block (IPv4 /24, IPv6 /64) `per_block`, and
//    all at most `connections`. A newcomer that finds its block's share or
//    the whole taken makes room when it can: the connection of the biggest
//    holder there (an address holding more than the newcomer would) that
//    waits the longest gives way, else a keep-alive connection idle for a
//    second; with none, the newcomer is refused.
// A connection past a bound is shut down by a thread of the cutter's own
// (or, making room, by the thread that admits the newcomer); the thread
// serving the connection then sees its stream end and closes it. A connection whose request is
// being answered is never cut. The server's own connection limit must leave room above
// `connections` for the time cut connections take to close. Used by the report listener and the
// console alike.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

struct sockaddr;

namespace gw {

class LateCutter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    Clock::duration first;  // a connection's first request (or head) is in within this
    Clock::duration next;   // the next one within this of the last answer
    Clock::duration life;   // then the connection closes
    unsigned connections;   // held at once
    unsigned per_address;
    unsigned per_block;
  };

  explicit LateCutter(const Limits& limits);
  ~LateCutter();  // stops its thread; every connection must be untracked first
  LateCutter(const LateCutter&) = delete;
  LateCutter& operator=(const LateCutter&) = delete;

  // The cutter shuts a connection down through its own duplicate of the
  // descriptor: that number stays the same socket until Untrack closes it,
  // so it never hits a descriptor that was closed and reused meanwhile.
  struct Tracked;
  // Whether a newcomer from `peer` is taken (before its connection is made,
  // so that one refused costs no thread); makes room for it when it can.
  bool Admit(const sockaddr* peer);
  // At a connection's start, from the client at `peer`; null (and the
  // connection shut down) when no descriptor is left for the duplicate, as
  // it could not be bounded.
  Tracked* Track(int fd, const sockaddr* peer);
  void Untrack(Tracked* t);  // at its close
  // Its request is in: not cut while answered. True when the connection
  // has outlived its life: its answer should close it.
  bool Answering(Tracked* t);
  void Answered(Tracked* t);  // the next request's limit starts

 private:
  void Run();
  // One connection that gives way to a newcomer from `address` (in
  // `block`, or anywhere when null), or null.
  Tracked* Victim(const std::string& address, const std::string* block, Clock::time_point now);
  // Shuts `t` down and stops counting it.
  void Cut(Tracked* t);
  void Release(Tracked* t);  // stops counting it

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_set<Tracked*> tracked_;
  std::unordered_map<std::string, unsigned> by_address_, by_block_;  // connections not cut
  unsigned held_ = 0;
  std::uint64_t serial_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace gw
