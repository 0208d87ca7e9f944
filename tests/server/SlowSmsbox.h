// A stand-in for Kannel smsbox's sendsms that several gateways send to at
// once, and that is slow when told: held, it keeps every answer back (the
// request read, the connection left open), as a Kannel that takes its time.
// Each request is answered 202 "0: Accepted for delivery" once let go. It
// notes, per message reference, each request that came: from which gateway
// (the port of the report URL it gave) and when.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace srvtest {

class SlowSmsbox {
 public:
  using Clock = std::chrono::steady_clock;
  struct Arrival {
    std::uint16_t report_port = 0;  // the sending gateway's report port
    std::string report_url;         // the dlr-url given, decoded
    Clock::time_point at;
  };
  using Arrivals = std::map<std::int64_t, std::vector<Arrival>>;  // by reference, in order

  SlowSmsbox();  // on a free loopback port
  ~SlowSmsbox();
  SlowSmsbox(const SlowSmsbox&) = delete;
  SlowSmsbox& operator=(const SlowSmsbox&) = delete;

  std::string url() const;
  void Hold(bool held) { held_ = held; }
  Arrivals Seen();
  // Waits (at most `limit`) until what came satisfies `done`.
  bool WaitUntil(const std::function<bool(const Arrivals&)>& done, std::chrono::milliseconds limit);
  // Waits until every one of `references` came at least once.
  bool WaitForAll(const std::set<std::int64_t>& references, std::chrono::milliseconds limit);

 private:
  void Accept();
  void Serve(int connection);

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::mutex mutex_;  // over seen_ and serving_
  Arrivals seen_;
  std::vector<std::thread> serving_;
  std::thread accepting_;
};

// Tells the gateway behind `report_url` (a dlr-url as Kannel fills it in)
// that the message had the report `kind` (1 delivered, 2 undeliverable, ...),
// at the report port `port` instead of the URL's when given: the HTTP
// status, 0 without an answer.
int SendReport(const std::string& report_url, int kind, std::uint16_t port = 0);

}  // namespace srvtest
