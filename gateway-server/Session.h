// What a request means, apart from the sockets: one client's session and a
// parsed request go in, a decision comes out (a reply, a login to check, a
// message to store, one to look up, silence or a hang-up), and the event
// loop carries it out. The replies to the workers' results are made here
// too, so every reply text the gateway sends is chosen in this one place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/Request.h"
#include "login/LoginWorkers.h"
#include "store/StoreWorker.h"

namespace gw {

// One client between requests: who logged in, if anybody.
struct Session {
  std::optional<std::string> account;  // set by a successful login
  std::string account_hash;            // the account's hash at that login
};

struct Decision {
  enum class Action {
    kReply,          // `reply` goes out, after the slow-reply delay when `slow`
    kReplyAndClose,  // `reply` goes out, then the connection is closed (malformed)
    kCheckLogin,     // `login` goes to a login worker
    kStore,          // `job` goes to the store writer
    kQuery,          // `job` goes to the store reader
    kHang,           // the request is dropped and nothing is ever answered again
    kHangUp,         // the connection is closed instead of answering
  };
  Action action = Action::kReply;
  std::string reply;
  bool slow = false;   // kReply; for kStore and kQuery it travels in `job.slow`
  LoginRequest login;  // kCheckLogin
  StoreJob job;        // kStore, kQuery: all but the connection and the deadline
};

// What the decisions depend on besides the session and the request.
struct Rules {
  std::int64_t deliver_after_ms = 2000;  // a simulated message counts as delivered then
  // The test numbers (Protocol.h) answer their test behaviour; off, they are
  // numbers like any other (in relay mode a real phone may have one).
  bool test_numbers = true;
  // True while the account still has the hash the session logged in with;
  // a session whose account was removed or got a new password is logged out.
  std::function<bool(const std::string& account, const std::string& hash)> session_valid;
};

// `request` may be moved from (a login's password goes on in the decision).
Decision Decide(Session& session, Request& request, const Rules& rules, std::int64_t now_ms);

// The answer to a checked login; an accepted one logs the session in.
std::string LoginAnswered(Session& session, LoginWorkers::Result& result);
// The answers to the store threads' results.
std::string SubmitReply(const StoreResult& result);
std::string QueryReply(const StoreResult& result, std::int64_t now_ms);

}  // namespace gw
