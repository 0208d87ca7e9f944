#include "console/ConsoleApp.h"

#include <chrono>
#include <ctime>
#include <sodium.h>

#include "common/Clock.h"
#include "common/Log.h"
#include "console/Api.h"
#include "console/Exposition.h"
#include "console/Json.h"
#include "console/Pages.h"

namespace gw::console {
namespace {

constexpr auto kBasicRemembered = std::chrono::minutes(5);  // then Argon2id again
constexpr std::size_t kMaxBasicRemembered = 256;
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxCredentialBytes = 512;
constexpr const char* kJson = "application/json; charset=utf-8";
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

HttpReply Redirect(const std::string& to) {
  HttpReply r;
  r.status = 303;
  r.headers.emplace_back("Location", to);
  return r;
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

// As the dialog's failed logins are logged: time, address, name (on one
// line, its control characters escaped), never the password.
void LogFailure(const std::string& name, const std::string& peer, const LoginThrottle::Waits& w) {
  std::string shown;
  for (char c : name.substr(0, kMaxNameBytes)) {
    auto b = static_cast<unsigned char>(c);
    shown += b < 0x20 || b == 0x7F ? '?' : c;
  }
  std::string line = Stamp(NowMs()) + " failed console sign-in from " + peer + " for operator '" +
                     shown + "'";
  if (w.account.count() > 0) line += "; sign-ins for this operator wait " + std::to_string(WholeSeconds(w.account)) + " s";
  if (w.address.count() > 0) line += "; sign-ins from this address wait " + std::to_string(WholeSeconds(w.address)) + " s";
  log::Warning(line);
}

// The reference in "/api/messages/REF" or "/api/messages/REF/ACTION".
bool SplitMessagePath(const std::string& rest, std::string& reference, std::string& action) {
  auto slash = rest.find('/');
  reference = rest.substr(0, slash);
  action = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  return !reference.empty();
}

// A fetch by the console's own script (after sign-out or an idle end, the
// cookie is gone): a Basic challenge would make the browser ask for a
// password in its own box, and then send it with every request, so that
// signing out would no longer end anything; the script goes to /login instead.
bool FromPageScript(const HttpRequest& r) {
  return r.fetch_mode == "cors" || r.fetch_mode == "same-origin";
}

}  // namespace

ConsoleApp::ConsoleApp(AppParts parts)
    : parts_(std::move(parts)),
      sessions_(parts_.session_idle),
      throttle_(std::chrono::duration_cast<LoginThrottle::Clock::duration>(
          std::chrono::duration<double>(parts_.login_backoff_s))),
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
  if (request.too_large) {
    reply = request.path.starts_with("/api/") ? JsonError(413, "請求過大")
                                               : HtmlError(413, "請求過大");
  } else {
    reply = Route(request);
  }
  Secure(request, reply);
  return reply;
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

std::optional<std::string> ConsoleApp::CheckOperator(const std::string& name,
                                                     const std::string& password,
                                                     const std::string& peer, bool& throttled,
                                                     std::string* verified_hash) {
  auto now = LoginThrottle::Clock::now();
  throttled = throttle_.Blocked(name, peer, now);
  if (throttled) return std::nullopt;
  auto who = parts_.operators->Check(name, password, verified_hash);
  if (who) {
    throttle_.Succeeded(name, peer, LoginThrottle::Clock::now());
  } else {
    LogFailure(name, peer, throttle_.Failed(name, peer, LoginThrottle::Clock::now()));
  }
  return who;
}

std::optional<ConsoleApp::Caller> ConsoleApp::SessionCaller(const HttpRequest& r) {
  if (!r.cookie_sent || r.cookie.empty()) return std::nullopt;
  auto info = sessions_.Find(r.cookie, parts_.steady_now());
  if (!info) return std::nullopt;
  if (!parts_.operators->Exists(info->operator_name)) {
    sessions_.EndOperator(info->operator_name);
    return std::nullopt;
  }
  return Caller{info->operator_name, r.cookie, info->csrf};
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
      return Caller{it->second.operator_name, "", ""};
    }
  }
  bool throttled = false;
  std::string hash;
  auto who = CheckOperator(name, password, r.peer, throttled, &hash);
  sodium_memzero(password.data(), password.size());
  if (!who) return std::nullopt;
  std::lock_guard lock(basic_mutex_);
  if (basic_seen_.size() >= kMaxBasicRemembered) basic_seen_.clear();
  basic_seen_[key] = {*who, std::move(hash), now + kBasicRemembered};
  refused = false;
  return Caller{*who, "", ""};
}

bool ConsoleApp::CsrfHolds(const HttpRequest& r, const Caller& c) const {
  if (c.session_id.empty()) return !r.csrf_header.empty();
  std::string sent = !r.csrf_header.empty() ? r.csrf_header : Form(r, "csrf");
  return sent.size() == c.csrf.size() &&
         sodium_memcmp(sent.data(), c.csrf.data(), c.csrf.size()) == 0;
}

HttpReply ConsoleApp::Route(const HttpRequest& r) {
  if (r.path.starts_with("/static/")) return Static(r.path);
  if (r.path == "/metrics") return MetricsReply(r);
  if (r.path == "/login") {
    if (r.method == "POST") return SignIn(r);
    if (r.method != "GET") return HtmlError(405, "不支援此方法");
    HttpReply page;
    page.body = LoginPage("");
    return page;
  }
  bool api = r.path.starts_with("/api/");
  bool refused = false;  // bad credentials, as against none
  auto caller = SessionCaller(r);
  if (!caller) caller = BasicCaller(r, refused);
  if (!caller) {
    if (!api) return Redirect("/login");
    HttpReply reply = JsonError(401, "請先登入");
    if (!r.cookie_sent && !FromPageScript(r)) reply.headers.emplace_back("WWW-Authenticate", kRealm);
    return reply;
  }
  if (r.method == "POST" && !CsrfHolds(r, *caller)) {
    return api ? JsonError(403, "缺少或錯誤的 CSRF 權杖") : HtmlError(403, "缺少或錯誤的 CSRF 權杖");
  }
  if (r.method != "GET" && r.method != "POST") {
    return api ? JsonError(405, "不支援此方法") : HtmlError(405, "不支援此方法");
  }
  if (api) return Api(r, *caller);
  if (r.path == "/logout") {
    if (r.method != "POST") return HtmlError(405, "請用登出按鈕登出");
    return SignOut(r, *caller);
  }
  return Page(r, *caller);
}

HttpReply ConsoleApp::SignIn(const HttpRequest& r) {
  std::string name = Form(r, "name"), password = Form(r, "password");
  HttpReply page;
  if (name.empty() || password.empty() || name.size() > kMaxNameBytes) {
    page.status = 400;
    page.body = LoginPage("請輸入操作員名稱與密碼");
    return page;
  }
  bool throttled = false;
  auto who = CheckOperator(name, password, r.peer, throttled);
  sodium_memzero(password.data(), password.size());
  if (!who) {
    page.status = throttled ? 429 : 401;
    page.body = LoginPage(throttled ? "登入失敗次數過多，請稍後再試" : "名稱或密碼錯誤");
    return page;
  }
  SessionInfo info;
  std::string id = sessions_.Create(*who, parts_.steady_now(), info);
  HttpReply reply = Redirect("/dashboard");
  std::string cookie = std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
  if (r.tls) cookie += "; Secure";
  reply.headers.emplace_back("Set-Cookie", cookie);
  log::Info("console: operator '" + *who + "' signed in from " + r.peer);
  return reply;
}

HttpReply ConsoleApp::SignOut(const HttpRequest& r, const Caller& c) {
  if (!c.session_id.empty()) sessions_.End(c.session_id);
  HttpReply reply = Redirect("/login");
  std::string cookie = std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
  if (r.tls) cookie += "; Secure";
  reply.headers.emplace_back("Set-Cookie", cookie);
  return reply;
}

HttpReply ConsoleApp::Page(const HttpRequest& r, const Caller& c) {
  if (r.method != "GET") return HtmlError(405, "不支援此方法");
  HttpReply page;
  if (r.path == "/" || r.path == "/dashboard") {
    page.body = ShellPage("dashboard", c.csrf, c.operator_name);
  } else if (r.path == "/messages") {
    page.body = ShellPage("messages", c.csrf, c.operator_name);
  } else if (r.path == "/audit") {
    page.body = ShellPage("audit", c.csrf, c.operator_name);
  } else if (r.path.starts_with("/messages/")) {
    std::int64_t reference = 0;
    if (!ParseReference(r.path.substr(10), reference)) return HtmlError(404, "查無此簡訊：編號須為正整數");
    Lease data(*this);
    Story story;
    ActionResult found = data ? data->Find(reference, parts_.now_ms(), story) : ActionResult::kError;
    if (found == ActionResult::kNotFound) return HtmlError(404, "查無此簡訊：" + std::to_string(reference));
    if (found != ActionResult::kDone) return HtmlError(500, "無法讀取簡訊資料庫，請稍後再試");
    page.body = ShellPage("message", c.csrf, c.operator_name);
  } else {
    return HtmlError(404, "找不到此頁");
  }
  return page;
}

HttpReply ConsoleApp::Api(const HttpRequest& r, const Caller& c) {
  const std::string& p = r.path;
  if (p == "/api/dashboard" && r.method == "GET") return ApiDashboard();
  if (p == "/api/messages" && r.method == "GET") return ApiSearch(r);
  if (p == "/api/audit" && r.method == "GET") return ApiAudit(r);
  if (p == "/api/session" && r.method == "GET") {
    return JsonReply(200, "{\"operator\":" + Quoted(c.operator_name) + ",\"csrf\":" + Quoted(c.csrf) + "}");
  }
  std::string reference_text, action;
  if (!p.starts_with("/api/messages/") || !SplitMessagePath(p.substr(14), reference_text, action)) {
    return JsonError(404, "不明的 API 路徑");
  }
  std::int64_t reference = 0;
  if (!ParseReference(reference_text, reference)) return JsonError(404, "查無此簡訊：編號須為正整數");
  if (action.empty() && r.method == "GET") return ApiMessage(reference);
  if ((action == "retry" || action == "cancel") && r.method == "POST") {
    return ApiAction(r, c, reference, action == "retry");
  }
  return action.empty() || action == "retry" || action == "cancel" ? JsonError(405, "不支援此方法")
                                                                   : JsonError(404, "不明的 API 路徑");
}

HttpReply ConsoleApp::ApiDashboard() {
  if (parts_.live->refresh_logins) parts_.live->refresh_logins(*parts_.live);
  Lease data(*this);
  Dashboard d;
  std::int64_t now = parts_.now_ms();
  if (!data || !data->ReadDashboard(now, TodayStartMs(now), d)) return data.Failed();
  Running running{parts_.version, now, parts_.kannel_links ? parts_.kannel_links() : std::string()};
  return JsonReply(200, DashboardJson(d, *parts_.live, running));
}

HttpReply ConsoleApp::ApiSearch(const HttpRequest& r) {
  SearchFilter f;
  std::string error;
  if (!ParseSearch(r.query, f, error)) return JsonError(400, error);
  Lease data(*this);
  console::Page page;
  if (!data || !data->Search(f, parts_.now_ms(), page)) return data.Failed();
  return JsonReply(200, PageJson(page));
}

HttpReply ConsoleApp::ApiMessage(std::int64_t reference) {
  Lease data(*this);
  Story story;
  if (!data) return data.Failed();
  switch (data->Find(reference, parts_.now_ms(), story)) {
    case ActionResult::kDone: return JsonReply(200, StoryJson(story));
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
    case ActionResult::kNotAllowed: return JsonError(409, why.empty() ? "此簡訊的狀態不允許此操作" : why);
    case ActionResult::kError: break;
  }
  return data.Failed();
}

HttpReply ConsoleApp::ApiAudit(const HttpRequest& r) {
  int limit = kDefaultAuditSize;
  if (auto it = r.query.find("limit"); it != r.query.end() && !it->second.empty()) {
    std::int64_t n = 0;
    if (!ParseReference(it->second, n) || n > kMaxAuditSize) return JsonError(400, "limit 須為 1 到 1000");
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
  if (parts_.live->refresh_logins) parts_.live->refresh_logins(*parts_.live);
  Lease data(*this);
  Metrics m;
  std::int64_t now = parts_.now_ms();
  if (!data || !data->ReadMetrics(now, m)) return data.Failed();
  HttpReply reply;
  reply.content_type = kExpositionType;
  reply.body = Exposition(m, *parts_.live, now);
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
