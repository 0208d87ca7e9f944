// The console's rules without a socket: sign-in, sessions and their expiry,
// CSRF and foreign origins, HTTP Basic, /metrics, the Host names answered,
// the shares of the request rate, headers and bad input, against a fake
// store.
#include <chrono>
#include <map>
#include <sodium.h>
#include <string>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "console/ConsoleApp.h"
#include "console/Exposition.h"
#include "console/Json.h"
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
    ASSERT_TRUE(gw::SaveAccounts(OperatorsFile(dir_.path()), {{*name, *hash}}, error_)) << error_;
    AppParts parts;
    parts.open_data = [this](std::string&) { return std::make_unique<FakeData>(&actions_); };
    parts.operators = std::make_shared<Operators>(OperatorsFile(dir_.path()));
    parts.live = &live_;
    parts.wake_relay = [this] { ++wakes_; };
    parts.version = "9.9";
    parts.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    parts.steady_now = [this] { return now_; };
    parts.hosts = std::make_shared<OwnHosts>("127.0.0.1", 8002, false,
                                             std::vector<std::string>{"gw.example.org"},
                                             std::vector<std::string>{"gw01"});
    parts.wait = [this](Sessions::Clock::duration d) {
      waited_ += d;
      if (advance_) now_ += d;
    };
    app_ = std::make_unique<ConsoleApp>(std::move(parts));
  }

  HttpRequest Get(const std::string& path) {
    HttpRequest r;
    r.method = "GET";
    r.path = path;
    r.peer = "127.0.0.1";
    r.host = "127.0.0.1:8002";
    return r;
  }
  // The console's own page's sign-in, as its script sends it.
  HttpRequest SignInRequest(const std::string& password = kPassword) {
    HttpRequest r = Get("/api/login");
    r.method = "POST";
    r.csrf_header = "1";
    r.fetch_site = "same-origin";
    r.origin = "http://127.0.0.1:8002";
    r.form = {{"name", kOperator}, {"password", password}};
    return r;
  }
  // Signs in; the session's token, as the page keeps it.
  std::string SignIn() {
    HttpReply reply = app_->Handle(SignInRequest());
    EXPECT_EQ(reply.status, 200u) << reply.body;
    auto at = reply.body.find("\"token\":\"") + 9;
    return reply.body.substr(at, reply.body.find('"', at) - at);
  }
  static HttpRequest WithToken(HttpRequest r, const std::string& token) {
    r.authorization = "Bearer " + token;
    return r;
  }

  srvtest::TempDir dir_;
  std::string error_;
  Live live_;
  std::vector<std::string> actions_;
  int wakes_ = 0;
  Sessions::Clock::time_point now_ = Sessions::Clock::now();
  Sessions::Clock::duration waited_{};  // by requests waiting their turn
  bool advance_ = true;                   // waiting moves the clock on
  std::unique_ptr<ConsoleApp> app_;
};

TEST_F(ConsoleAppTest, SignInAnswersA128BitTokenAndSetsNoCookie) {
  for (bool tls : {false, true}) {
    HttpRequest r = SignInRequest();
    r.tls = tls;
    HttpReply reply = app_->Handle(r);
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    for (const auto& [name, value] : reply.headers) EXPECT_NE(name, "Set-Cookie") << value;
    auto at = reply.body.find("\"token\":\"") + 9;
    std::string token = reply.body.substr(at, reply.body.find('"', at) - at);
    EXPECT_EQ(token.size(), 32u) << "16 random bytes in hex";
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    HttpReply session = app_->Handle(WithToken(Get("/api/session"), token));
    EXPECT_EQ(session.status, 200u);
    EXPECT_EQ(session.body, "{\"operator\":\"boss\"}");
  }
}

// Login CSRF: a page of another site, or of another port of this host,
// signs the browser in under an operator of its own choosing; the console's
// sign-in takes only what its own page's script sends.
TEST_F(ConsoleAppTest, SignInTakesOnlyItsOwnPagesScript) {
  struct Case {
    const char* what;
    const char* csrf_header;
    const char* fetch_site;
    const char* origin;
    unsigned status;
  } cases[] = {
      {"the console's own page", "1", "same-origin", "http://127.0.0.1:8002", 200},
      {"a script without a browser (curl)", "1", "", "", 200},
      {"the console under another of its names", "1", "same-origin", "http://localhost:8002", 200},
      {"the console behind its proxy", "1", "same-origin", "https://gw.example.org", 200},
      {"another scheme on the console's address", "1", "", "https://127.0.0.1:8002", 403},
      {"a form of another site", "", "cross-site", "http://evil.example", 403},
      {"a form of another port", "", "same-site", "http://127.0.0.1:9000", 403},
      {"a form without the browser's names", "", "", "", 403},
      {"a foreign script that got the header through", "1", "cross-site", "http://evil.example", 403},
      {"another port's origin alone", "1", "", "http://127.0.0.1:9000", 403},
      {"an opaque origin", "1", "", "null", 403},
  };
  for (const auto& c : cases) {
    HttpRequest r = SignInRequest();
    r.csrf_header = c.csrf_header;
    r.fetch_site = c.fetch_site;
    r.origin = c.origin;
    HttpReply reply = app_->Handle(r);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.body.find("token") != std::string::npos, c.status == 200) << c.what;
  }
}

TEST_F(ConsoleAppTest, WrongPasswordsAreRefusedThenThrottled) {
  HttpRequest r = SignInRequest("wrong-one");
  unsigned last = 0;
  for (int i = 0; i < 4; ++i) last = app_->Handle(r).status;
  EXPECT_EQ(last, 429u);  // the 3rd failure started a wait
  r.form["password"] = kPassword;
  EXPECT_EQ(app_->Handle(r).status, 429u) << "the right password waits too";
  HttpRequest empty = SignInRequest();
  empty.form.clear();
  EXPECT_EQ(app_->Handle(empty).status, 400u);
}

TEST_F(ConsoleAppTest, SessionsEndAfterIdleTimeAndAtSignOut) {
  std::string token = SignIn();
  HttpRequest api = WithToken(Get("/api/dashboard"), token);
  EXPECT_EQ(app_->Handle(api).status, 200u);
  now_ += kSessionIdle - 1s;
  EXPECT_EQ(app_->Handle(api).status, 200u) << "each request restarts the idle time";
  now_ += kSessionIdle - 1s;
  EXPECT_EQ(app_->Handle(api).status, 200u);
  now_ += kSessionIdle;
  EXPECT_EQ(app_->Handle(api).status, 401u);

  token = SignIn();
  HttpRequest out = WithToken(Get("/api/logout"), token);
  out.method = "POST";
  EXPECT_EQ(app_->Handle(out).status, 200u);
  EXPECT_EQ(app_->Handle(WithToken(Get("/api/dashboard"), token)).status, 401u);
}

// A POST of a session needs its token in the Authorization header, which a
// form cannot set; a POST from a page of another origin is refused even
// with it (its script could not have read the token, but nothing is taken
// from there).
TEST_F(ConsoleAppTest, EveryPostNeedsTheSessionsToken) {
  std::string token = SignIn();
  struct Case {
    const char* what;
    std::string authorization, field, fetch_site, origin;
    unsigned status;
  } cases[] = {
      {"no token (another site's form)", "", "", "cross-site", "http://evil.example", 403},
      {"no token", "", "", "", "", 401},
      {"a wrong token", "Bearer " + std::string(32, 'a'), "", "", "", 401},
      {"a prefix of the token", "Bearer " + token.substr(0, 16), "", "", "", 401},
      {"the token in a form field", "", token, "", "", 401},
      {"the token from another port's page", "Bearer " + token, "", "same-site", "http://127.0.0.1:9000", 403},
      {"the token in the header", "Bearer " + token, "", "same-origin", "http://127.0.0.1:8002", 200},
  };
  for (const auto& c : cases) {
    HttpRequest r = Get("/api/messages/7/retry");
    r.method = "POST";
    r.authorization = c.authorization;
    r.fetch_site = c.fetch_site;
    r.origin = c.origin;
    if (!c.field.empty()) r.form["csrf"] = c.field;
    std::size_t before = actions_.size();
    EXPECT_EQ(app_->Handle(r).status, c.status) << c.what;
    EXPECT_EQ(actions_.size() - before, c.status == 200 ? 1u : 0u) << c.what << ": changed nothing";
  }
  EXPECT_EQ(wakes_, 1) << "each retry done wakes the relay";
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
    bool token_sent;
    bool challenged;
  } cases[] = {
      {"", false, true},            // curl, Prometheus, a script
      {"navigate", false, true},    // the address typed in the browser
      {"cors", false, false},       // the page's fetch after sign-out
      {"same-origin", false, false},
      {"", true, false},            // an ended session's token
  };
  for (const auto& c : cases) {
    HttpRequest r = Get("/api/dashboard");
    r.fetch_mode = c.fetch_mode;
    if (c.token_sent) r.authorization = "Bearer 0123";
    HttpReply reply = app_->Handle(r);
    EXPECT_EQ(reply.status, 401u) << c.fetch_mode;
    EXPECT_EQ(!HeaderOf(reply, "WWW-Authenticate").empty(), c.challenged) << c.fetch_mode << c.token_sent;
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
  ASSERT_TRUE(gw::SaveAccounts(OperatorsFile(dir_.path()), {{*name, *other}, {"x", *other}}, error_));
  EXPECT_EQ(app_->Handle(scrape).status, 401u) << "the old password still works";
  HttpRequest renewed = Get("/metrics");
  renewed.authorization = Basic(kOperator, "another-password");
  EXPECT_EQ(app_->Handle(renewed).status, 200u);
  ASSERT_TRUE(gw::SaveAccounts(OperatorsFile(dir_.path()), {}, error_));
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
  std::string token = SignIn();
  for (const char* path : {"/login", "/api/dashboard", "/dashboard", "/metrics", "/nowhere"}) {
    HttpReply r = app_->Handle(WithToken(Get(path), token));
    EXPECT_NE(HeaderOf(r, "Content-Security-Policy").find("default-src 'self'"), std::string::npos) << path;
    EXPECT_NE(HeaderOf(r, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << path;
    EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(HeaderOf(r, "Cache-Control"), "no-store") << path;
  }
}

TEST_F(ConsoleAppTest, BadSearchValuesAndUnknownReferencesAreClearErrors) {
  std::string token = SignIn();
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
    HttpRequest r = WithToken(Get("/api/messages"), token);
    r.query = c.query;
    HttpReply reply = app_->Handle(r);
    EXPECT_EQ(reply.status, 400u) << c.field;
    EXPECT_NE(reply.body.find(std::string("：") + c.field), std::string::npos) << reply.body;
  }
  HttpRequest good = WithToken(Get("/api/messages"), token);
  good.query = {{"number", "0912345678"}, {"state", "已送達"}, {"since", "2025-01-02T03:04"}, {"limit", "200"}};
  EXPECT_EQ(app_->Handle(good).status, 200u);
  EXPECT_EQ(FakeData::last_filter.number, "0912345678");
  EXPECT_EQ(FakeData::last_filter.limit, 200);

  EXPECT_EQ(app_->Handle(WithToken(Get("/api/messages/8"), token)).status, 404u);
  EXPECT_EQ(app_->Handle(WithToken(Get("/api/messages/abc"), token)).status, 404u);
  // A message's page is a shell: its script tells an unknown one from the API.
  EXPECT_EQ(app_->Handle(Get("/messages/abc")).status, 404u);
  EXPECT_EQ(app_->Handle(Get("/messages/7")).status, 200u);
  HttpRequest cancel = WithToken(Get("/api/messages/7/cancel"), token);
  cancel.method = "POST";
  EXPECT_EQ(app_->Handle(cancel).status, 400u) << "a cancel needs its reason";
  cancel.form = {{"reason", "客戶要求"}};
  HttpReply refused = app_->Handle(cancel);
  EXPECT_EQ(refused.status, 409u);
  EXPECT_NE(refused.body.find("已被 Kannel 接受"), std::string::npos);
  HttpRequest big = cancel;
  big.too_large = true;
  EXPECT_EQ(app_->Handle(big).status, 413u);
}

// Bytes from elsewhere (Kannel's answers, old stored rows) in a JSON
// string: UTF-8 passes, each ill-formed part becomes one U+FFFD, as a
// browser would decode it.
TEST(ConsoleJson, StringsAreValidUtf8WhateverTheBytes) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    const char* what;
    std::string bytes, shown;
  } cases[] = {
      {"UTF-8 as it is", "已送達 ok", "已送達 ok"},
      {"a stray byte", "a\xff" "b", "a" + r + "b"},
      {"a character cut short", "\xe7\x84", r},
      {"a character cut short before ASCII", "\xe7\x84x", r + "x"},
      {"an overlong form", "\xc0\xaf", r + r},
      {"a surrogate", "\xed\xa0\x80", r + r + r},
      {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a lone continuation", "\x80", r},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.bytes), "\"" + c.shown + "\"") << c.what;
}

// DNS rebinding: a page of another site whose name now points at the
// console's address sends its own name as Host.
TEST_F(ConsoleAppTest, OnlyTheConsolesOwnNamesAreAnswered) {
  struct Case {
    const char* host;
    bool answered;
  } cases[] = {
      {"127.0.0.1:8002", true},
      {"localhost:8002", true},
      {"LocalHost:8002", true},
      {"gw01:8002", true},              // the machine's name
      {"gw.example.org", true},         // console-host, behind a proxy on any port
      {"gw.example.org:443", true},
      {"GW.example.org.:8443", true},
      {"", true},                       // HTTP/1.0 without Host
      {"rebind.example:8002", false},
      {"127.0.0.1:8003", false},
      {"127.0.0.2:8002", false},
      {"127.0.0.1", false},             // port 80
      {"localhost", false},
      {"gw01:9000", false},
      {"[::1]:8002", false},
      {"gw.example.org.evil.example:8002", false},
      {"localhost.evil.example:8002", false},
      {"127.0.0.1:8002:8002", false},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/login", "/api/dashboard", "/static/console.css"}) {
      HttpRequest r = Get(path);
      r.host = c.host;
      r.authorization = Basic(kOperator, kPassword);
      HttpReply reply = app_->Handle(r);
      EXPECT_EQ(reply.status != 421, c.answered) << c.host << " " << path << ": " << reply.status;
    }
  }
  std::vector<std::string> names;
  EXPECT_TRUE(ParseHostNames("gw.example.org", names));
  EXPECT_TRUE(ParseHostNames("A.example, b-2.example.", names));
  EXPECT_EQ(names, (std::vector<std::string>{"a.example", "b-2.example"}));
  for (const char* bad : {"", "gw.example.org:443", "a,,b", "http://gw", "-gw", "gw example", "ä.example"}) {
    EXPECT_FALSE(ParseHostNames(bad, names)) << bad;
  }
}

// Each caller, and each address, gets its share of the request rate: past a
// burst a request waits its turn, and one whose turn is over a second away
// is refused (429) a second later, so a client asking again at once cannot
// spin; other callers and addresses keep their own shares.
TEST_F(ConsoleAppTest, EachCallerAndAddressHasItsShareOfTheRequestRate) {
  std::string token = SignIn(), other = SignIn();
  advance_ = false;  // requests arriving together, while others wait
  int answered = 0, refused = 0;
  for (int i = 0; i < 40; ++i) {
    HttpReply r = app_->Handle(WithToken(Get("/api/dashboard"), token));
    answered += r.status == 200;
    if (r.status == 429) {
      ++refused;
      EXPECT_EQ(HeaderOf(r, "Retry-After"), "1");
    }
  }
  EXPECT_EQ(answered, 30) << "a burst of 20, then a second's worth at 10 a second, waiting";
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(app_->Handle(WithToken(Get("/api/dashboard"), other)).status, 200u) << "another caller";

  HttpRequest far = Get("/static/console.css");
  far.peer = "127.0.5.1";
  int statics = 0;
  for (int i = 0; i < 80; ++i) statics += app_->Handle(far).status == 200;
  EXPECT_EQ(statics, 60) << "an address: a burst of 40, then a second's worth at 20 a second";
  HttpRequest near = Get("/static/console.css");
  near.peer = "127.0.6.1";
  EXPECT_EQ(app_->Handle(near).status, 200u) << "another address";

  // With time going on as requests wait, a polling loop is held to the rate.
  advance_ = true;
  now_ += 10s;
  waited_ = {};
  for (int i = 0; i < 60; ++i) EXPECT_EQ(app_->Handle(WithToken(Get("/api/dashboard"), token)).status, 200u);
  EXPECT_GE(waited_, 3900ms) << "40 past the burst, at 10 a second";
  EXPECT_LE(waited_, 4100ms);
}

}  // namespace
