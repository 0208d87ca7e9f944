// What the console answers, apart from the HTTP server around it: the pages,
// the JSON API under /api/ and /metrics, with the rules of signing in.
//  - The pages are static shells. Their script signs in (POST /api/login),
//    keeps the session's token in the page's session storage, which only
//    the console's own origin (scheme, host and port) reads, and sends it as
//    "Authorization: Bearer TOKEN" with every API call. /api/ also takes
//    HTTP Basic with an operator; /metrics takes HTTP Basic only, as
//    Prometheus scrapes it. Static files need nothing. No cookie is set or
//    read: a session reaches no other port of the machine, and nothing that
//    another port sets counts.
//  - A POST from a page of another origin (another port of this host too)
//    is refused, as the browser names it (Sec-Fetch-Site, Origin). The
//    sign-in and a POST under HTTP Basic carry an X-CSRF-Token header of any
//    value: a form of another site cannot send one, and a script of another
//    site cannot without a CORS grant, which the console never gives. A
//    POST of a session carries its token in a header already.
//  - Only a Host that names the console (Hosts.h) is answered, else 421:
//    a page whose name was pointed at the console's address gets nothing.
//  - Each client address, address block and caller has its share of the
//    request rate (Pace.h): past it a request waits its turn, or gets 429.
//  - Failed sign-ins (form or Basic) are throttled by operator name and
//    address, as the dialog's logins are, and logged. A few passwords are
//    checked at once, the last slot kept for addresses known to the name
//    (login/CheckSlots.h); a sign-in that finds none free within a few
//    seconds is answered 503.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/CheckSlots.h"
#include "common/LoginThrottle.h"
#include "console/Hosts.h"
#include "console/Http.h"
#include "console/KannelStatus.h"
#include "console/Live.h"
#include "console/Operators.h"
#include "console/Pace.h"
#include "console/Routes.h"
#include "console/Sessions.h"
#include "store/ConsoleData.h"
#include "store/Replies.h"

namespace gw::console {

// The relay's messages claimed ahead (marked sending) but not handed to
// libcurl yet: one can still be cancelled once withdrawn from the relay.
struct ClaimedHooks {
  // True when `reference` was such a message; it is then not sent.
  std::function<bool(std::int64_t reference)> withdraw;
  // The cancel was not stored: the relay sends it after all.
  std::function<void(std::int64_t reference)> give_back;
};

// An operator's action, done on the store connection it is given.
using Action = std::function<ActionResult(ConsoleData& data)>;

struct AppParts {
  // A new connection to the store; null with `error` when it cannot be made.
  std::function<std::unique_ptr<ConsoleData>(std::string& error)> open_data;
  // A new reader of the replies; unset, or null with `error`: none shown
  // (an engine that keeps none).
  std::function<std::unique_ptr<ReplyStore>(std::string& error)> open_replies;
  std::string country_code;  // the relay's: the forms of a conversation's number
  std::shared_ptr<Operators> operators;
  Live* live = nullptr;
  std::function<void()> wake_relay;  // after a retry; unset outside the relay mode
  ClaimedHooks claimed;              // for a cancel; unset outside the relay mode
  // Does an action through the store's one writer and waits for it; unset:
  // on the console's own connection.
  std::function<ActionResult(const Action& action)> through_writer;
  std::function<std::vector<LinkState>()> kannel_links;  // bearerbox's links; unset: not asked
  std::string version;
  std::string banner;                    // shown at the top of every page (simulation); empty: none
  std::string chart_js;                  // Chart.js as installed, or empty when it is not
  std::function<std::int64_t()> now_ms;  // wall clock
  std::function<Sessions::Clock::time_point()> steady_now;
  Sessions::Clock::duration session_idle = kSessionIdle;
  double login_backoff_s = 1;
  std::shared_ptr<OwnHosts> hosts;  // the Host headers answered
  // Sleeps while a request waits its turn; unset: the calling thread sleeps.
  std::function<void(Pace::Clock::duration)> wait;
};

class ConsoleApp {
 public:
  explicit ConsoleApp(AppParts parts);
  // Safe from several threads at once.
  HttpReply Handle(const HttpRequest& request);
  // Once the server knows its port.
  void ListensOn(std::uint16_t port) { parts_.hosts->SetPort(port); }

 private:
  struct Caller {
    std::string operator_name;
    std::string session_id;  // empty under HTTP Basic
    std::string PaceKey() const {
      return session_id.empty() ? "basic " + operator_name : session_id;
    }
  };
  class Lease;         // a store connection taken from the pool
  class RepliesLease;  // a replies reader taken from its pool

  std::optional<Caller> SessionCaller(const HttpRequest& r);
  std::optional<Caller> BasicCaller(const HttpRequest& r, bool& refused);
  // Why a sign-in was refused without its password looked at.
  enum class Unchecked { kNo, kThrottled, kBusy };
  // `verified_hash`, when given, gets the hash the password matched.
  std::optional<std::string> CheckOperator(const std::string& name, const std::string& password,
                                           const std::string& peer, Unchecked& unchecked,
                                           std::string* verified_hash = nullptr);
  bool CsrfHolds(const HttpRequest& r, const Caller& c) const;
  bool SameOrigin(const HttpRequest& r) const;
  // Waits for the turn of `key`; false, a while later, when it is refused.
  bool WaitTurn(Pace& pace, const std::string& key);
  void Wait(Pace::Clock::duration d);

  // A routed request: its caller (null on a route for anyone) and what the
  // route's "{}" matched.
  struct Call {
    const HttpRequest& request;
    const Caller* caller;
    const std::string& segment;
  };
  using Handler = HttpReply (*)(ConsoleApp& app, const Call& call);
  static std::span<const Route<Handler>> Routes();
  HttpReply Dispatch(const HttpRequest& r);
  HttpReply AsCaller(const HttpRequest& r, const Route<Handler>& route, const std::string& segment);
  HttpReply SignIn(const HttpRequest& r);
  HttpReply SignOut(const HttpRequest& r, const Caller& c);
  HttpReply ApiDashboard();
  HttpReply ApiSearch(const HttpRequest& r, const Caller& c);
  HttpReply ApiCsv(const HttpRequest& r);
  HttpReply ApiMessage(const Call& call);
  HttpReply ApiReplies(const HttpRequest& r);
  HttpReply ApiRepliesCsv(const HttpRequest& r);
  HttpReply ApiConversation(const HttpRequest& r);
  HttpReply ApiPassword(const HttpRequest& r, const Caller& c);
  bool MayChange(const Caller& c);
  // An audit entry of the console's own (sign-in, ...); a store that cannot
  // take it is logged, and the request goes on.
  void Record(const std::string& operator_name, const char* action, const std::string& detail);
  HttpReply ApiAction(const Call& call, bool retry);
  HttpReply ApiAudit(const HttpRequest& r);
  HttpReply MetricsReply();
  HttpReply ChartJs();
  void Secure(const HttpRequest& r, HttpReply& reply) const;

  std::unique_ptr<ConsoleData> TakeData(std::string& error);
  void GiveBack(std::unique_ptr<ConsoleData> data);

  AppParts parts_;
  Sessions sessions_;
  Pace by_address_, by_block_, by_caller_;
  LoginThrottle throttle_;
  CheckSlots check_slots_;
  std::string basic_key_;  // keys the digests of HTTP Basic credentials already checked
  std::mutex basic_mutex_;
  struct Checked {
    std::string operator_name, hash;  // the hash it was checked under
    Sessions::Clock::time_point until;
  };
  std::unordered_map<std::string, Checked> basic_seen_;  // by the credential's keyed digest
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<ConsoleData>> pool_;       // idle store connections
  std::vector<std::unique_ptr<ReplyStore>> reply_pool_;  // idle replies readers
};

}  // namespace gw::console
