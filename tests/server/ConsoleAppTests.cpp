// The console's rules without a socket: sign-in, sessions and their expiry,
// CSRF, HTTP Basic, /metrics, headers and bad input, against a fake store.
#include <chrono>
#include <map>
#include <sodium.h>
#include <string>

#include <gtest/gtest.h>

#include "ConsoleOperators.h"
#include "GatewayProcess.h"
#include "console/ConsoleApp.h"
#include "console/Exposition.h"
#include "login/Accounts.h"

namespace {

using namespace gw::console;
using namespace std::chrono_literals;

constexpr const char* kOperator = "boss";
constexpr const char* kPassword = "s3cret-Pass";

// One fixed message (reference 7, queued) and a record of the actions.
class FakeData : public ConsoleData {
 public:
  explicit FakeData(std::vector<std::string>* actions) : actions_(actions) {}
  bool Search(const SearchFilter& f, std::int64_t, Page& out) override {
    last_filter = f;
    MessageView m;
    m.reference = 7;
    m.number = "0912345678";
    out.messages.push_back(m);
    return true;
  }
  ActionResult Find(std::int64_t reference, std::int64_t, Story& out) override {
    if (reference != 7) return ActionResult::kNotFound;
    out.message.reference = 7;
    out.attempts.push_back({1000, 1, "503"});
    return ActionResult::kDone;
  }
  bool ReadDashboard(std::int64_t, std::int64_t, Dashboard& out) override {
    out.all.delivered = 2;
    return true;
  }
  bool ReadMetrics(std::int64_t, Metrics& out) override {
    out.accepted_total = 5;
    out.bucket_counts = {1, 2, 2, 3, 3, 3, 3};
    out.delivery_count = 4;
    out.delivery_sum_ms = 9000;
    return true;
  }
  ActionResult Retry(std::int64_t reference, const std::string& who, std::int64_t,
                     std::string&) override {
    if (reference != 7) return ActionResult::kNotFound;
    actions_->push_back("retry " + who);
    return ActionResult::kDone;
  }
  ActionResult Cancel(std::int64_t reference, const std::string& who, const std::string& reason,
                      std::int64_t, std::string& why) override {
    if (reference != 7) return ActionResult::kNotFound;
    why = "已被 Kannel 接受";
    actions_->push_back("cancel " + who + " " + reason);
    return ActionResult::kNotAllowed;
  }
  ActionResult CancelClaimed(std::int64_t reference, const std::string& who, const std::string& reason,
                             std::int64_t, std::string&) override {
    actions_->push_back("cancel claimed " + std::to_string(reference) + " " + who + " " + reason);
    return ActionResult::kDone;
  }
  bool Audit(int, std::vector<AuditEntry>&) override { return true; }
  std::string LastError() const override { return {}; }
  static inline SearchFilter last_filter;

 private:
  std::vector<std::string>* actions_;
};

std::string Basic(const std::string& name, const std::string& password) {
  std::string plain = name + ":" + password;
  std::string out(sodium_base64_encoded_len(plain.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(plain.data()),
                    plain.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return "Basic " + out;
}

std::string HeaderOf(const HttpReply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

class ConsoleAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    auto name = gw::AccountNameFromUtf8(kOperator, error_);
    auto hash = gw::HashPassword(kPassword);
    ASSERT_TRUE(name && hash);
    ASSERT_TRUE(gw::SaveAccounts(gw::OperatorsFile(dir_.path()), {{*name, *hash}}, error_)) << error_;
    AppParts parts;
    parts.open_data = [this](std::string&) { return std::make_unique<FakeData>(&actions_); };
    parts.operators = std::make_shared<gw::ConsoleOperators>(dir_.path());
    parts.live = &live_;
    parts.wake_relay = [this] { ++wakes_; };
    parts.version = "9.9";
    parts.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    parts.steady_now = [this] { return now_; };
    app_ = std::make_unique<ConsoleApp>(std::move(parts));
  }

  HttpRequest Get(const std::string& path) {
    HttpRequest r;
    r.method = "GET";
    r.path = path;
    r.peer = "127.0.0.1";
    return r;
  }
  // Signs in; the session's cookie, and its CSRF token as the page holds it.
  void SignIn(std::string& cookie, std::string& csrf) {
    HttpRequest r = Get("/login");
    r.method = "POST";
    r.form = {{"name", kOperator}, {"password", kPassword}};
    HttpReply reply = app_->Handle(r);
    ASSERT_EQ(reply.status, 303u);
    std::string set = HeaderOf(reply, "Set-Cookie");
    auto eq = set.find('='), semi = set.find(';');
    cookie = set.substr(eq + 1, semi - eq - 1);
    HttpRequest session = WithCookie(Get("/api/session"), cookie);
    std::string body = app_->Handle(session).body;
    auto at = body.find("\"csrf\":\"") + 8;
    csrf = body.substr(at, body.find('"', at) - at);
  }
  static HttpRequest WithCookie(HttpRequest r, const std::string& cookie) {
    r.cookie = cookie;
    r.cookie_sent = true;
    return r;
  }

  srvtest::TempDir dir_;
  std::string error_;
  Live live_;
  std::vector<std::string> actions_;
  int wakes_ = 0;
  Sessions::Clock::time_point now_ = Sessions::Clock::now();
  std::unique_ptr<ConsoleApp> app_;
};

TEST_F(ConsoleAppTest, SignInSetsAStrictHttpOnlyCookieOf128Bits) {
  HttpRequest r = Get("/login");
  r.method = "POST";
  r.form = {{"name", kOperator}, {"password", kPassword}};
  HttpReply plain = app_->Handle(r);
  std::string cookie = HeaderOf(plain, "Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
  EXPECT_EQ(cookie.find(';') - cookie.find('=') - 1, 32u);  // 16 random bytes in hex
  r.tls = true;
  EXPECT_NE(HeaderOf(app_->Handle(r), "Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(ConsoleAppTest, WrongPasswordsAreRefusedThenThrottled) {
  HttpRequest r = Get("/login");
  r.method = "POST";
  r.form = {{"name", kOperator}, {"password", "wrong-one"}};
  unsigned last = 0;
  for (int i = 0; i < 4; ++i) last = app_->Handle(r).status;
  EXPECT_EQ(last, 429u);  // the 3rd failure started a wait
  r.form["password"] = kPassword;
  EXPECT_EQ(app_->Handle(r).status, 429u) << "the right password waits too";
  HttpRequest empty = Get("/login");
  empty.method = "POST";
  EXPECT_EQ(app_->Handle(empty).status, 400u);
}

TEST_F(ConsoleAppTest, SessionsEndAfterIdleTimeAndAtSignOut) {
  std::string cookie, csrf;
  SignIn(cookie, csrf);
  HttpRequest api = WithCookie(Get("/api/dashboard"), cookie);
  EXPECT_EQ(app_->Handle(api).status, 200u);
  now_ += kSessionIdle - 1s;
  EXPECT_EQ(app_->Handle(api).status, 200u) << "each request restarts the idle time";
  now_ += kSessionIdle - 1s;
  EXPECT_EQ(app_->Handle(api).status, 200u);
  now_ += kSessionIdle;
  EXPECT_EQ(app_->Handle(api).status, 401u);
  EXPECT_EQ(app_->Handle(WithCookie(Get("/dashboard"), cookie)).status, 303u);

  SignIn(cookie, csrf);
  HttpRequest out = WithCookie(Get("/logout"), cookie);
  out.method = "POST";
  out.form = {{"csrf", csrf}};
  EXPECT_EQ(app_->Handle(out).status, 303u);
  EXPECT_EQ(app_->Handle(WithCookie(Get("/api/dashboard"), cookie)).status, 401u);
}

TEST_F(ConsoleAppTest, EveryPostNeedsTheSessionsToken) {
  std::string cookie, csrf, other_cookie, other_csrf;
  SignIn(cookie, csrf);
  SignIn(other_cookie, other_csrf);
  struct Case {
    const char* what;
    std::string header, field;
    unsigned status;
  } cases[] = {
      {"no token", "", "", 403},
      {"wrong token", std::string(32, 'a'), "", 403},
      {"another session's token", other_csrf, "", 403},
      {"a prefix of the token", csrf.substr(0, 16), "", 403},
      {"token in the header", csrf, "", 200},
      {"token in the form", "", csrf, 200},
  };
  for (const auto& c : cases) {
    HttpRequest r = WithCookie(Get("/api/messages/7/retry"), cookie);
    r.method = "POST";
    r.csrf_header = c.header;
    if (!c.field.empty()) r.form["csrf"] = c.field;
    std::size_t before = actions_.size();
    EXPECT_EQ(app_->Handle(r).status, c.status) << c.what;
    EXPECT_EQ(actions_.size() - before, c.status == 200 ? 1u : 0u) << c.what << ": changed nothing";
  }
  EXPECT_EQ(wakes_, 2) << "each retry done wakes the relay";
  // Under HTTP Basic a POST needs an X-CSRF-Token header all the same.
  HttpRequest basic = Get("/api/messages/7/retry");
  basic.method = "POST";
  basic.authorization = Basic(kOperator, kPassword);
  EXPECT_EQ(app_->Handle(basic).status, 403u);
  basic.csrf_header = "1";
  EXPECT_EQ(app_->Handle(basic).status, 200u);
}

// The API challenges a client for Basic credentials (curl, a script), but
// not the console's own script, whose browser would then ask in a box of its
// own and keep sending them after sign-out.
TEST_F(ConsoleAppTest, TheApiChallengesAllButThePagesScript) {
  struct Case {
    const char* fetch_mode;  // Sec-Fetch-Mode
    bool cookie_sent;
    bool challenged;
  } cases[] = {
      {"", false, true},            // curl, Prometheus, a script
      {"navigate", false, true},    // the address typed in the browser
      {"cors", false, false},       // the page's fetch after sign-out
      {"same-origin", false, false},
      {"", true, false},            // an ended session's cookie
  };
  for (const auto& c : cases) {
    HttpRequest r = Get("/api/dashboard");
    r.fetch_mode = c.fetch_mode;
    r.cookie_sent = c.cookie_sent;
    r.cookie = c.cookie_sent ? "0123" : "";
    HttpReply reply = app_->Handle(r);
    EXPECT_EQ(reply.status, 401u) << c.fetch_mode;
    EXPECT_EQ(!HeaderOf(reply, "WWW-Authenticate").empty(), c.challenged) << c.fetch_mode << c.cookie_sent;
  }
}

TEST_F(ConsoleAppTest, MetricsNeedHttpBasic) {
  HttpReply none = app_->Handle(Get("/metrics"));
  EXPECT_EQ(none.status, 401u);
  EXPECT_NE(HeaderOf(none, "WWW-Authenticate").find("Basic"), std::string::npos);
  HttpRequest wrong = Get("/metrics");
  wrong.authorization = Basic(kOperator, "nope-nope");
  EXPECT_EQ(app_->Handle(wrong).status, 401u);
  HttpRequest right = Get("/metrics");
  right.authorization = Basic(kOperator, kPassword);
  HttpReply ok = app_->Handle(right);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.content_type, kExpositionType);
  EXPECT_NE(ok.body.find("sorvane_messages_accepted_total 5\n"), std::string::npos);
}

// A Basic credential checked once is remembered, but only under the
// password it was checked with: a new password or a removal ends it at once.
TEST_F(ConsoleAppTest, ARememberedBasicCredentialEndsWithItsPassword) {
  HttpRequest scrape = Get("/metrics");
  scrape.authorization = Basic(kOperator, kPassword);
  ASSERT_EQ(app_->Handle(scrape).status, 200u);
  ASSERT_EQ(app_->Handle(scrape).status, 200u);  // now from the remembered check
  auto name = gw::AccountNameFromUtf8(kOperator, error_);
  auto other = gw::HashPassword("another-password");
  ASSERT_TRUE(name && other);
  // A file of the same size and second could pass for unchanged; another
  // size cannot.
  ASSERT_TRUE(gw::SaveAccounts(gw::OperatorsFile(dir_.path()), {{*name, *other}, {"x", *other}}, error_));
  EXPECT_EQ(app_->Handle(scrape).status, 401u) << "the old password still works";
  HttpRequest renewed = Get("/metrics");
  renewed.authorization = Basic(kOperator, "another-password");
  EXPECT_EQ(app_->Handle(renewed).status, 200u);
  ASSERT_TRUE(gw::SaveAccounts(gw::OperatorsFile(dir_.path()), {}, error_));
  EXPECT_EQ(app_->Handle(renewed).status, 401u) << "a removed operator's credential still works";
}

TEST_F(ConsoleAppTest, ExpositionTypesCountersGaugesAndHistogram) {
  Metrics m;
  m.accepted_total = 5;
  m.bucket_counts = {1, 2, 2, 3, 3, 3, 3};
  m.delivery_count = 4;
  m.delivery_sum_ms = 9000;
  live_.logins_refused = 2;
  std::string text = Exposition(m, live_, live_.start_ms + 1000);
  const std::map<std::string, std::string> types = {
      {"sorvane_messages_accepted_total", "counter"}, {"sorvane_relay_attempts_total", "counter"},
      {"sorvane_reports_total", "counter"},           {"sorvane_dialog_logins_total", "counter"},
      {"sorvane_messages", "gauge"},                  {"sorvane_relay_queue", "gauge"},
      {"sorvane_open_connections", "gauge"},          {"sorvane_logins_waiting", "gauge"},
      {"sorvane_relay_oldest_queued_seconds", "gauge"}, {"sorvane_delivery_seconds", "histogram"},
  };
  for (const auto& [name, type] : types) {
    EXPECT_NE(text.find("# TYPE " + name + " " + type + "\n"), std::string::npos) << name;
  }
  EXPECT_NE(text.find("sorvane_dialog_logins_total{result=\"refused\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("sorvane_delivery_seconds_bucket{le=\"1\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("sorvane_delivery_seconds_bucket{le=\"+Inf\"} 4\n"), std::string::npos);
  EXPECT_NE(text.find("sorvane_delivery_seconds_sum 9.000\n"), std::string::npos);
  EXPECT_NE(text.find("sorvane_delivery_seconds_count 4\n"), std::string::npos);
}

TEST_F(ConsoleAppTest, HeadersOnEveryAnswer) {
  std::string cookie, csrf;
  SignIn(cookie, csrf);
  for (const char* path : {"/login", "/api/dashboard", "/dashboard", "/metrics", "/nowhere"}) {
    HttpReply r = app_->Handle(WithCookie(Get(path), cookie));
    EXPECT_NE(HeaderOf(r, "Content-Security-Policy").find("default-src 'self'"), std::string::npos) << path;
    EXPECT_NE(HeaderOf(r, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << path;
    EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(HeaderOf(r, "Cache-Control"), "no-store") << path;
  }
}

TEST_F(ConsoleAppTest, BadSearchValuesAndUnknownReferencesAreClearErrors) {
  std::string cookie, csrf;
  SignIn(cookie, csrf);
  struct Case {
    std::map<std::string, std::string> query;
    const char* field;  // named in the error
  } cases[] = {
      {{{"number", "09x"}}, "number"},
      {{{"number", std::string(21, '1')}}, "number"},
      {{{"reference", "-3"}}, "reference"},
      {{{"state", "done"}}, "state"},
      {{{"since", "2025-02-30"}}, "since"},
      {{{"until", "yesterday"}}, "until"},
      {{{"limit", "201"}}, "limit"},
      {{{"limit", "0"}}, "limit"},
      {{{"before", "x"}}, "before"},
      {{{"account", "\xff\xfe"}}, "account"},
      {{{"color", "red"}}, "color"},
  };
  for (const auto& c : cases) {
    HttpRequest r = WithCookie(Get("/api/messages"), cookie);
    r.query = c.query;
    HttpReply reply = app_->Handle(r);
    EXPECT_EQ(reply.status, 400u) << c.field;
    EXPECT_NE(reply.body.find(std::string("：") + c.field), std::string::npos) << reply.body;
  }
  HttpRequest good = WithCookie(Get("/api/messages"), cookie);
  good.query = {{"number", "0912345678"}, {"state", "已送達"}, {"since", "2025-01-02T03:04"}, {"limit", "200"}};
  EXPECT_EQ(app_->Handle(good).status, 200u);
  EXPECT_EQ(FakeData::last_filter.number, "0912345678");
  EXPECT_EQ(FakeData::last_filter.limit, 200);

  EXPECT_EQ(app_->Handle(WithCookie(Get("/api/messages/8"), cookie)).status, 404u);
  EXPECT_EQ(app_->Handle(WithCookie(Get("/api/messages/abc"), cookie)).status, 404u);
  EXPECT_EQ(app_->Handle(WithCookie(Get("/messages/8"), cookie)).status, 404u);
  EXPECT_EQ(app_->Handle(WithCookie(Get("/messages/7"), cookie)).status, 200u);
  HttpRequest cancel = WithCookie(Get("/api/messages/7/cancel"), cookie);
  cancel.method = "POST";
  cancel.csrf_header = csrf;
  EXPECT_EQ(app_->Handle(cancel).status, 400u) << "a cancel needs its reason";
  cancel.form = {{"reason", "客戶要求"}};
  HttpReply refused = app_->Handle(cancel);
  EXPECT_EQ(refused.status, 409u);
  EXPECT_NE(refused.body.find("已被 Kannel 接受"), std::string::npos);
  HttpRequest big = cancel;
  big.too_large = true;
  EXPECT_EQ(app_->Handle(big).status, 413u);
}

}  // namespace
