#include "console/ConsoleApp.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sodium.h>
#include <thread>

#include "common/Clock.h"
#include "common/Log.h"
#include "common/Utf8.h"
#include "console/Api.h"
#include "console/Csv.h"
#include "console/Exposition.h"
#include "console/Pages.h"
#include "console/Routes.h"

namespace gw::console {
namespace {

constexpr auto kBasicRemembered = std::chrono::minutes(5);  // then Argon2id again
constexpr std::size_t kMaxBasicRemembered = 256;
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxCredentialBytes = 512;
// Passwords checked at once, and how long a sign-in waits for its turn.
constexpr unsigned kSignInChecks = 4;
constexpr auto kSignInWait = std::chrono::seconds(5);
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kCssType = "text/css; charset=utf-8";
constexpr const char* kScriptType = "text/javascript; charset=utf-8";
constexpr const char* kSvgType = "image/svg+xml";
// Shares of the request rate: an address's is ample for a browser loading a
// page (about 7 requests) and polling; a caller's for a script, not for a
// loop that would keep the store's readers from ever letting go.
constexpr Pace::Rule kAddressShare{20, 40, std::chrono::seconds(1), 4096};
constexpr Pace::Rule kBlockShare{80, 160, std::chrono::seconds(1), 4096};
constexpr Pace::Rule kCallerShare{10, 20, std::chrono::seconds(1), 1024};
// A refused request is answered this late: a client asking again at once
// still asks no faster than once a second on each connection.
constexpr auto kRefusedAfter = std::chrono::seconds(1);
constexpr const char* kBearer = "Bearer ";
constexpr const char* kRealm = "Basic realm=\"sorvane-gateway console\", charset=\"UTF-8\"";

HttpReply JsonReply(unsigned status, std::string body) {
  HttpReply r;
  r.status = status;
  r.content_type = kJson;
  r.body = std::move(body);
  return r;
}

HttpReply JsonError(unsigned status, const std::string& message) {
  return JsonReply(status, ErrorJson(message));
}

HttpReply HtmlError(unsigned status, const std::string& message) {
  HttpReply r;
  r.status = status;
  r.body = ErrorPage(message);
  return r;
}

std::int64_t TodayStartMs(std::int64_t now_ms) {
  std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

std::string Form(const HttpRequest& r, const std::string& key) {
  auto it = r.form.find(key);
  return it == r.form.end() ? std::string() : it->second;
}

long long WholeSeconds(LoginThrottle::Clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(d).count();
}

// A name as typed, on one line, its control characters escaped.
std::string ShownName(const std::string& name) {
  std::string shown;
  for (char c : name.substr(0, kMaxNameBytes)) {
    auto b = static_cast<unsigned char>(c);
    shown += b < 0x20 || b == 0x7F ? '?' : c;
  }
  return shown;
}

// As the dialog's failed logins are logged: time, address, name (on one
// line, its control characters escaped), never the password.
void LogFailure(const std::string& name, const std::string& peer, const LoginThrottle::Waits& w) {
  std::string shown = ShownName(name);
  std::string line = Stamp(NowMs()) + " failed console sign-in from " + peer + " for operator '" +
                     shown + "'";
  if (w.account.count() > 0)
    line += "; sign-ins for this operator wait " + std::to_string(WholeSeconds(w.account)) + " s";
  if (w.address.count() > 0)
    line += "; sign-ins from this address wait " + std::to_string(WholeSeconds(w.address)) + " s";
  log::Warning(line);
}

constexpr const char* kViewerOnly = "檢視者只能查看，不能變更";
constexpr const char* kBadReference = "查無此簡訊：編號須為正整數";

// A viewer is offered no action.
void OfferNothing(MessageView& m) { m.can_retry = m.can_cancel = false; }

// A fetch by the console's own script (after sign-out or an idle end, its
// token is gone): a Basic challenge would make the browser ask for a
// password in its own box, and then send it with every request, so that
// signing out would no longer end anything; the script goes to /login instead.
bool FromPageScript(const HttpRequest& r) {
  return r.fetch_mode == "cors" || r.fetch_mode == "same-origin";
}

bool BearerSent(const HttpRequest& r) { return r.authorization.starts_with(kBearer); }

// The /24 of an IPv4 address as the console shows it.
std::string BlockOf(const std::string& peer) {
  auto dot = peer.rfind('.');
  return dot == std::string::npos ? peer : peer.substr(0, dot) + ".0/24";
}

HttpReply ErrorFor(const HttpRequest& r, unsigned status, const std::string& message) {
  return r.path.starts_with("/api/") ? JsonError(status, message) : HtmlError(status, message);
}

HttpReply TooMany(const HttpRequest& r) {
  HttpReply reply = ErrorFor(r, 429, "請求過於頻繁，請稍後再試");
  reply.headers.emplace_back("Retry-After", "1");
  return reply;
}

HttpReply Misdirected() {
  HttpReply reply;
  reply.status = 421;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = "this console does not answer for that host name (Host); a name behind a proxy "
               "is given with console-host NAME\n";
  return reply;
}

HttpReply HtmlReply(std::string body) {
  HttpReply r;
  r.body = std::move(body);
  return r;
}

HttpReply ShellReply(const std::string& page) { return HtmlReply(ShellPage(page)); }

// "/messages/REF": the shell of one message, for a reference that can be one.
HttpReply MessagePage(const std::string& reference_text) {
  std::int64_t reference = 0;
  if (!ParseReference(reference_text, reference)) return HtmlError(404, kBadReference);
  return ShellReply("message");
}

HttpReply FileReply(const char* type, const std::string& bytes) {
  HttpReply r;
  r.content_type = type;
  r.body = bytes;
  return r;
}

HttpReply NotFound(const HttpRequest& r) {
  if (r.path.starts_with("/api/")) return JsonError(404, "不明的 API 路徑");
  return HtmlError(404, r.path.starts_with("/static/") ? "找不到此檔案" : "找不到此頁");
}

// /metrics is for a scraper, which answers a challenge, never for a page.
HttpReply BasicNeeded() {
  HttpReply reply;
  reply.status = 401;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = "an operator's HTTP Basic credentials are needed\n";
  reply.headers.emplace_back("WWW-Authenticate", kRealm);
  return reply;
}

}  // namespace

ConsoleApp::ConsoleApp(AppParts parts)
    : parts_(std::move(parts)),
      sessions_(parts_.session_idle),
      by_address_(kAddressShare),
      by_block_(kBlockShare),
      by_caller_(kCallerShare),
      throttle_(std::chrono::duration_cast<LoginThrottle::Clock::duration>(
          std::chrono::duration<double>(parts_.login_backoff_s))),
      check_slots_(kSignInChecks),
      basic_key_(crypto_generichash_KEYBYTES, '\0') {
  randombytes_buf(basic_key_.data(), basic_key_.size());
}

std::unique_ptr<ConsoleData> ConsoleApp::TakeData(std::string& error) {
  {
    std::lock_guard lock(pool_mutex_);
    if (!pool_.empty()) {
      auto data = std::move(pool_.back());
      pool_.pop_back();
      return data;
    }
  }
  return parts_.open_data(error);
}

void ConsoleApp::GiveBack(std::unique_ptr<ConsoleData> data) {
  std::lock_guard lock(pool_mutex_);
  pool_.push_back(std::move(data));
}

// Holds one store connection for one request, on one thread at a time.
class ConsoleApp::Lease {
 public:
  explicit Lease(ConsoleApp& app) : app_(app), data_(app.TakeData(error_)) {}
  ~Lease() {
    if (data_) app_.GiveBack(std::move(data_));
  }
  ConsoleData* operator->() { return data_.get(); }
  ConsoleData* get() { return data_.get(); }
  explicit operator bool() const { return data_ != nullptr; }
  HttpReply Failed() const {
    log::Error("console: message store: " + (data_ ? data_->LastError() : error_));
    return JsonError(500, "無法讀取簡訊資料庫，請稍後再試");
  }

 private:
  ConsoleApp& app_;
  std::string error_;
  std::unique_ptr<ConsoleData> data_;
};

// Holds one replies reader for one request, as Lease a store connection.
class ConsoleApp::RepliesLease {
 public:
  explicit RepliesLease(ConsoleApp& app) : app_(app) {
    {
      std::lock_guard lock(app.pool_mutex_);
      if (!app.reply_pool_.empty()) {
        replies_ = std::move(app.reply_pool_.back());
        app.reply_pool_.pop_back();
      }
    }
    if (!replies_ && app.parts_.open_replies) replies_ = app.parts_.open_replies(error_);
    if (!app.parts_.open_replies) error_ = "this store keeps no replies";
  }
  ~RepliesLease() {
    if (!replies_) return;
    std::lock_guard lock(app_.pool_mutex_);
    app_.reply_pool_.push_back(std::move(replies_));
  }
  ReplyStore* operator->() { return replies_.get(); }
  explicit operator bool() const { return replies_ != nullptr; }
  // The store keeps replies but its reader could not be opened: an empty
  // answer would tell of no replies where none could be read.
  bool Unopened() const { return !replies_ && app_.parts_.open_replies; }
  HttpReply Failed() const {
    log::Error("console: replies: " + (replies_ ? replies_->LastError() : error_));
    return JsonError(500, "無法讀取收到的簡訊，請稍後再試");
  }

 private:
  ConsoleApp& app_;
  std::string error_;
  std::unique_ptr<ReplyStore> replies_;
};

HttpReply ConsoleApp::Handle(const HttpRequest& request) {
  HttpReply reply;
  if (!parts_.hosts->Allows(request.host)) {
    reply = Misdirected();
  } else if (!WaitTurn(by_address_, request.peer) || !WaitTurn(by_block_, BlockOf(request.peer))) {
    reply = TooMany(request);
  } else if (request.too_large) {
    reply = ErrorFor(request, 413, "請求過大");
  } else {
    reply = Dispatch(request);
  }
  if (!parts_.banner.empty() && reply.content_type.starts_with("text/html")) {
    AddBanner(reply.body, parts_.banner);
  }
  Secure(request, reply);
  return reply;
}

void ConsoleApp::Wait(Pace::Clock::duration d) {
  if (parts_.wait) {
    parts_.wait(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

bool ConsoleApp::WaitTurn(Pace& pace, const std::string& key) {
  auto wait = pace.Turn(key, parts_.steady_now());
  if (!wait) {
    Wait(kRefusedAfter);
    return false;
  }
  if (wait->count() > 0) Wait(*wait);
  return true;
}

void ConsoleApp::Secure(const HttpRequest& r, HttpReply& reply) const {
  reply.headers.emplace_back("Content-Security-Policy",
                             "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("X-Frame-Options", "DENY");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  bool fixed = r.path.starts_with("/static/");
  reply.headers.emplace_back("Cache-Control", fixed ? "private, max-age=3600" : "no-store");
}

// The throttle counts a sign-in's check from its start, so that sign-ins
// on many connections at once get no more checks than one after another:
// beyond that they wait for the checks under way, then find the name or
// the address waiting (or, after right passwords, not).
std::optional<std::string> ConsoleApp::CheckOperator(const std::string& name,
                                                     const std::string& password,
                                                     const std::string& peer, Unchecked& unchecked,
                                                     std::string* verified_hash) {
  unchecked = Unchecked::kThrottled;
  LoginThrottle::Standing standing = throttle_.Judge(name, peer, LoginThrottle::Clock::now());
  if (standing.blocked) return std::nullopt;
  CheckSlots::Slot slot(check_slots_, standing.known, kSignInWait);
  unchecked = Unchecked::kBusy;
  if (!slot) return std::nullopt;
  LoginThrottle::Attempt attempt = throttle_.BeginWithin(name, peer, kSignInWait);
  if (attempt.busy()) return std::nullopt;
  unchecked = Unchecked::kThrottled;
  if (!attempt.allowed()) return std::nullopt;
  unchecked = Unchecked::kNo;
  auto who = parts_.operators->Check(name, password, verified_hash);
  if (who) {
    throttle_.Succeeded(attempt, LoginThrottle::Clock::now());
  } else {
    LogFailure(name, peer, throttle_.Failed(attempt, LoginThrottle::Clock::now()));
    Record(ShownName(name), "sign-in-failed", "來自 " + peer);
  }
  return who;
}

std::optional<ConsoleApp::Caller> ConsoleApp::SessionCaller(const HttpRequest& r) {
  if (!BearerSent(r)) return std::nullopt;
  std::string token = r.authorization.substr(std::char_traits<char>::length(kBearer));
  auto info = sessions_.Find(token, parts_.steady_now());
  if (!info) return std::nullopt;
  if (!parts_.operators->Exists(info->operator_name)) {
    sessions_.EndOperator(info->operator_name);
    return std::nullopt;
  }
  return Caller{info->operator_name, token};
}

// A credential checked lately is known by its keyed digest, so that a scrape
// every second does not cost an Argon2id check each time; the digest tells
// nothing of the password without the key, which never leaves memory.
std::optional<ConsoleApp::Caller> ConsoleApp::BasicCaller(const HttpRequest& r, bool& refused) {
  refused = false;
  const std::string& h = r.authorization;
  if (!h.starts_with("Basic ") || h.size() > kMaxCredentialBytes) return std::nullopt;
  refused = true;
  std::string decoded(h.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        h.data() + 6, h.size() - 6, " ", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  decoded.resize(length);
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string name = decoded.substr(0, colon), password = decoded.substr(colon + 1);
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(decoded.data()),
                     decoded.size(), reinterpret_cast<const unsigned char*>(basic_key_.data()),
                     basic_key_.size());
  sodium_memzero(decoded.data(), decoded.size());
  std::string key(reinterpret_cast<char*>(digest), sizeof digest);
  auto now = parts_.steady_now();
  {
    std::lock_guard lock(basic_mutex_);
    auto it = basic_seen_.find(key);
    // Only while the operator keeps the password it was checked with: a
    // new password or a removal ends the remembered one at once.
    if (it != basic_seen_.end() && now < it->second.until &&
        parts_.operators->HashOf(it->second.operator_name) == it->second.hash) {
      sodium_memzero(password.data(), password.size());
      refused = false;
      return Caller{it->second.operator_name, ""};
    }
  }
  Unchecked unchecked = Unchecked::kNo;
  std::string hash;
  auto who = CheckOperator(name, password, r.peer, unchecked, &hash);
  sodium_memzero(password.data(), password.size());
  if (!who) return std::nullopt;
  std::lock_guard lock(basic_mutex_);
  if (basic_seen_.size() >= kMaxBasicRemembered) basic_seen_.clear();
  basic_seen_[key] = {*who, std::move(hash), now + kBasicRemembered};
  refused = false;
  return Caller{*who, ""};
}

// A session's POST carries its token in the Authorization header, which no
// form or foreign script can set; under HTTP Basic, which a browser may
// send by itself, an X-CSRF-Token header of any value tells the same.
bool ConsoleApp::CsrfHolds(const HttpRequest& r, const Caller& c) const {
  return !c.session_id.empty() || !r.csrf_header.empty();
}

bool ConsoleApp::SameOrigin(const HttpRequest& r) const {
  if (!r.fetch_site.empty() && r.fetch_site != "same-origin") return false;
  return r.origin.empty() || parts_.hosts->IsOwnOrigin(r.origin);
}

// Every route of the console. The pages and static files are the same for
// everybody; the pages' script asks the API, which needs a caller.
std::span<const Route<ConsoleApp::Handler>> ConsoleApp::Routes() {
  using A = Access;
  static const Route<Handler> kRoutes[] = {
      {"GET", "/", A::kAnyone, [](ConsoleApp&, const Call&) { return ShellReply("dashboard"); }},
      {"GET", "/dashboard", A::kAnyone,
       [](ConsoleApp&, const Call&) { return ShellReply("dashboard"); }},
      {"GET", "/messages", A::kAnyone,
       [](ConsoleApp&, const Call&) { return ShellReply("messages"); }},
      {"GET", "/messages/{}", A::kAnyone,
       [](ConsoleApp&, const Call& c) { return MessagePage(c.segment); }},
      {"GET", "/audit", A::kAnyone, [](ConsoleApp&, const Call&) { return ShellReply("audit"); }},
      {"GET", "/replies", A::kAnyone,
       [](ConsoleApp&, const Call&) { return ShellReply("replies"); }},
      {"GET", "/conversation", A::kAnyone,
       [](ConsoleApp&, const Call&) { return ShellReply("conversation"); }},
      {"GET", "/password", A::kAnyone,
       [](ConsoleApp&, const Call&) { return ShellReply("password"); }},
      {"GET", "/login", A::kAnyone,
       [](ConsoleApp&, const Call&) { return HtmlReply(LoginPage()); }},
      {"GET", "/static/console.css", A::kAnyone,
       [](ConsoleApp&, const Call&) { return FileReply(kCssType, ConsoleCss()); }},
      {"GET", "/static/console.js", A::kAnyone,
       [](ConsoleApp&, const Call&) { return FileReply(kScriptType, ConsoleJs()); }},
      {"GET", "/static/icon.svg", A::kAnyone,
       [](ConsoleApp&, const Call&) { return FileReply(kSvgType, ConsoleIcon()); }},
      {"GET", "/static/chart.min.js", A::kAnyone,
       [](ConsoleApp& app, const Call&) { return app.ChartJs(); }},
      {"GET", "/metrics", A::kBasicViewer,
       [](ConsoleApp& app, const Call&) { return app.MetricsReply(); }},
      {"POST", "/api/login", A::kAnyone,
       [](ConsoleApp& app, const Call& c) { return app.SignIn(c.request); }},
      {"POST", "/api/logout", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.SignOut(c.request, *c.caller); }},
      {"GET", "/api/session", A::kViewer,
       [](ConsoleApp&, const Call& c) {
         return JsonReply(200, SessionJson(c.caller->operator_name));
       }},
      {"GET", "/api/dashboard", A::kViewer,
       [](ConsoleApp& app, const Call&) { return app.ApiDashboard(); }},
      {"GET", "/api/messages", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiSearch(c.request, *c.caller); }},
      {"GET", "/api/messages.csv", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiCsv(c.request); }},
      {"GET", "/api/messages/{}", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiMessage(c); }},
      {"GET", "/api/replies", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiReplies(c.request); }},
      {"GET", "/api/replies.csv", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiRepliesCsv(c.request); }},
      {"GET", "/api/conversation", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiConversation(c.request); }},
      {"POST", "/api/messages/{}/retry", A::kOperator,
       [](ConsoleApp& app, const Call& c) { return app.ApiAction(c, true); }},
      {"POST", "/api/messages/{}/cancel", A::kOperator,
       [](ConsoleApp& app, const Call& c) { return app.ApiAction(c, false); }},
      {"GET", "/api/audit", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiAudit(c.request); }},
      {"POST", "/api/password", A::kViewer,
       [](ConsoleApp& app, const Call& c) { return app.ApiPassword(c.request, *c.caller); }},
  };
  return kRoutes;
}

HttpReply ConsoleApp::Dispatch(const HttpRequest& r) {
  if (r.method == "POST" && !SameOrigin(r))
    return ErrorFor(r, 403, "不接受其他網站或連接埠送來的請求");
  auto found = FindRoute(Routes(), r.method, r.path);
  if (!found.route && found.allow.empty()) return NotFound(r);
  if (!found.route) {
    HttpReply reply = ErrorFor(r, 405, "不支援此方法");
    reply.headers.emplace_back("Allow", found.allow);
    return reply;
  }
  if (found.route->access == Access::kAnyone)
    return found.route->handler(*this, Call{r, nullptr, found.segment});
  return AsCaller(r, *found.route, found.segment);
}

// A route for operators (and viewers): the caller by session or HTTP Basic,
// a POST's proof that the console's own page sent it, the caller's role and
// its share of the request rate, in that order.
HttpReply ConsoleApp::AsCaller(const HttpRequest& r, const Route<Handler>& route,
                               const std::string& segment) {
  const bool basic_only = route.access == Access::kBasicViewer;
  bool refused = false;  // bad credentials, as against none
  std::optional<Caller> caller;
  if (!basic_only) caller = SessionCaller(r);
  if (!caller) caller = BasicCaller(r, refused);
  if (!caller && basic_only) return BasicNeeded();
  if (!caller) {
    HttpReply reply = JsonError(401, "請先登入");
    if (!BearerSent(r) && !FromPageScript(r))
      reply.headers.emplace_back("WWW-Authenticate", kRealm);
    return reply;
  }
  if (r.method == "POST" && !CsrfHolds(r, *caller)) return JsonError(403, "缺少 X-CSRF-Token 標頭");
  if (route.access == Access::kOperator && !MayChange(*caller)) return JsonError(403, kViewerOnly);
  if (!WaitTurn(by_caller_, caller->PaceKey())) return TooMany(r);
  return route.handler(*this, Call{r, &*caller, segment});
}

// The sign-in of the console's own page: its script sends the form with an
// X-CSRF-Token header (which a form of another site cannot send, so no
// other site signs the browser in under an operator of its choosing) and
// keeps the token of the answer.
HttpReply ConsoleApp::SignIn(const HttpRequest& r) {
  if (r.csrf_header.empty())
    return JsonError(403, "請由主控台的登入頁登入（缺少 X-CSRF-Token 標頭）");
  std::string name = Form(r, "name"), password = Form(r, "password");
  if (name.empty() || password.empty() || name.size() > kMaxNameBytes) {
    return JsonError(400, "請輸入操作員名稱與密碼");
  }
  Unchecked unchecked = Unchecked::kNo;
  auto who = CheckOperator(name, password, r.peer, unchecked);
  sodium_memzero(password.data(), password.size());
  if (!who) {
    if (unchecked == Unchecked::kThrottled) return JsonError(429, "登入失敗次數過多，請稍後再試");
    if (unchecked == Unchecked::kBusy) return JsonError(503, "系統忙碌，請稍後再試");
    return JsonError(401, "名稱或密碼錯誤");
  }
  SessionInfo info;
  std::string token = sessions_.Create(*who, parts_.steady_now(), info);
  log::Info("console: operator '" + *who + "' signed in from " + r.peer);
  Record(*who, "sign-in", "來自 " + r.peer);
  return JsonReply(200, SignedInJson(token, *who));
}

HttpReply ConsoleApp::SignOut(const HttpRequest& r, const Caller& c) {
  if (!c.session_id.empty()) {
    sessions_.End(c.session_id);
    Record(c.operator_name, "sign-out", "來自 " + r.peer);
  }
  return JsonReply(200, OkJson());
}
HttpReply ConsoleApp::ApiDashboard() {
  if (parts_.live->refresh_logins) parts_.live->refresh_logins(*parts_.live);
  Lease data(*this);
  Dashboard d;
  std::int64_t now = parts_.now_ms();
  if (!data || !data->ReadDashboard(now, TodayStartMs(now), d)) return data.Failed();
  // The store tells the relay mode only once the relay has a row (a
  // PostgreSQL store always has the table); this gateway knows its own.
  if (parts_.wake_relay) d.relay = true;
  Running running{parts_.version, now, std::nullopt, std::nullopt};
  if (parts_.kannel_links) running.kannel_links = parts_.kannel_links();
  if (RepliesLease replies(*this); replies) {
    running.replies_today = replies->CountSince(TodayStartMs(now));
    if (!running.replies_today) replies.Failed();  // logged; the rest still shown
  }
  return JsonReply(200, DashboardJson(d, *parts_.live, running));
}

HttpReply ConsoleApp::ApiSearch(const HttpRequest& r, const Caller& c) {
  SearchFilter f;
  std::string error;
  if (!ParseSearch(r.query, f, error)) return JsonError(400, error);
  Lease data(*this);
  console::Page page;
  if (!data || !data->Search(f, parts_.now_ms(), page)) return data.Failed();
  if (!MayChange(c)) {
    for (auto& m : page.messages) OfferNothing(m);
  }
  return JsonReply(200, PageJson(page));
}

// Every row of a search, read a page at a time through the store's search
// while the client takes them, so that the gateway holds one page whatever
// the search's size; the search's own page bounds (before, limit) do not
// apply. The first page is read before the answer starts: a store that
// cannot be read is a 500, not a CSV cut short.
HttpReply ConsoleApp::ApiCsv(const HttpRequest& r) {
  SearchFilter f;
  std::string error;
  if (!ParseSearch(r.query, f, error)) return JsonError(400, error);
  f.before_reference.reset();
  f.limit = kMaxPageSize;
  auto data = std::make_shared<Lease>(*this);
  auto page = std::make_shared<console::Page>();
  const std::int64_t now = parts_.now_ms();
  if (!*data || !(*data)->Search(f, now, *page)) return data->Failed();
  HttpReply reply;
  reply.content_type = kCsvType;
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"messages.csv\"");
  reply.stream = [data, page, f, now, head = true](std::string& chunk) mutable {
    if (head) chunk = CsvHead();
    head = false;
    AppendCsvRows(*page, chunk);
    if (!page->next_before) return HttpReply::Step::kEnd;
    f.before_reference = page->next_before;
    if ((*data)->Search(f, now, *page)) return HttpReply::Step::kMore;
    data->Failed();
    return HttpReply::Step::kFailed;
  };
  return reply;
}

HttpReply ConsoleApp::ApiMessage(const Call& call) {
  std::int64_t reference = 0;
  if (!ParseReference(call.segment, reference)) return JsonError(404, kBadReference);
  const Caller& c = *call.caller;
  Lease data(*this);
  Story story;
  if (!data) return data.Failed();
  switch (data->Find(reference, parts_.now_ms(), story)) {
    case ActionResult::kDone: {
      if (!MayChange(c)) OfferNothing(story.message);
      std::vector<Reply> replies;
      if (RepliesLease lease(*this);
          lease.Unopened() || (lease && !lease->Answering(reference, replies))) {
        return lease.Failed();
      }
      return JsonReply(200, StoryJson(story, replies));
    }
    case ActionResult::kNotFound: return JsonError(404, "查無此簡訊：" + std::to_string(reference));
    default: return data.Failed();
  }
}

HttpReply ConsoleApp::ApiReplies(const HttpRequest& r) {
  ReplyFilter f;
  std::string error;
  if (!ParseReplySearch(r.query, f, error)) return JsonError(400, error);
  std::vector<Reply> page;
  bool more = false;
  if (RepliesLease replies(*this); replies.Unopened() || (replies && !replies->Find(f, page, more)))
    return replies.Failed();
  return JsonReply(200, RepliesJson(page, more));
}

// As the messages' CSV: a page at a time while the client takes them.
HttpReply ConsoleApp::ApiRepliesCsv(const HttpRequest& r) {
  ReplyFilter f;
  std::string error;
  if (!ParseReplySearch(r.query, f, error)) return JsonError(400, error);
  f.after_ms = f.after_id = 0;
  f.limit = kMaxPageSize;
  auto replies = std::make_shared<RepliesLease>(*this);
  auto page = std::make_shared<std::vector<Reply>>();
  bool more = false;
  if (replies->Unopened() || (*replies && !(*replies)->Find(f, *page, more))) {
    return replies->Failed();
  }
  HttpReply reply;
  reply.content_type = kCsvType;
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"replies.csv\"");
  reply.stream = [replies, page, f, more, head = true](std::string& chunk) mutable {
    if (head) chunk = ReplyCsvHead();
    head = false;
    AppendReplyCsvRows(*page, chunk);
    if (!more || page->empty()) return HttpReply::Step::kEnd;
    f.after_ms = page->back().received_ms;
    f.after_id = page->back().id;
    if ((*replies)->Find(f, *page, more)) return HttpReply::Step::kMore;
    replies->Failed();
    return HttpReply::Step::kFailed;
  };
  return reply;
}

// One number's conversation: the newest messages sent to it under any of
// its forms and the newest replies from it, in time order.
HttpReply ConsoleApp::ApiConversation(const HttpRequest& r) {
  constexpr int kConversationSize = 100;
  auto it = r.query.find("number");
  if (it == r.query.end() || !IsPhoneNumber(it->second)) {
    return JsonError(400, "電話號碼：只能是數字（可以 + 開頭），至多 20 位");
  }
  const std::vector<std::string> numbers = ReplyNumbers(it->second, parts_.country_code);
  Lease data(*this);
  if (!data) return data.Failed();
  std::vector<MessageView> sent;
  const std::int64_t now = parts_.now_ms();
  for (const std::string& number : numbers) {
    SearchFilter f;
    f.number = number;
    f.limit = kConversationSize;
    console::Page page;
    if (!data->Search(f, now, page)) return data.Failed();
    for (auto& m : page.messages) {
      OfferNothing(m);
      sent.push_back(std::move(m));
    }
  }
  std::sort(sent.begin(), sent.end(), [](const MessageView& a, const MessageView& b) {
    return a.submitted_ms != b.submitted_ms ? a.submitted_ms < b.submitted_ms
                                            : a.reference < b.reference;
  });
  if (sent.size() > kConversationSize) sent.erase(sent.begin(), sent.end() - kConversationSize);
  std::vector<Reply> received;
  if (RepliesLease replies(*this);
      replies.Unopened() || (replies && !replies->From(numbers, kConversationSize, received))) {
    return replies.Failed();
  }
  return JsonReply(200, ConversationJson(it->second, sent, received));
}

HttpReply ConsoleApp::ApiAction(const Call& call, bool retry) {
  std::int64_t reference = 0;
  if (!ParseReference(call.segment, reference)) return JsonError(404, kBadReference);
  const HttpRequest& r = call.request;
  const Caller& c = *call.caller;
  std::string reason = Form(r, "reason");
  if (reason.empty()) {
    auto q = r.query.find("reason");
    if (q != r.query.end()) reason = q->second;
  }
  if (!retry && (reason.empty() || reason.size() > kMaxReasonBytes || !IsUtf8(reason))) {
    return JsonError(400, "請填寫取消原因（至多 200 位元組）");
  }
  Lease data(*this);
  if (!data) return data.Failed();
  std::string why;
  std::int64_t now = parts_.now_ms();
  auto act = [&](const Action& action) {
    return parts_.through_writer ? parts_.through_writer(action) : action(*data.get());
  };
  ActionResult result = act([&](ConsoleData& d) {
    return retry ? d.Retry(reference, c.operator_name, now, why)
                 : d.Cancel(reference, c.operator_name, reason, now, why);
  });
  if (!retry && result == ActionResult::kNotAllowed && parts_.claimed.withdraw &&
      parts_.claimed.withdraw(reference)) {
    // Marked sending but still in the relay's hands: no request was made.
    result = act([&](ConsoleData& d) {
      return d.CancelClaimed(reference, c.operator_name, reason, now, why);
    });
    if (result != ActionResult::kDone) parts_.claimed.give_back(reference);
  }
  switch (result) {
    case ActionResult::kDone:
      if (retry && parts_.wake_relay) parts_.wake_relay();
      log::Info("console: operator '" + c.operator_name + "' " + (retry ? "retried" : "cancelled") +
                " message " + std::to_string(reference));
      return JsonReply(200, OkJson());
    case ActionResult::kNotFound: return JsonError(404, "查無此簡訊：" + std::to_string(reference));
    case ActionResult::kNotAllowed:
      return JsonError(409, why.empty() ? "此簡訊的狀態不允許此操作" : why);
    case ActionResult::kError: break;
  }
  return data.Failed();
}

bool ConsoleApp::MayChange(const Caller& c) {
  return parts_.operators->RoleOf(c.operator_name) == Operators::Role::kOperator;
}

void ConsoleApp::Record(const std::string& operator_name, const char* action,
                        const std::string& detail) {
  Lease data(*this);
  AuditEntry entry{0, parts_.now_ms(), operator_name, action, detail, 0};
  if (!data || !data->Record(entry)) data.Failed();
}

// The operator's own password: the current one checked (and throttled as a
// sign-in is), the new one given twice and kept as add-operator keeps it.
HttpReply ConsoleApp::ApiPassword(const HttpRequest& r, const Caller& c) {
  std::string current = Form(r, "current"), fresh = Form(r, "password"), again = Form(r, "again");
  auto wipe = [&] {
    for (std::string* s : {&current, &fresh, &again}) sodium_memzero(s->data(), s->size());
  };
  const char* bad = nullptr;
  if (current.empty()) {
    bad = "目前的密碼：請輸入目前的密碼";
  } else if (fresh.size() < Operators::kMinPasswordBytes ||
             fresh.size() > Operators::kMaxPasswordBytes || !IsUtf8(fresh)) {
    bad = "新密碼：須為 8 到 128 位元組";
  } else if (fresh != again) {
    bad = "再輸入一次新密碼：與新密碼不同";
  }
  if (bad) {
    wipe();
    return JsonError(400, bad);
  }
  Unchecked unchecked = Unchecked::kNo;
  auto who = CheckOperator(c.operator_name, current, r.peer, unchecked);
  if (!who) {
    wipe();
    if (unchecked == Unchecked::kThrottled)
      return JsonError(429, "目前的密碼：錯誤次數過多，請稍後再試");
    if (unchecked == Unchecked::kBusy) return JsonError(503, "系統忙碌，請稍後再試");
    return JsonError(400, "目前的密碼：密碼錯誤");
  }
  std::string error;
  bool kept = parts_.operators->SetPassword(c.operator_name, fresh, error);
  wipe();
  if (!kept) {
    log::Error("console: operator '" + c.operator_name + "': new password not kept: " + error);
    return JsonError(500, "無法儲存新密碼，請稍後再試");
  }
  log::Info("console: operator '" + c.operator_name + "' set a new password");
  Record(c.operator_name, "password", "");
  return JsonReply(200, OkJson());
}

HttpReply ConsoleApp::ApiAudit(const HttpRequest& r) {
  int limit = kDefaultAuditSize;
  if (auto it = r.query.find("limit"); it != r.query.end() && !it->second.empty()) {
    std::int64_t n = 0;
    if (!ParseReference(it->second, n) || n > kMaxAuditSize)
      return JsonError(400, "limit 須為 1 到 1000");
    limit = static_cast<int>(n);
  }
  Lease data(*this);
  std::vector<AuditEntry> entries;
  if (!data || !data->Audit(limit, entries)) return data.Failed();
  return JsonReply(200, AuditJson(entries));
}

HttpReply ConsoleApp::MetricsReply() {
  if (parts_.live->refresh_logins) parts_.live->refresh_logins(*parts_.live);
  Lease data(*this);
  Metrics m;
  std::int64_t now = parts_.now_ms();
  if (!data || !data->ReadMetrics(now, m)) return data.Failed();
  Beside beside{parts_.version, ReadProcessFigures(), std::nullopt, std::nullopt, std::nullopt};
  if (RepliesLease replies(*this); replies) {
    beside.replies_total = replies->CountSince(0);
    if (!beside.replies_total) replies.Failed();  // logged; the rest still scraped
  }
  if (parts_.kannel_links) {
    beside.bearerbox = parts_.kannel_links();
  } else if (parts_.wake_relay) {
    // The link as the dashboard shows it, from the relay's latest answers.
    Dashboard d;
    if (!data->ReadDashboard(now, TodayStartMs(now), d)) return data.Failed();
    if (d.relay) beside.relay_link_up = d.link_up;
  }
  HttpReply reply;
  reply.content_type = kExpositionType;
  reply.body = Exposition(m, *parts_.live, beside);
  return reply;
}

HttpReply ConsoleApp::ChartJs() {
  if (parts_.chart_js.empty()) return HtmlError(404, "找不到此檔案");
  return FileReply(kScriptType, parts_.chart_js);
}

}  // namespace gw::console
