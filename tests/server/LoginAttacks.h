// What the login tests and benchmarks attack the gateway with: fresh
// loopback source addresses (the whole of 127.0.0.0/8 is the loopback on
// Linux), a flood of dialog logins that keeps many connections open at once,
// each from an address never used before, and the console's sign-in form
// over a raw socket, so that many sign-ins can be held back and released
// together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace srvtest {

// Loopback addresses 127.B.x.y, one after another, none of them 127.0.0.*
// (where the tests' honest clients are): 254 to a /24 block, starting at the
// block 127.`first_byte`.0.0/24.
class FreshAddresses {
 public:
  explicit FreshAddresses(int first_byte = 16) : first_byte_(first_byte) {}
  std::string Next();

 private:
  int first_byte_;
  std::uint32_t next_ = 0;
};

// Dialog logins under made-up names (each a new one), `concurrent` of them
// under way at any time, each from a fresh address; a connection that is
// answered, closed or silent past `give_up` is reset and replaced at once.
// Runs on a thread of its own from construction to Stop().
class LoginFlood {
 public:
  struct Counts {
    std::uint64_t connections = 0, answered = 0, accepted = 0, refused = 0, try_later = 0,
                  closed = 0;
  };
  LoginFlood(std::uint16_t port, int concurrent,
             std::chrono::milliseconds give_up = std::chrono::seconds(20), int first_byte = 16);
  ~LoginFlood();
  LoginFlood(const LoginFlood&) = delete;
  LoginFlood& operator=(const LoginFlood&) = delete;
  Counts Stop();

 private:
  void Run();

  std::uint16_t port_;
  int concurrent_;
  std::chrono::milliseconds give_up_;
  FreshAddresses sources_;
  std::atomic<bool> stop_{false};
  Counts counts_;
  std::thread thread_;
};

// A form POST of the console's sign-in, as a browser sends it.
std::string SignInRequest(std::uint16_t port, const std::string& name, const std::string& password);

// A connection to the console at 127.0.0.1:`port` from `source`, reset at
// the end (as every connection here is).
class HttpConnection {
 public:
  HttpConnection(std::uint16_t port, const std::string& source);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // The status of the answer's head, or -1 when none came within `limit`.
  int Status(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int fd_ = -1;
};

// One sign-in on a connection of its own; its status (303 signed in, 401
// wrong, 429 throttled, 503 busy) or -1.
int SignIn(std::uint16_t port, const std::string& source, const std::string& name,
           const std::string& password);

// Requests sent whole but their last bytes, then those last bytes one right
// after another, so that the server takes them all at the same moment; the
// statuses in the order of `requests`, -1 for none. Each request has a
// connection of its own from the source given beside it.
struct HeldRequest {
  std::string source, bytes;
};
std::vector<int> ReleaseTogether(std::uint16_t port, const std::vector<HeldRequest>& requests,
                                 bool http);

// Adds an account straight to the accounts file with a hash that costs
// almost nothing to check (Argon2id at its least), so that thousands of its
// logins take seconds.
void AddCheapAccount(const std::filesystem::path& data, const std::string& name,
                     const std::string& password);

// Lines of `text` that hold `what`.
std::size_t CountLines(const std::string& text, const std::string& what);

// The peak resident memory of a process (VmHWM), in MiB; -1 when unknown.
double PeakMemoryMiB(int pid);

}  // namespace srvtest
