// The console's rules without a socket: sign-in (and its throttle under
// sign-ins at once or from a shared address), sessions and their expiry,
// CSRF and foreign origins, HTTP Basic, /metrics, the Host names answered,
// the shares of the request rate, headers and bad input, against a fake
// store; bearerbox's status page and the process's figures that /metrics
// shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>
#include <tuple>
#include <vector>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "ConsoleOperators.h"
#include "GatewayProcess.h"
#include "console/ConsoleApp.h"
#include "console/Exposition.h"
#include "console/KannelStatus.h"
#include "console/ProcessFigures.h"
#include "console/Json.h"
#include "console/Words.h"
#include "login/Accounts.h"
#include "login/OperatorAccounts.h"
#include "store/RelayStore.h"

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
    ++searches;
    if (!rows.empty()) return PageOfRows(f, out);
    MessageView m;
    m.reference = 7;
    m.number = "0912345678";
    out.messages.push_back(m);
    return true;
  }
  ActionResult Find(std::int64_t reference, std::int64_t, Story& out) override {
    if (reference != 7) return ActionResult::kNotFound;
    out.message.reference = 7;
    out.message.can_retry = out.message.can_cancel = true;
    out.attempts.push_back({1000, 1, "503"});
    return ActionResult::kDone;
  }
  bool ReadDashboard(std::int64_t, std::int64_t, Dashboard& out) override {
    out.all.delivered = 2;
    if (relay_link_up) {
      out.relay = true;
      out.link_up = *relay_link_up;
    }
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
  // Sign-ins on several threads at once record through data of their own,
  // into the one list the tests read.
  bool Record(const AuditEntry& e) override {
    std::lock_guard lock(recorded_mutex);
    recorded.push_back(e);
    return true;
  }
  std::string LastError() const override { return {}; }
  // Set: the search pages through these, newest (highest reference) first.
  static inline std::vector<MessageView> rows;
  static inline int searches = 0;
  static inline std::vector<AuditEntry> recorded;
  static inline std::mutex recorded_mutex;
  static inline SearchFilter last_filter;
  static inline std::optional<bool> relay_link_up;  // set: the relay mode, its link so

 private:
  static bool PageOfRows(const SearchFilter& f, Page& out) {
    out = Page{};
    for (const MessageView& m : rows) {
      if (f.before_reference && m.reference >= *f.before_reference) continue;
      if (static_cast<int>(out.messages.size()) == f.limit) {
        out.next_before = out.messages.back().reference;
        break;
      }
      out.messages.push_back(m);
    }
    return true;
  }
  std::vector<std::string>* actions_;
};

// Replies newest (highest id) first; a page after `after_id`.
class FakeReplies : public gw::ReplyStore {
 public:
  bool Add(gw::Reply&, const std::vector<std::string>&, std::int64_t) override { return false; }
  bool Find(const gw::ReplyFilter& f, std::vector<gw::Reply>& out, bool& more) override {
    last_filter = f;
    out.clear();
    more = false;
    for (const gw::Reply& r : rows) {
      if (f.after_id && r.id >= f.after_id) continue;
      if (static_cast<int>(out.size()) == f.limit) {
        more = true;
        break;
      }
      out.push_back(r);
    }
    return true;
  }
  bool Answering(std::int64_t reference, std::vector<gw::Reply>& out) override {
    out.clear();
    for (const gw::Reply& r : rows) {
      if (r.reference == reference) out.insert(out.begin(), r);
    }
    return true;
  }
  bool From(const std::vector<std::string>& numbers, int, std::vector<gw::Reply>& out) override {
    from = numbers;
    out.clear();
    for (const gw::Reply& r : rows) {
      if (std::find(numbers.begin(), numbers.end(), r.sender) != numbers.end()) out.insert(out.begin(), r);
    }
    return true;
  }
  std::optional<std::int64_t> CountSince(std::int64_t since_ms) override {
    std::int64_t n = 0;
    for (const gw::Reply& r : rows) n += r.received_ms >= since_ms;
    return n;
  }
  std::string LastError() const override { return {}; }
  static inline std::vector<gw::Reply> rows;
  static inline gw::ReplyFilter last_filter;
  static inline std::vector<std::string> from;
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
    FakeData::relay_link_up.reset();
    FakeData::rows.clear();
    FakeReplies::rows.clear();
    FakeData::recorded.clear();
    StartApp();
  }
  // `bearerbox`, when given, stands for bearerbox's status page.
  void StartApp(std::function<std::vector<LinkState>()> bearerbox = nullptr) {
    app_ = std::make_unique<ConsoleApp>(Parts(std::move(bearerbox)));
  }
  AppParts Parts(std::function<std::vector<LinkState>()> bearerbox = nullptr) {
    AppParts parts;
    parts.open_data = [this](std::string&) { return std::make_unique<FakeData>(&actions_); };
    parts.open_replies = [](std::string&) { return std::make_unique<FakeReplies>(); };
    parts.country_code = "886";
    parts.operators = std::make_shared<gw::ConsoleOperators>(dir_.path());
    parts.live = &live_;
    parts.wake_relay = [this] { ++wakes_; };
    parts.kannel_links = std::move(bearerbox);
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
    return parts;
  }
  // The app again, with a back-off long enough that no wait ends within a test.
  void WithLongBackoff() {
    AppParts parts = Parts();
    parts.login_backoff_s = 300;
    app_ = std::make_unique<ConsoleApp>(std::move(parts));
  }
  unsigned SignInStatus(const std::string& name, const std::string& password,
                        const std::string& peer = "127.0.0.1") {
    HttpRequest r = SignInRequest(password);
    r.peer = peer;
    r.form = {{"name", name}, {"password", password}};
    return app_->Handle(r).status;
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
  HttpRequest SignInRequest(const std::string& password = kPassword,
                            const std::string& name = kOperator) {
    HttpRequest r = Get("/api/login");
    r.method = "POST";
    r.csrf_header = "1";
    r.fetch_site = "same-origin";
    r.origin = "http://127.0.0.1:8002";
    r.form = {{"name", name}, {"password", password}};
    return r;
  }
  // Signs in; the session's token, as the page keeps it.
  std::string SignIn(const std::string& name = kOperator, const std::string& password = kPassword) {
    HttpReply reply = app_->Handle(SignInRequest(password, name));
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

// Sign-ins on 64 connections at once, from eight addresses: each was
// checked, where serially the name gets three checks before it waits. Now
// the rest wait for the checks under way and then find the name waiting.
TEST_F(ConsoleAppTest, SignInsAtTheSameMomentGetTheChecksOfSerialOnes) {
  WithLongBackoff();
  std::vector<unsigned> statuses(64);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = SignInStatus(kOperator, "guess-" + std::to_string(i), "127.0.1." + std::to_string(1 + i / 8));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401u), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429u), 61);
  EXPECT_EQ(SignInStatus(kOperator, kPassword, "127.0.2.1"), 429u);
}

// Guesses under a new name each time from an address operators share made
// it wait, its known operator with it. Now she passes, while the guesses
// stay bounded, and so do guesses of her own name from there.
TEST_F(ConsoleAppTest, NewNamesFromASharedAddressLeaveItsKnownOperatorIn) {
  WithLongBackoff();
  ASSERT_EQ(SignInStatus(kOperator, kPassword), 200u);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(SignInStatus("n" + std::to_string(i), "wrong-pass"), 401u) << i;
  EXPECT_EQ(SignInStatus("n10", "wrong-pass"), 429u);
  EXPECT_EQ(SignInStatus(kOperator, kPassword), 200u);
  EXPECT_EQ(SignInStatus(kOperator, kPassword), 200u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SignInStatus(kOperator, "wrong-pass"), 401u) << i;
  EXPECT_EQ(SignInStatus(kOperator, kPassword), 429u);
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
  std::string text = Exposition(m, live_, {});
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
    const char* field;  // named first in the error, as the search form labels it
  } cases[] = {
      {{{"number", "09x"}}, "電話號碼"},
      {{{"number", std::string(21, '1')}}, "電話號碼"},
      {{{"reference", "-3"}}, "簡訊編號"},
      {{{"state", "done"}}, "狀態"},
      {{{"since", "2025-02-30"}}, "開始時間"},
      {{{"until", "yesterday"}}, "結束時間"},
      {{{"since", "2025-02-03"}, {"until", "2025-02-02"}}, "結束時間"},
      {{{"limit", "201"}}, "每頁筆數"},
      {{{"limit", "0"}}, "每頁筆數"},
      {{{"before", "x"}}, "下一頁"},
      {{{"account", "\xff\xfe"}}, "帳號"},
      {{{"color", "red"}}, "不明的查詢欄位：color"},
  };
  for (const auto& c : cases) {
    HttpRequest r = WithToken(Get("/api/messages"), token);
    r.query = c.query;
    HttpReply reply = app_->Handle(r);
    EXPECT_EQ(reply.status, 400u) << c.field;
    EXPECT_TRUE(reply.body.starts_with(std::string("{\"error\":\"") + c.field)) << reply.body;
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

// bearerbox's status page as Debian's Kannel 1.4.5 wrote it: fake1 online
// after sending 7 and receiving 1, smpp1 online with one message its SMS
// centre refused, smpp-backup without its SMS centre.
std::string StatusFixture() {
  std::ifstream in(SORVANE_BEARERBOX_STATUS_XML);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

LinkState Link(const std::string& id, const std::string& status) {
  LinkState l;
  l.id = id;
  l.status = status;
  return l;
}

TEST(BearerboxStatus, EachLinkWithItsFigures) {
  std::vector<LinkState> links = ParseStatusXml(StatusFixture());
  struct Want {
    const char* id;
    const char* status;
    bool up;
    std::int64_t sent, received, failed, queued;
    double outbound, inbound;
  } want[] = {
      {"fake1", "online 5s", true, 7, 1, 0, 0, 1.67, 0.24},
      {"smpp1", "online 5s", true, 0, 0, 1, 0, 0, 0},
      {"smpp-backup", "re-connecting", false, 0, 0, 0, 0, 0, 0},
  };
  ASSERT_EQ(links.size(), std::size(want));
  for (std::size_t i = 0; i < links.size(); ++i) {
    const LinkState& l = links[i];
    const Want& w = want[i];
    EXPECT_EQ(l.id, w.id);
    EXPECT_EQ(l.status, w.status) << w.id;
    EXPECT_EQ(l.up(), w.up) << w.id;
    // The link's own figures, not the gateway's totals nor its reports' (<dlr>).
    EXPECT_EQ(l.sent, w.sent) << w.id;
    EXPECT_EQ(l.received, w.received) << w.id;
    EXPECT_EQ(l.failed, w.failed) << w.id;
    EXPECT_EQ(l.queued, w.queued) << w.id;
    EXPECT_EQ(l.outbound_per_s, w.outbound) << w.id;
    EXPECT_EQ(l.inbound_per_s, w.inbound) << w.id;
  }
}

// A page cut short or with a figure that is no number loses that figure or
// that link, and nothing else.
TEST(BearerboxStatus, ADamagedPageLosesOnlyWhatIsDamaged) {
  const std::string page = StatusFixture();
  auto replaced = [&](const std::string& from, const std::string& to) {  // in the first link
    std::string p = page;
    p.replace(p.find(from, p.find("<smsc>")), from.size(), to);
    return p;
  };
  struct Case {
    const char* what;
    std::string page;
    std::size_t links;
    std::function<bool(const LinkState&)> holds;  // of the first link
  } cases[] = {
      {"cut inside the last link", page.substr(0, page.rfind("<dlr>")), 2,
       [](const LinkState& l) { return l.sent == 7; }},
      {"a count that is no number", replaced("<sent>7</sent>", "<sent>7x</sent>"), 3,
       [](const LinkState& l) { return !l.sent && l.received == 1; }},
      {"a negative count", replaced("<failed>0</failed>", "<failed>-3</failed>"), 3,
       [](const LinkState& l) { return !l.failed && l.queued == 0; }},
      {"no load", replaced("<outbound>1.67,1.67,1.67</outbound>", ""), 3,
       [](const LinkState& l) { return !l.outbound_per_s && l.inbound_per_s == 0.24; }},
      {"a load of one figure",
       replaced("<outbound>1.67,1.67,1.67</outbound>", "<outbound>2.5</outbound>"), 3,
       [](const LinkState& l) { return l.outbound_per_s == 2.5; }},
      {"no id but the admin-id", replaced("<id>fake1</id>", ""), 3,
       [](const LinkState& l) { return l.id == "fake1"; }},
  };
  for (const auto& c : cases) {
    std::vector<LinkState> links = ParseStatusXml(c.page);
    ASSERT_EQ(links.size(), c.links) << c.what;
    EXPECT_TRUE(c.holds(links[0])) << c.what;
  }
  EXPECT_TRUE(ParseStatusXml("").empty());
  EXPECT_TRUE(ParseStatusXml("<html>Forbidden</html>").empty());
}

TEST_F(ConsoleAppTest, MetricsAndDashboardShowBearerboxsLinks) {
  const std::vector<LinkState> links = ParseStatusXml(StatusFixture());
  StartApp([&] { return links; });
  HttpRequest scrape = Get("/metrics");
  scrape.authorization = Basic(kOperator, kPassword);
  std::string text = app_->Handle(scrape).body;
  for (const char* line : {
           "# TYPE sorvane_kannel_link_up gauge\n",
           "sorvane_kannel_link_up{link=\"fake1\"} 1\n",
           "sorvane_kannel_link_up{link=\"smpp-backup\"} 0\n",
           "# TYPE sorvane_kannel_link_sent_total counter\n",
           "sorvane_kannel_link_sent_total{link=\"fake1\"} 7\n",
           "sorvane_kannel_link_received_total{link=\"fake1\"} 1\n",
           "sorvane_kannel_link_failed_total{link=\"smpp1\"} 1\n",
           "# TYPE sorvane_kannel_link_queued gauge\n",
           "sorvane_kannel_link_queued{link=\"smpp1\"} 0\n",
           "# TYPE sorvane_kannel_link_messages_per_second gauge\n",
           "sorvane_kannel_link_messages_per_second{link=\"fake1\",direction=\"outbound\"} 1.67\n",
           "sorvane_kannel_link_messages_per_second{link=\"fake1\",direction=\"inbound\"} 0.24\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("link=\"sendsms\""), std::string::npos)
      << "bearerbox's view or the relay's, not both";
  std::string token = SignIn();
  std::string dashboard = app_->Handle(WithToken(Get("/api/dashboard"), token)).body;
  EXPECT_NE(dashboard.find("{\"id\":\"fake1\",\"status\":\"online 5s\",\"status_name\":\"已連線\","
                           "\"up\":true,\"sent\":7,\"received\":1,\"failed\":0,\"queued\":0,"
                           "\"outbound_per_s\":1.67,"
                           "\"inbound_per_s\":0.24}"),
            std::string::npos)
      << dashboard;

  // bearerbox out of reach: its entry says why, is down, and has no figures.
  StartApp([] {
    return std::vector<LinkState>{Link(kBearerboxEntry, "無法連線：Couldn't connect to server")};
  });
  text = app_->Handle(scrape).body;
  EXPECT_NE(text.find("sorvane_kannel_link_up{link=\"bearerbox\"} 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("sorvane_kannel_link_sent_total{"), std::string::npos) << text;
  token = SignIn();
  dashboard = app_->Handle(WithToken(Get("/api/dashboard"), token)).body;
  EXPECT_NE(dashboard.find("\"status_name\":\"無法連線：Couldn't connect to server\",\"up\":false,"
                           "\"sent\":null"),
            std::string::npos)
      << dashboard;
}

// The dashboard's relay mode is the gateway's own: a relaying gateway says so
// before the store holds any relay row, a simulating one does not.
TEST_F(ConsoleAppTest, DashboardTellsTheGatewaysOwnRelayMode) {
  for (bool relaying : {true, false}) {
    AppParts parts = Parts();
    if (!relaying) parts.wake_relay = nullptr;
    app_ = std::make_unique<ConsoleApp>(std::move(parts));
    std::string dashboard = app_->Handle(WithToken(Get("/api/dashboard"), SignIn())).body;
    const char* said = relaying ? "\"kannel\":{\"relay\":true" : "\"kannel\":{\"relay\":false";
    EXPECT_NE(dashboard.find(said), std::string::npos) << dashboard;
  }
}

// Without bearerbox's page the link is the relay's: up by its latest
// answers, absent outside the relay mode. The build and the process are
// always there.
TEST_F(ConsoleAppTest, MetricsShowTheRelaysLinkTheBuildAndTheProcess) {
  HttpRequest scrape = Get("/metrics");
  scrape.authorization = Basic(kOperator, kPassword);
  const std::pair<std::optional<bool>, const char*> cases[] = {
      {std::nullopt, nullptr},
      {true, "sorvane_kannel_link_up{link=\"sendsms\"} 1\n"},
      {false, "sorvane_kannel_link_up{link=\"sendsms\"} 0\n"},
  };
  for (const auto& [link_up, line] : cases) {
    FakeData::relay_link_up = link_up;
    std::string text = app_->Handle(scrape).body;
    if (line) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    } else {
      EXPECT_EQ(text.find("sorvane_kannel_link_up"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("# TYPE sorvane_build_info gauge\nsorvane_build_info{version=\"9.9\"} 1\n"),
              std::string::npos)
        << text;
    for (const char* family : {"process_cpu_seconds_total counter", "process_resident_memory_bytes gauge",
                               "process_open_fds gauge", "process_max_fds gauge",
                               "process_start_time_seconds gauge"}) {
      EXPECT_NE(text.find(std::string("# TYPE ") + family + "\n"), std::string::npos) << family;
    }
    EXPECT_EQ(text.find("sorvane_uptime_seconds"), std::string::npos);
  }
}

TEST(Exposition, LabelValuesAreEscaped) {
  Live live;
  Beside beside;
  beside.version = "1.0\n\"rc\"";
  beside.bearerbox = std::vector<LinkState>{Link("a\"b\\c", "online 1s")};
  std::string text = Exposition(Metrics{}, live, beside);
  EXPECT_NE(text.find("sorvane_build_info{version=\"1.0\\n\\\"rc\\\"\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sorvane_kannel_link_up{link=\"a\\\"b\\\\c\"} 1\n"), std::string::npos) << text;
}

// A /proc/self/stat line with `comm` as the command name and the figures
// wanted at fields 14, 15 (CPU ticks), 22 (start ticks) and 24 (pages).
std::string StatLine(const std::string& comm) {
  std::string line = "4242 (" + comm + ") S";
  for (int field = 4; field <= 52; ++field) {
    int v = field == 14 ? 250 : field == 15 ? 50 : field == 22 ? 1000 : field == 24 ? 300 : field;
    line += " " + std::to_string(v);
  }
  return line + "\n";
}

TEST(ProcessFigures, ReadWhateverTheCommandName) {
  for (const char* comm : {"sorvane-gateway", "a b", "x) S 1 2 (y", ")"}) {
    ProcessFigures f;
    ASSERT_TRUE(ParseProcStat(StatLine(comm), 100, 4096, 1'700'000'000, f)) << comm;
    EXPECT_DOUBLE_EQ(f.cpu_s, 3.0) << comm;
    EXPECT_DOUBLE_EQ(f.start_time_s, 1'700'000'010.0) << comm;
    EXPECT_EQ(f.resident_bytes, 300 * 4096) << comm;
  }
  ProcessFigures f;
  std::string line = StatLine("sorvane-gateway");
  EXPECT_FALSE(ParseProcStat(line.substr(0, line.find(" 300 ")), 100, 4096, 0, f)) << "cut short";
  EXPECT_FALSE(ParseProcStat("4242 sorvane-gateway S 1 2 3", 100, 4096, 0, f)) << "no name";
  std::string bad = line;
  bad.replace(bad.find(" 250 "), 5, " 2x0 ");
  EXPECT_FALSE(ParseProcStat(bad, 100, 4096, 0, f)) << "no number";
}

// This process's figures beside what other parts of the kernel say of it.
TEST(ProcessFigures, AgreeWithTheKernelsOtherViews) {
  auto before = ReadProcessFigures();
  ASSERT_TRUE(before);
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) fds.push_back(dup(0));
  std::vector<char> touched(64 << 20, 1);  // 64 MiB, resident
  timespec cpu{};
  do {  // a quarter second of CPU
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  } while (cpu.tv_sec == 0 && cpu.tv_nsec < 250'000'000);
  auto after = ReadProcessFigures();
  ASSERT_TRUE(after);
  for (int fd : fds) close(fd);
  EXPECT_EQ(after->open_fds, before->open_fds + 5);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(after->max_fds, static_cast<std::int64_t>(limit.rlim_cur));
  EXPECT_GE(after->resident_bytes, before->resident_bytes + (60 << 20)) << touched[12345];
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LE(after->resident_bytes, usage.ru_maxrss * 1024) << "more than the peak resident size";
  double cpu_s = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
  EXPECT_NEAR(after->cpu_s, cpu_s, 0.1);
  // ps works out the elapsed time from /proc on its own.
  FILE* ps = popen(("ps -o etimes= -p " + std::to_string(getpid())).c_str(), "r");
  ASSERT_TRUE(ps);
  long elapsed = -1;
  EXPECT_EQ(std::fscanf(ps, "%ld", &elapsed), 1);
  pclose(ps);
  double now = static_cast<double>(std::time(nullptr));
  EXPECT_NEAR(after->start_time_s, now - static_cast<double>(elapsed), 2.0);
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

// What the relay keeps, as an operator reads it; a text no table knows (an
// operator's own reason) is kept as it is.
TEST(ConsoleWords, KannelAndLibcurlAnswersReadAsPlainChinese) {
  const std::string refused = curl_easy_strerror(CURLE_COULDNT_CONNECT);
  const struct {
    std::string raw, words;
  } cases[] = {
      {"202 0: Accepted for delivery", "Kannel 已收下，將交給簡訊中心"},
      {"202 3: Queued for later delivery", "Kannel 已收下，稍後交給簡訊中心"},
      {"503 Temporal failure", "Kannel 暫時無法處理，稍後重試"},
      {"403 Authorization failed for sendsms", "Kannel 拒絕：sendsms 的帳號或密碼不對"},
      {"404 Not Found", "Kannel 拒絕此請求（HTTP 404）"},
      {"500", "Kannel 暫時無法處理（HTTP 500）"},
      {refused, "無法連線到 Kannel"},
      {curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), "等候 Kannel 回應逾時"},
      {"颱風假取消; last answer: " + refused, "颱風假取消；Kannel 最後的回應：無法連線到 Kannel"},
      {"not accepted by Kannel within 60 minutes; last answer: 503 Temporal failure",
       "Kannel 在 60 分鐘內未收下，不再傳送；Kannel 最後的回應：Kannel 暫時無法處理，稍後重試"},
      {"cancelled by mary", "由操作員 mary 取消"},
      {"客戶要求取消", "客戶要求取消"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerWords(c.raw), c.words) << c.raw;
  for (gw::RelayState s : gw::kRelayStates) {
    std::string word = RelayStateWord(gw::RelayStateName(s));
    EXPECT_NE(word, "不明") << gw::RelayStateName(s);
    if (word.starts_with("Kannel ")) word.erase(0, 7);  // a name, not a word to translate
    EXPECT_EQ(word.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << word;
  }
  for (const char* action :
       {"retry", "cancel", "sign-in", "sign-out", "sign-in-failed", "password"}) {
    EXPECT_STRNE(AuditActionWord(action), "其他操作") << action;
  }
  EXPECT_EQ(LinkStatusWord("online 3600s"), "已連線");
  EXPECT_EQ(LinkStatusWord("status page not had: timeout"), "status page not had: timeout");
}

// A message's JSON keeps the store's English beside the words made of it.
TEST_F(ConsoleAppTest, MessageJsonHasTheWordsBesideTheRawValues) {
  std::string token = SignIn();
  std::string body = app_->Handle(WithToken(Get("/api/messages/7"), token)).body;
  EXPECT_NE(body.find("\"answer\":\"503\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"answer_text\":\"Kannel 暫時無法處理（HTTP 503）\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"verdict_name\":\"稍後重試\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"can_retry\":true"), std::string::npos) << body;
}

// Reads a streamed answer to its end; false when it ended in a failure.
bool Drain(const HttpReply& reply, std::string& body) {
  std::string chunk;
  for (;;) {
    chunk.clear();
    HttpReply::Step step = reply.stream(chunk);
    body += chunk;
    if (step != HttpReply::Step::kMore) return step == HttpReply::Step::kEnd;
  }
}

// A search's CSV: a byte-order mark, every row over several of the store's
// pages, each once, fields quoted where a spreadsheet needs it, the filters
// passed on and the search's own page bounds left out.
TEST_F(ConsoleAppTest, CsvExportStreamsEveryRowOfTheSearchQuoted) {
  constexpr int kRows = 2 * kMaxPageSize + 17;
  for (int i = kRows; i >= 1; --i) {
    MessageView m;
    m.reference = i;
    m.number = "0912345678";
    m.text = "第 " + std::to_string(i) + " 則";
    FakeData::rows.push_back(m);
  }
  FakeData::rows[0].text = "他說 \"好\", 明天\n見";
  FakeData::rows[1].text = "=HYPERLINK(\"x\")";
  FakeData::rows[2].account = "+office";
  std::string token = SignIn();
  HttpRequest r = WithToken(Get("/api/messages.csv"), token);
  r.query = {{"number", "0912345678"}, {"before", "100"}, {"limit", "5"}};
  FakeData::searches = 0;
  HttpReply reply = app_->Handle(r);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.content_type, "text/csv; charset=utf-8");
  EXPECT_NE(HeaderOf(reply, "Content-Disposition").find("attachment"), std::string::npos);
  ASSERT_TRUE(reply.stream);
  EXPECT_EQ(FakeData::searches, 1) << "only the first page before the answer starts";
  std::string body;
  ASSERT_TRUE(Drain(reply, body));
  EXPECT_EQ(FakeData::searches, 3);
  EXPECT_TRUE(body.starts_with("\xEF\xBB\xBF編號,送出時間,帳號,電話號碼,狀態,")) << body.substr(0, 80);
  EXPECT_EQ(FakeData::last_filter.number, "0912345678");
  EXPECT_EQ(FakeData::last_filter.limit, kMaxPageSize);
  EXPECT_NE(body.find(",\"他說 \"\"好\"\", 明天\n見\"\r\n"), std::string::npos);
  EXPECT_NE(body.find(",\"'=HYPERLINK(\"\"x\"\")\"\r\n"), std::string::npos)
      << "a formula stays text";
  EXPECT_NE(body.find(",'+office,"), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = body.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(kRows) + 1);
  for (int i : {1, kMaxPageSize, kMaxPageSize + 1, kRows}) {
    EXPECT_NE(body.find("\r\n" + std::to_string(i) + ","), std::string::npos) << i;
  }

  r.query = {{"number", "09x"}};
  HttpReply bad = app_->Handle(r);
  EXPECT_EQ(bad.status, 400u);
  EXPECT_FALSE(bad.stream);
  EXPECT_TRUE(bad.body.starts_with("{\"error\":\"電話號碼")) << bad.body;
  EXPECT_EQ(app_->Handle(Get("/api/messages.csv")).status, 401u) << "signed in only";
  HttpRequest basic = Get("/api/messages.csv");
  basic.authorization = Basic(kOperator, kPassword);
  HttpReply scripted = app_->Handle(basic);
  EXPECT_EQ(scripted.status, 200u) << "curl -u takes the export as well";
  EXPECT_TRUE(scripted.stream);
}

// The replies: a page and the next one's key, a clear error for a bad
// search value, the CSV of every reply, the replies on the page of the
// message they answer, today's count on the dashboard, the total in
// /metrics, and one number's conversation in time order under its forms.
TEST_F(ConsoleAppTest, RepliesPagesCsvConversationAndCounts) {
  constexpr std::int64_t kNow = 1'700'000'000'000;
  for (int i = 3; i >= 1; --i) {
    gw::Reply r;
    r.id = i;
    r.sender = i == 2 ? "0933000111" : "+886912345678";
    r.receiver = "0223456789";
    r.received_ms = kNow - (3 - i) * 1000 - (i == 1 ? 2LL * 24 * 3600 * 1000 : 0);
    r.text = i == 3 ? "=1+1" : "收到 " + std::to_string(i);
    r.coding = gw::ReplyCoding::kUcs2;
    r.reference = i == 2 ? 0 : 7;
    FakeReplies::rows.push_back(r);
  }
  std::string token = SignIn();
  HttpRequest page = WithToken(Get("/api/replies"), token);
  page.query = {{"number", "+8869"}, {"text", "收到"}, {"limit", "2"}};
  HttpReply first = app_->Handle(page);
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(FakeReplies::last_filter.number, "+8869");
  EXPECT_EQ(FakeReplies::last_filter.text, "收到");
  EXPECT_NE(first.body.find("\"next_after\":\"" + std::to_string(kNow - 1000) + "-2\""),
            std::string::npos)
      << first.body;
  page.query = {{"after", std::to_string(kNow - 1000) + "-2"}};
  HttpReply second = app_->Handle(page);
  EXPECT_NE(second.body.find("\"text\":\"收到 1\""), std::string::npos) << second.body;
  EXPECT_NE(second.body.find("\"next_after\":null"), std::string::npos) << second.body;
  for (auto [key, value, error] : {std::tuple{"number", "09-12", "電話號碼"},
                                   {"after", "12", "下一頁"}, {"limit", "201", "每頁筆數"},
                                   {"since", "yesterday", "開始時間"}}) {
    page.query = {{key, value}};
    HttpReply bad = app_->Handle(page);
    EXPECT_EQ(bad.status, 400u) << key;
    EXPECT_TRUE(bad.body.starts_with(std::string("{\"error\":\"") + error)) << bad.body;
  }

  HttpRequest csv = WithToken(Get("/api/replies.csv"), token);
  HttpReply exported = app_->Handle(csv);
  ASSERT_EQ(exported.status, 200u) << exported.body;
  std::string body;
  ASSERT_TRUE(Drain(exported, body));
  EXPECT_TRUE(body.starts_with("\xEF\xBB\xBF編號,收到時間,發送者,接收號碼,")) << body;
  EXPECT_NE(body.find(",'+886912345678,0223456789,"), std::string::npos) << body;
  EXPECT_NE(body.find(",UCS-2,7,'=1+1\r\n"), std::string::npos) << "a formula stays text: " << body;
  EXPECT_NE(body.find(",UCS-2,,收到 2\r\n"), std::string::npos) << "answering none: " << body;

  std::string story = app_->Handle(WithToken(Get("/api/messages/7"), token)).body;
  auto at1 = story.find("\"text\":\"收到 1\""), at3 = story.find("\"text\":\"=1+1\"");
  EXPECT_TRUE(at1 != std::string::npos && at3 != std::string::npos && at1 < at3)
      << "its two replies, oldest first: " << story;
  EXPECT_EQ(story.find("收到 2"), std::string::npos) << story;

  std::string dashboard = app_->Handle(WithToken(Get("/api/dashboard"), token)).body;
  EXPECT_NE(dashboard.find("\"replies\":{\"today\":2}"), std::string::npos) << dashboard;
  HttpRequest scrape = Get("/metrics");
  scrape.authorization = Basic(kOperator, kPassword);
  EXPECT_NE(app_->Handle(scrape).body.find("\nsorvane_replies_total 3\n"), std::string::npos);

  // The message to 0912345678 (sent at 0) and the two replies from its
  // international form, in time order.
  FakeData::rows.push_back(MessageView{});
  FakeData::rows[0].reference = 7;
  FakeData::rows[0].number = "0912345678";
  FakeData::rows[0].submitted_ms = kNow - 10LL * 24 * 3600 * 1000;
  FakeData::rows[0].can_cancel = true;
  HttpRequest talk = WithToken(Get("/api/conversation"), token);
  talk.query = {{"number", "0912345678"}};
  std::string conversation = app_->Handle(talk).body;
  EXPECT_EQ(FakeReplies::from, (std::vector<std::string>{"0912345678", "+886912345678"}));
  auto sent = conversation.find("\"kind\":\"sent\""), got1 = conversation.find("收到 1"),
       got3 = conversation.find("=1+1");
  EXPECT_TRUE(sent < got1 && got1 < got3 && got3 != std::string::npos) << conversation;
  EXPECT_EQ(conversation.find("\"can_cancel\":true"), std::string::npos) << "no action offered here";
  talk.query = {{"number", "abc"}};
  EXPECT_EQ(app_->Handle(talk).status, 400u);
}

// A replies reader that cannot be opened is an error on every page that
// lists replies, never an empty list.
TEST_F(ConsoleAppTest, RepliesThatCannotBeOpenedAreAnErrorNotNone) {
  AppParts parts = Parts();
  parts.open_replies = [](std::string& error) -> std::unique_ptr<gw::ReplyStore> {
    error = "cannot open the store";
    return nullptr;
  };
  app_ = std::make_unique<ConsoleApp>(std::move(parts));
  std::string token = SignIn();
  HttpRequest talk = WithToken(Get("/api/conversation"), token);
  talk.query = {{"number", "0912345678"}};
  for (const HttpRequest& r : {WithToken(Get("/api/replies"), token),
                               WithToken(Get("/api/replies.csv"), token),
                               WithToken(Get("/api/messages/7"), token), talk}) {
    EXPECT_EQ(app_->Handle(r).status, 500u) << r.path;
  }
  EXPECT_EQ(app_->Handle(WithToken(Get("/api/dashboard"), token)).status, 200u)
      << "the dashboard shows the rest";
}

// A viewer sees what an operator sees and scrapes /metrics, is offered no
// action, and every POST of its but signing out and its own password is 403.
TEST_F(ConsoleAppTest, AViewerSeesEverythingAndChangesNothing) {
  auto name = gw::AccountNameFromUtf8("prom", error_);
  auto hash = gw::HashPassword(kPassword), boss = gw::HashPassword(kPassword);
  ASSERT_TRUE(name && hash && boss);
  ASSERT_TRUE(gw::SaveAccounts(gw::OperatorsFile(dir_.path()),
                               {{"boss", *boss}, {*name, *hash, gw::kViewerRole}}, error_));
  std::string token = SignIn("prom");
  EXPECT_EQ(app_->Handle(WithToken(Get("/api/dashboard"), token)).status, 200u);
  std::string story = app_->Handle(WithToken(Get("/api/messages/7"), token)).body;
  EXPECT_NE(story.find("\"can_retry\":false,\"can_cancel\":false"), std::string::npos) << story;
  for (const char* action : {"retry", "cancel"}) {
    HttpRequest post = WithToken(Get(std::string("/api/messages/7/") + action), token);
    post.method = "POST";
    post.form = {{"reason", "客戶要求"}};
    HttpReply refused = app_->Handle(post);
    EXPECT_EQ(refused.status, 403u) << action;
    EXPECT_NE(refused.body.find("檢視者"), std::string::npos) << refused.body;
  }
  EXPECT_TRUE(actions_.empty());
  HttpRequest basic = Get("/api/messages/7/retry");
  basic.method = "POST";
  basic.authorization = Basic("prom", kPassword);
  basic.csrf_header = "1";
  EXPECT_EQ(app_->Handle(basic).status, 403u) << "under HTTP Basic alike";
  HttpRequest scrape = Get("/metrics");
  scrape.authorization = Basic("prom", kPassword);
  EXPECT_EQ(app_->Handle(scrape).status, 200u);
  HttpRequest out = WithToken(Get("/api/logout"), token);
  out.method = "POST";
  EXPECT_EQ(app_->Handle(out).status, 200u) << "a viewer signs out";

  token = SignIn("boss");
  HttpRequest retry = WithToken(Get("/api/messages/7/retry"), token);
  retry.method = "POST";
  EXPECT_EQ(app_->Handle(retry).status, 200u) << "an operator acts";
}

// The current password asked, the new one twice within 8 to 128 bytes;
// then only the new one signs in, and the operator keeps its role.
TEST_F(ConsoleAppTest, AnOperatorChangesItsOwnPassword) {
  std::string token = SignIn();
  auto change = [&](std::map<std::string, std::string> form) {
    HttpRequest r = WithToken(Get("/api/password"), token);
    r.method = "POST";
    r.form = std::move(form);
    return app_->Handle(r);
  };
  const std::string fresh = "新的密碼-2027";
  const struct {
    std::map<std::string, std::string> form;
    const char* field;
  } bad[] = {
      {{{"password", fresh}, {"again", fresh}}, "目前的密碼"},
      {{{"current", "wrong-password"}, {"password", fresh}, {"again", fresh}}, "目前的密碼"},
      {{{"current", kPassword}, {"password", "short"}, {"again", "short"}}, "新密碼"},
      {{{"current", kPassword},
        {"password", std::string(129, 'x')},
        {"again", std::string(129, 'x')}},
       "新密碼"},
      {{{"current", kPassword}, {"password", fresh}, {"again", fresh + "x"}}, "再輸入一次新密碼"},
  };
  for (const auto& c : bad) {
    HttpReply r = change(c.form);
    EXPECT_EQ(r.status, 400u) << c.field;
    EXPECT_TRUE(r.body.starts_with(std::string("{\"error\":\"") + c.field)) << r.body;
  }
  EXPECT_EQ(change({{"current", kPassword}, {"password", fresh}, {"again", fresh}}).status, 200u);
  EXPECT_EQ(app_->Handle(WithToken(Get("/api/dashboard"), token)).status, 200u)
      << "the session goes on";
  HttpRequest old_one = SignInRequest(kPassword);
  old_one.peer = "127.0.0.2";  // past the wrong current password's back-off
  EXPECT_EQ(app_->Handle(old_one).status, 401u);
  old_one.form["password"] = fresh;
  EXPECT_EQ(app_->Handle(old_one).status, 200u);
  EXPECT_EQ(gw::OperatorAccounts(gw::OperatorsFile(dir_.path())).RoleOf(kOperator),
            gw::OperatorRole::kOperator);
}

// Sign-ins, failed ones and sign-outs go to the audit list with the address.
TEST_F(ConsoleAppTest, SignInsAndSignOutsAreAudited) {
  HttpRequest wrong = SignInRequest("wrong-one", "bo\nss");
  app_->Handle(wrong);
  std::string token = SignIn();
  HttpRequest out = WithToken(Get("/api/logout"), token);
  out.method = "POST";
  app_->Handle(out);
  ASSERT_EQ(FakeData::recorded.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"bo?ss", "sign-in-failed"}, {kOperator, "sign-in"}, {kOperator, "sign-out"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(FakeData::recorded[i].operator_name, expected[i].first);
    EXPECT_EQ(FakeData::recorded[i].action, expected[i].second);
    EXPECT_EQ(FakeData::recorded[i].detail, "來自 127.0.0.1");
    EXPECT_EQ(FakeData::recorded[i].reference, 0);
  }
}

std::string WebFileOnDisk(const std::string& name) {
  std::ifstream in(std::string(SORVANE_CONSOLE_WEB_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build puts console/web/ into the program: what is served must be the
// files' bytes, so that an edited file and the embedded copy never differ.
TEST_F(ConsoleAppTest, StaticFilesAreTheBytesOfConsoleWeb) {
  const struct {
    const char* path;
    const char* file;
    const char* type;
  } cases[] = {
      {"/static/console.js", "console.js", "text/javascript; charset=utf-8"},
      {"/static/console.css", "console.css", "text/css; charset=utf-8"},
      {"/static/icon.svg", "icon.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    HttpReply r = app_->Handle(Get(c.path));
    EXPECT_EQ(r.status, 200u) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(HeaderOf(r, "Cache-Control"), "private, max-age=3600") << c.path;
    EXPECT_TRUE(r.body == WebFileOnDisk(c.file)) << c.path << " differs from console/web/" << c.file;
  }
}

// Each page is its template with the common head and its body file put in
// whole, and no placeholder left.
TEST_F(ConsoleAppTest, PagesAreTheirTemplatesFilledIn) {
  const std::string head = WebFileOnDisk("head.html");
  const struct {
    const char* path;
    const char* body_file;  // put in the shell; null: a page of its own
    const char* page;
  } cases[] = {
      {"/login", nullptr, "login"},          {"/", "dashboard.html", "dashboard"},
      {"/dashboard", "dashboard.html", "dashboard"}, {"/messages", "messages.html", "messages"},
      {"/messages/7", "message.html", "message"},    {"/audit", "audit.html", "audit"},
      {"/password", "password.html", "password"},
  };
  for (const auto& c : cases) {
    HttpReply r = app_->Handle(Get(c.path));
    EXPECT_EQ(r.status, 200u) << c.path;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << c.path;
    EXPECT_TRUE(r.body.starts_with(head)) << c.path;
    EXPECT_EQ(r.body.find("{{"), std::string::npos) << c.path;
    EXPECT_NE(r.body.find(std::string("data-page=\"") + c.page + "\""), std::string::npos) << c.path;
    if (c.body_file) {
      EXPECT_NE(r.body.find(WebFileOnDisk(c.body_file)), std::string::npos) << c.path;
      // The header marks the page's own entry; a message's page is none of them.
      bool listed = std::string(c.page) != "message";
      EXPECT_EQ(r.body.find(std::string("href=\"/") + c.page + "\" class=\"on\"") != std::string::npos,
                listed)
          << c.path;
      EXPECT_EQ(r.body.find("class=\"on\"") != std::string::npos, listed) << c.path;
    }
  }
  HttpReply error = app_->Handle(Get("/messages/x"));
  EXPECT_EQ(error.status, 404u);
  EXPECT_TRUE(error.body.starts_with(head));
  EXPECT_NE(error.body.find("<p class=\"error\" id=\"error\">查無此簡訊"), std::string::npos);
}

TEST(ConsoleRoutes, APatternsBracesAreOneWholeSegment) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
    const char* segment;
  } cases[] = {
      {"/dashboard", "/dashboard", true, ""},
      {"/dashboard", "/dashboard/", false, ""},
      {"/api/messages/{}", "/api/messages/42", true, "42"},
      {"/api/messages/{}", "/api/messages/", false, ""},
      {"/api/messages/{}", "/api/messages/42/retry", false, ""},
      {"/api/messages/{}", "/api/messages.csv", false, ""},
      {"/api/messages/{}/retry", "/api/messages/42/retry", true, "42"},
      {"/api/messages/{}/retry", "/api/messages//retry", false, ""},
      {"/api/messages/{}/retry", "/api/messages/4/2/retry", false, ""},
      {"/api/messages/{}/retry", "/api/messages/retry", false, ""},
  };
  for (const auto& c : cases) {
    std::string segment;
    EXPECT_EQ(PathMatches(c.pattern, c.path, segment), c.matches) << c.pattern << " " << c.path;
    if (c.matches) {
      EXPECT_EQ(segment, c.segment) << c.path;
    }
  }
}

// The table answers a path it lacks with 404, and a path it has under other
// methods with 405 and their names; the caller's rights come after.
TEST_F(ConsoleAppTest, UnknownPathsAre404AndWrongMethods405WithAllow) {
  std::string token = SignIn();
  const struct {
    const char* method;
    const char* path;
    unsigned status;
    const char* allow;  // "": no Allow header
    const char* type;
  } cases[] = {
      {"GET", "/nowhere", 404, "", "text/html"},
      {"GET", "/static/nothing.js", 404, "", "text/html"},
      {"GET", "/api/nothing", 404, "", "application/json"},
      {"GET", "/api/messages/7/", 404, "", "application/json"},
      {"GET", "/api/messages/7/forget", 404, "", "application/json"},
      {"GET", "/messages/7/x", 404, "", "text/html"},
      {"POST", "/dashboard", 405, "GET", "text/html"},
      {"POST", "/static/console.js", 405, "GET", "text/html"},
      {"GET", "/api/login", 405, "POST", "application/json"},
      {"GET", "/api/messages/7/retry", 405, "POST", "application/json"},
      {"DELETE", "/api/messages/7", 405, "GET", "application/json"},
      {"PUT", "/api/password", 405, "POST", "application/json"},
      {"POST", "/api/dashboard", 405, "GET", "application/json"},
  };
  for (const auto& c : cases) {
    HttpRequest r = WithToken(Get(c.path), token);
    r.method = c.method;
    r.csrf_header = "1";
    HttpReply reply = app_->Handle(r);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(HeaderOf(reply, "Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_TRUE(reply.content_type.starts_with(c.type)) << c.method << " " << c.path;
  }
  EXPECT_TRUE(actions_.empty());
}

// The API's answers are the Json writer's, their keys English; the Chinese
// words are values only.
TEST_F(ConsoleAppTest, JsonAnswersHaveEnglishKeys) {
  HttpReply signed_in = app_->Handle(SignInRequest());
  ASSERT_EQ(signed_in.status, 200u);
  EXPECT_TRUE(signed_in.body.starts_with("{\"token\":\"")) << signed_in.body;
  EXPECT_TRUE(signed_in.body.ends_with("\",\"operator\":\"boss\"}")) << signed_in.body;
  std::string token = SignIn();
  EXPECT_EQ(app_->Handle(WithToken(Get("/api/session"), token)).body, "{\"operator\":\"boss\"}");
  std::string dashboard = app_->Handle(WithToken(Get("/api/dashboard"), token)).body;
  for (const char* counts : {"\"today\":{\"in_transit\":", "\"all\":{\"in_transit\":"}) {
    EXPECT_NE(dashboard.find(counts), std::string::npos) << dashboard;
  }
  // A key is a quoted text followed by ':'; none begins with a byte past ASCII.
  for (std::size_t at = 0; (at = dashboard.find("\":", at)) != std::string::npos; ++at) {
    auto open = dashboard.rfind('"', at - 1);
    ASSERT_NE(open, std::string::npos);
    for (char ch : dashboard.substr(open + 1, at - open - 1))
      EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << dashboard.substr(open, at - open + 1);
  }
  HttpRequest out = WithToken(Get("/api/logout"), token);
  out.method = "POST";
  EXPECT_EQ(app_->Handle(out).body, "{\"ok\":true}");
}
