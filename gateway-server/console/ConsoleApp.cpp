#include "console/ConsoleApp.h"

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
#include "console/Json.h"
#include "console/Pages.h"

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

// A viewer is offered no action.
void OfferNothing(MessageView& m) { m.can_retry = m.can_cancel = false; }

// The reference in "/api/messages/REF" or "/api/messages/REF/ACTION".
bool SplitMessagePath(const std::string& rest, std::string& reference, std::string& action) {
  auto slash = rest.find('/');
  reference = rest.substr(0, slash);
  action = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  return !reference.empty();
}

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

HttpReply ConsoleApp::Handle(const HttpRequest& request) {
  HttpReply reply;
  if (!parts_.hosts->Allows(request.host)) {
    reply = Misdirected();
  } else if (!WaitTurn(by_address_, request.peer) || !WaitTurn(by_block_, BlockOf(request.peer))) {
    reply = TooMany(request);
  } else if (request.too_large) {
    reply = ErrorFor(request, 413, "請求過大");
  } else {
    reply = Route(request);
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

HttpReply ConsoleApp::Route(const HttpRequest& r) {
  const bool api = r.path.starts_with("/api/");
  if (r.method == "POST" && !SameOrigin(r))
    return ErrorFor(r, 403, "不接受其他網站或連接埠送來的請求");
  if (r.path.starts_with("/static/")) return Static(r.path);
  if (r.path == "/metrics") return MetricsReply(r);
  if (r.path == "/api/login")
    return r.method == "POST" ? SignIn(r) : JsonError(405, "請用登入頁登入");
  if (!api) return Page(r);
  bool refused = false;  // bad credentials, as against none
  auto caller = SessionCaller(r);
  if (!caller) caller = BasicCaller(r, refused);
  if (!caller) {
    HttpReply reply = JsonError(401, "請先登入");
    if (!BearerSent(r) && !FromPageScript(r))
      reply.headers.emplace_back("WWW-Authenticate", kRealm);
    return reply;
  }
  if (r.method == "POST" && !CsrfHolds(r, *caller)) return JsonError(403, "缺少 X-CSRF-Token 標頭");
  if (r.method == "POST" && !MayPost(r, *caller)) return JsonError(403, kViewerOnly);
  if (r.method != "GET" && r.method != "POST") return JsonError(405, "不支援此方法");
  if (!WaitTurn(by_caller_, caller->PaceKey())) return TooMany(r);
  return Api(r, *caller);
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
  return JsonReply(200, "{\"token\":" + Quoted(token) + ",\"operator\":" + Quoted(*who) + "}");
}

HttpReply ConsoleApp::SignOut(const HttpRequest& r, const Caller& c) {
  if (!c.session_id.empty()) {
    sessions_.End(c.session_id);
    Record(c.operator_name, "sign-out", "來自 " + r.peer);
  }
  return JsonReply(200, "{\"ok\":true}");
}

// The pages are the same for everybody; their script asks the API.
HttpReply ConsoleApp::Page(const HttpRequest& r) {
  if (r.method != "GET") return HtmlError(405, "不支援此方法");
  HttpReply page;
  std::int64_t reference = 0;
  if (r.path == "/login") {
    page.body = LoginPage();
  } else if (r.path == "/" || r.path == "/dashboard") {
    page.body = ShellPage("dashboard");
  } else if (r.path == "/messages") {
    page.body = ShellPage("messages");
  } else if (r.path == "/audit") {
    page.body = ShellPage("audit");
  } else if (r.path == "/password") {
    page.body = ShellPage("password");
  } else if (r.path.starts_with("/messages/")) {
    if (!ParseReference(r.path.substr(10), reference))
      return HtmlError(404, "查無此簡訊：編號須為正整數");
    page.body = ShellPage("message");
  } else {
    return HtmlError(404, "找不到此頁");
  }
  return page;
}

HttpReply ConsoleApp::Api(const HttpRequest& r, const Caller& c) {
  const std::string& p = r.path;
  if (p == "/api/dashboard" && r.method == "GET") return ApiDashboard();
  if (p == "/api/messages" && r.method == "GET") return ApiSearch(r, c);
  if (p == "/api/messages.csv" && r.method == "GET") return ApiCsv(r);
  if (p == "/api/audit" && r.method == "GET") return ApiAudit(r);
  if (p == "/api/password" && r.method == "POST") return ApiPassword(r, c);
  if (p == "/api/session" && r.method == "GET") {
    return JsonReply(200, "{\"operator\":" + Quoted(c.operator_name) + "}");
  }
  if (p == "/api/logout" && r.method == "POST") return SignOut(r, c);
  std::string reference_text, action;
  if (!p.starts_with("/api/messages/") || !SplitMessagePath(p.substr(14), reference_text, action)) {
    return JsonError(404, "不明的 API 路徑");
  }
  std::int64_t reference = 0;
  if (!ParseReference(reference_text, reference))
    return JsonError(404, "查無此簡訊：編號須為正整數");
  if (action.empty() && r.method == "GET") return ApiMessage(reference, c);
  if ((action == "retry" || action == "cancel") && r.method == "POST") {
    return ApiAction(r, c, reference, action == "retry");
  }
  return action.empty() || action == "retry" || action == "cancel"
             ? JsonError(405, "不支援此方法")
             : JsonError(404, "不明的 API 路徑");
}

HttpReply ConsoleApp::ApiDashboard() {
  if (parts_.live->refresh_logins) parts_.live->refresh_logins(*parts_.live);
  Lease data(*this);
  Dashboard d;
  std::int64_t now = parts_.now_ms();
  if (!data || !data->ReadDashboard(now, TodayStartMs(now), d)) return data.Failed();
  Running running{parts_.version, now, std::nullopt};
  if (parts_.kannel_links) running.kannel_links = parts_.kannel_links();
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

HttpReply ConsoleApp::ApiMessage(std::int64_t reference, const Caller& c) {
  Lease data(*this);
  Story story;
  if (!data) return data.Failed();
  switch (data->Find(reference, parts_.now_ms(), story)) {
    case ActionResult::kDone:
      if (!MayChange(c)) OfferNothing(story.message);
      return JsonReply(200, StoryJson(story));
    case ActionResult::kNotFound: return JsonError(404, "查無此簡訊：" + std::to_string(reference));
    default: return data.Failed();
  }
}

HttpReply ConsoleApp::ApiAction(const HttpRequest& r, const Caller& c, std::int64_t reference,
                                bool retry) {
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
      return JsonReply(200, "{\"ok\":true}");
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

bool ConsoleApp::MayPost(const HttpRequest& r, const Caller& c) {
  return r.path == "/api/logout" || r.path == "/api/password" || MayChange(c);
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
  return JsonReply(200, "{\"ok\":true}");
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

HttpReply ConsoleApp::MetricsReply(const HttpRequest& r) {
  bool refused = false;
  auto caller = BasicCaller(r, refused);
  if (!caller) {
    HttpReply reply;
    reply.status = 401;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = "an operator's HTTP Basic credentials are needed\n";
    reply.headers.emplace_back("WWW-Authenticate", kRealm);
    return reply;
  }
  if (r.method != "GET") return JsonError(405, "不支援此方法");
  if (!WaitTurn(by_caller_, caller->PaceKey())) return TooMany(r);
  if (parts_.live->refresh_logins) parts_.live->refresh_logins(*parts_.live);
  Lease data(*this);
  Metrics m;
  std::int64_t now = parts_.now_ms();
  if (!data || !data->ReadMetrics(now, m)) return data.Failed();
  Beside beside{parts_.version, ReadProcessFigures(), std::nullopt, std::nullopt};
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

HttpReply ConsoleApp::Static(const std::string& path) {
  HttpReply reply;
  if (path == "/static/console.css") {
    reply.content_type = "text/css; charset=utf-8";
    reply.body = ConsoleCss();
  } else if (path == "/static/console.js") {
    reply.content_type = "text/javascript; charset=utf-8";
    reply.body = ConsoleJs();
  } else if (path == "/static/icon.svg") {
    reply.content_type = "image/svg+xml";
    reply.body = ConsoleIcon();
  } else if (path == "/static/chart.min.js" && !parts_.chart_js.empty()) {
    reply.content_type = "text/javascript; charset=utf-8";
    reply.body = parts_.chart_js;
  } else {
    return HtmlError(404, "找不到此檔案");
  }
  return reply;
}

}  // namespace gw::console
