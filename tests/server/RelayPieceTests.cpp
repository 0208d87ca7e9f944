// The relay's pure pieces and its outbox table, without sockets: how a text
// goes to Kannel, the sendsms and report URLs, the verdict on an answer, the
// retry delays, the reading of reports and the rules for storing them.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/AddressSet.h"
#include "common/Clock.h"
#include "common/Cp950.h"
#include "GatewayProcess.h"
#include "StoreEngines.h"
#include "relay/Kannel.h"
#include "relay/RelaySettings.h"
#include "common/Protocol.h"
#include "relay/SmsText.h"
#include "relay/Trouble.h"
#include "store/RelayStore.h"
#include "store/References.h"
#include "store/Replies.h"
#include "store/StoreTestSeams.h"
#include "store/StoreEngine.h"
#include "store/StoreTestSeams.h"
#include "store/StoreWorker.h"

namespace {

using namespace gw;

// value() throws for a text CP950 cannot hold, so a mistyped test text cannot pass unnoticed as an
// empty one.
std::string Big5(const std::string& utf8) { return cp950::FromUtf8(utf8).value(); }
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One text as CP950 bytes with the coding and part count expected for it. The name becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct TextCase {
  const char* name;
  std::string cp950;
  int coding;
  int parts;
};

// The limits are 160 septets or 70 UCS-2 units for a single SMS, and 153 or 67 per part once it is
// split. An extension character such as "{" costs two septets: 80 make 160 and fit, 81 make 162
// and need two parts. One backtick turns the whole text to UCS-2, so 159 letters and a backtick
// are 160 units, over 2 x 67 = 134, hence three parts. 160 tildes are 320 septets, over 2 x 153 =
// 306, again three.
const TextCase kTexts[] = {
    {"Plain", "Hello", sms::kCoding7Bit, 1},
    {"GsmSymbols", "@$_!?", sms::kCoding7Bit, 1},
    {"Chinese", Big5("你好"), sms::kCodingUcs2, 1},
    {"BacktickIsNoGsm", "a`b", sms::kCodingUcs2, 1},
    {"Gsm160", Repeat("a", 160), sms::kCoding7Bit, 1},
    {"Extension80Is160Septets", Repeat("{", 80), sms::kCoding7Bit, 1},
    {"Extension81Is162Septets", Repeat("{", 81), sms::kCoding7Bit, 2},
    {"Ucs2Seventy", Repeat(Big5("中"), 70), sms::kCodingUcs2, 1},
    {"Ucs2SeventyOne", Repeat(Big5("中"), 71), sms::kCodingUcs2, 2},
    {"EightyChinese", Repeat(Big5("中"), 80), sms::kCodingUcs2, 2},
    {"WorstUcs2", Repeat("a", 159) + "`", sms::kCodingUcs2, 3},
    {"WorstGsm", Repeat("~", 160), sms::kCoding7Bit, 3},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in TextCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SmsTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(SmsTextCases, CodingAndParts) {
  sms::Outgoing out = sms::ForSms(GetParam().cp950);
  EXPECT_EQ(out.coding, GetParam().coding);
  EXPECT_EQ(out.parts, GetParam().parts);
  EXPECT_EQ(out.utf8, cp950::ToUtf8(GetParam().cp950));
}

INSTANTIATE_TEST_SUITE_P(Cases, SmsTextCases, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// No dialog message (at most 160 CP950 bytes) needs more parts than the
// max-messages the sample configurations set: every character of CP950,
// repeated to fill 160 bytes, on its own and beside one character outside GSM.
TEST(SmsText, NoMessageNeedsMoreThanMaxParts) {
  int worst = 0;
  // Byte pairs that are no CP950 character are skipped here, so the loops below can run over plain
  // ranges, gaps included.
  auto consider = [&](const std::string& ch) {
    if (!cp950::IsValid(ch)) return;
    std::string text = Repeat(ch, static_cast<int>(kMessageMaxBytes / ch.size()));
    worst = std::max(worst, sms::ForSms(text).parts);
    std::string mixed = text.substr(0, kMessageMaxBytes - 1) + "`";
    worst = std::max(worst, sms::ForSms(mixed).parts);
  };
  for (int b = 1; b < 0x80; ++b) consider(std::string(1, static_cast<char>(b)));
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      consider(std::string{static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  // Equality, not an upper bound: the test also fails when kMaxParts is larger than the worst text
  // needs.
  EXPECT_EQ(worst, sms::kMaxParts);
}

TEST(Kannel, NumbersWithAndWithoutCountryCode) {
  // The country code replaces the leading 0. With no code set, or no leading 0, the number goes
  // through unchanged.
  EXPECT_EQ(kannel::ToKannelNumber("0912345678", "886"), "+886912345678");
  EXPECT_EQ(kannel::ToKannelNumber("0912345678", ""), "0912345678");
  EXPECT_EQ(kannel::ToKannelNumber("912345678", "886"), "912345678");
}

TEST(Kannel, SendsmsUrlAsksForReportsAndHidesSecretsWhenLogged) {
  kannel::Account a{"http://127.0.0.1:13013/cgi-bin/sendsms", "office",
                    kannel::Password::FromPlain("p&ss word"), "Sorvane", ""};
  std::string token(32, 'a');
  kannel::Sms sms{42, "0912345678", "你好 & 再見", sms::kCodingUcs2, token};
  std::string url = kannel::SendsmsUrl(a, sms, "http://127.0.0.1:8001", true);
  for (const char* part : {"http://127.0.0.1:13013/cgi-bin/sendsms?username=office",
                           "&password=p%26ss%20word", "&from=Sorvane", "&to=0912345678",
                           "&text=%E4%BD%A0%E5%A5%BD%20%26%20%E5%86%8D%E8%A6%8B", "&charset=UTF-8",
                           "&coding=2", "&dlr-mask=31",
                           "&dlr-url=http%3A%2F%2F127.0.0.1%3A8001%2Fdlr%3Fref%3D42%26token%3Daaaa"}) {
    EXPECT_NE(url.find(part), std::string::npos) << part << " in " << url;
  }
  EXPECT_NE(url.find("%26type%3D%25d%26time%3D%25T"), std::string::npos) << url;
  std::string logged = kannel::SendsmsUrl(a, sms, "http://127.0.0.1:8001", false);
  EXPECT_EQ(logged.find("password"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(token), std::string::npos) << logged;
}

// The password is percent-encoded once, into guarded memory, by the
// gateway's own loop: every byte must come out as libcurl encodes it for
// the rest of the query.
TEST(Kannel, PasswordIsEncodedAsLibcurlEncodes) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  char* by_curl = curl_easy_escape(nullptr, every_byte.data(), static_cast<int>(every_byte.size()));
  ASSERT_NE(by_curl, nullptr);
  auto password = kannel::Password::FromPlain(every_byte);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->Encoded(), std::string(by_curl));
  curl_free(by_curl);
}

// The password file's first line is taken up to kMaxKannelPasswordBytes,
// whatever follows it; one byte more is refused.
TEST(Kannel, PasswordLineIsBounded) {
  ASSERT_GE(sodium_init(), 0);
  srvtest::TempDir dir;
  const std::filesystem::path file = dir.path() / "pw";
  struct Case {
    std::string content;
    bool taken;
  };
  const std::string longest(kMaxKannelPasswordBytes, 'p');
  const Case cases[] = {
      {longest + "\n", true},
      {longest, true},
      {longest + "\r\n" + std::string(1 << 16, 'x'), true},
      {longest + "p\n", false},
      {std::string(1 << 20, 'p'), false},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    std::filesystem::permissions(file, std::filesystem::perms(0600));
    std::string error;
    auto password = ReadPasswordFile(file, error);
    ASSERT_EQ(password != nullptr, c.taken) << c.content.size() << " bytes: " << error;
    if (password) {
      EXPECT_EQ(password->Encoded(), longest);
    } else {
      EXPECT_NE(error.find("longer than 256 bytes"), std::string::npos) << error;
    }
  }
}

// The delay doubles from 2000 ms; the sixth would be 64000 and is held at 60000. Attempt 1000
// checks that the doubling does not overflow for large counts.
TEST(Kannel, RetriesBackOffFromTwoToSixtySeconds) {
  std::vector<std::int64_t> got;
  for (int n = 1; n <= 8; ++n) got.push_back(kannel::RetryDelayMs(n));
  EXPECT_EQ(got, (std::vector<std::int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(kannel::RetryDelayMs(1000), 60000);
}

// What is left of the validity goes to Kannel, in whole minutes rounded up,
// never below one.
TEST(Kannel, RemainingValidity) {
  struct Case { std::int64_t now_ms; int minutes; };
  const Case cases[] = {
      {0, 1440}, {1, 1440}, {60000, 1439}, {60001, 1439}, {1439 * 60000, 1},
      {1440 * 60000 - 1, 1}, {1440 * 60000, 1}, {1441 * 60000, 1}, {-60000, 1440},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kannel::RemainingValidityMinutes(0, 1440, c.now_ms), c.minutes) << c.now_ms;
  }
  kannel::Account a{"http://127.0.0.1:13013/cgi-bin/sendsms", "office",
                    kannel::Password::FromPlain("pw"), "Sorvane", ""};
  kannel::Sms sms{42, "0912345678", "hi", sms::kCoding7Bit, std::string(32, 'a'), 17};
  EXPECT_NE(kannel::SendsmsUrl(a, sms, "http://127.0.0.1:8001", true).find("&validity=17&"),
            std::string::npos);
}

TEST(Kannel, Verdicts) {
  using V = kannel::Verdict;
  struct Case { bool transport; long status; const char* body; V verdict; };
  const Case cases[] = {
      {true, 202, "0: Accepted for delivery", V::kAccepted},
      {true, 202, "3: Queued for later delivery", V::kAccepted},
      {true, 503, "Temporal failure, try again later.", V::kRetry},
      {true, 500, "", V::kRetry},
      {false, 0, "", V::kRetry},
      {true, 403, "Authorization failed for sendsms", V::kRetry},  // the login, not the message
      {true, 403, "Forbidden", V::kRefused},
      {true, 400, "Sender missing and no global set, rejected", V::kRefused},
      {true, 202, "4: something else", V::kRefused},
      {true, 200, "", V::kRefused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kannel::Judge(c.transport, c.status, c.body), c.verdict) << c.status << " " << c.body;
  }
}

// The journal hears of a trouble on the way to Kannel when it starts,
// changes or ends (never sooner than 5 s after the line before), and while
// it lasts once a minute; a blip too short to be told is never told.
TEST(TroubleLog, TellsChangesAtOnceAndThenOnceAMinute) {
  using K = TroubleLog::Line::Kind;
  struct Step {
    std::int64_t at_ms;
    std::optional<Trouble> seen;  // what the attempts showed then, if anything
    std::optional<K> told;        // the line due then
    Trouble about = Trouble::kNone;
  };
  const std::int64_t t = 1'000'000;
  const Step steps[] = {
      {t, Trouble::kNoPassword, K::kStarted, Trouble::kNoPassword},
      {t + 1000, Trouble::kNoPassword, std::nullopt},
      {t + 59'999, std::nullopt, std::nullopt},
      {t + 60'000, std::nullopt, K::kStill, Trouble::kNoPassword},
      {t + 61'000, Trouble::kUnreachable, std::nullopt},        // a change, 1 s after a line
      {t + 65'000, std::nullopt, K::kStarted, Trouble::kUnreachable},
      {t + 66'000, Trouble::kUnreachable, std::nullopt},
      {t + 125'000, Trouble::kUnreachable, K::kStill, Trouble::kUnreachable},
      {t + 126'000, Trouble::kNone, std::nullopt},              // over, within the gap
      {t + 130'000, std::nullopt, K::kOver, Trouble::kUnreachable},
      {t + 500'000, std::nullopt, std::nullopt},                 // all well: silence
      {t + 600'000, Trouble::kLoginRefused, K::kStarted, Trouble::kLoginRefused},
      {t + 601'000, Trouble::kNone, std::nullopt},
      {t + 602'000, Trouble::kLoginRefused, std::nullopt},       // back as told: nothing new
      {t + 606'000, Trouble::kNone, K::kOver, Trouble::kLoginRefused},
      {t + 607'000, Trouble::kFailing, std::nullopt},            // a blip inside the gap...
      {t + 608'000, Trouble::kNone, std::nullopt},
      {t + 700'000, std::nullopt, std::nullopt},                 // ...is never told
  };
  TroubleLog log;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms - t);
    if (s.seen) log.Seen(*s.seen, "detail", s.at_ms);
    auto line = log.Due(s.at_ms);
    ASSERT_EQ(line.has_value(), s.told.has_value());
    if (!line) continue;
    EXPECT_EQ(line->kind, *s.told);
    EXPECT_EQ(line->trouble, s.about);
    EXPECT_EQ(line->detail, "detail");
  }
  // The episode's start is kept across a change of trouble.
  TroubleLog again;
  again.Seen(Trouble::kUnreachable, "x", t);
  ASSERT_TRUE(again.Due(t));
  again.Seen(Trouble::kFailing, "y", t + 10'000);
  auto changed = again.Due(t + 10'000);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->since_ms, t);
  EXPECT_EQ(again.NextDueMs(), t + 70'000);
}

TEST(Kannel, ReportsThatCanBeRead) {
  std::string token(32, 'f');
  const char* t = token.c_str();
  auto r = kannel::ParseReport("42", t, "1", "1766000000");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reference, 42);
  EXPECT_EQ(r->kind, 1);
  EXPECT_EQ(r->time_s, 1766000000);
  struct Bad { const char* ref; const char* token; const char* type; const char* time; };
  std::string upper(32, 'F'), short_token(31, 'f');
  // Each row spoils one field of the good report above: a missing value, a reference that is zero,
  // negative or has trailing letters, a token in upper case or one digit short, a negative time.
  // Type 3 is two report bits at once, 32 is outside the mask of 31, and "%d" is a placeholder
  // nobody filled in.
  const Bad bad[] = {
      {nullptr, t, "1", "1"}, {"42", nullptr, "1", "1"}, {"42", t, nullptr, "1"},
      {"42", t, "1", nullptr}, {"0", t, "1", "1"},        {"-1", t, "1", "1"},
      {"4x", t, "1", "1"},     {"42", t, "3", "1"},       {"42", t, "32", "1"},
      {"42", t, "%d", "1"},    {"42", upper.c_str(), "1", "1"},
      {"42", short_token.c_str(), "1", "1"},               {"42", t, "1", "-5"},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(kannel::ParseReport(b.ref, b.token, b.type, b.time))
        << (b.ref ? b.ref : "-") << " " << (b.type ? b.type : "-") << " " << (b.time ? b.time : "-");
  }
}

// A report's time counts from a little before the message was accepted to a
// little after now; outside that, and where seconds would overflow as
// milliseconds, the time of receipt counts.
TEST(Kannel, ReportTimesWithinTheMessagesLife) {
  constexpr std::int64_t kAccepted = 1766000000000, kNow = kAccepted + 3600 * 1000;
  constexpr std::int64_t kSlackS = kannel::kReportSlackMs / 1000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case { std::int64_t time_s; std::int64_t stored_ms; };
  const Case cases[] = {
      {kAccepted / 1000 + 1, kAccepted + 1000},
      {kAccepted / 1000 - kSlackS, kAccepted - kannel::kReportSlackMs},
      {kAccepted / 1000 - kSlackS - 1, kNow},
      {kNow / 1000 + kSlackS, kNow + kannel::kReportSlackMs},
      {kNow / 1000 + kSlackS + 1, kNow},
      {0, kNow},
      {1, kNow},
      {kMax, kNow},
      {kMax / 1000, kNow},
      {kMax / 1000 + 1, kNow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kannel::ReportTimeMs(c.time_s, kAccepted, kNow), c.stored_ms) << c.time_s;
  }
}

// What phones send, from the bytes Kannel hands over to UTF-8.
TEST(IncomingText, DecodedAsKannelNamesIt) {
  using std::string_literals::operator""s;
  struct Case {
    const char* name;
    std::string bytes;
    int coding;
    const char* charset;
    std::optional<std::string> text;  // nothing: malformed
  };
  const Case cases[] = {
      // Kannel's own form of GSM 7-bit: UTF-8 (it decodes the septets).
      {"Utf8", "收到 ok €{}@", 0, "UTF-8", "收到 ok €{}@"},
      {"Utf8Broken", "\xE6\x94", 0, "utf-8", std::nullopt},
      // Septets one a byte: @ is 0x00, the extension table behind 0x1B.
      {"GsmBasic", "\x00\x01\x02\x11Hi"s, 0, "GSM", "@£$_Hi"},
      {"GsmEscapes", "\x1B\x65\x1B\x28\x1B\x29\x1B\x3C\x1B\x3E\x1B\x14\x1B\x2F", 0, "", "€{}[]^\\"},
      {"GsmUnknownEscapeShowsTheBasicCharacter", "\x1B\x41", 0, "GSM", "A"},
      {"GsmEscapeAtTheEnd", "ok\x1B", 0, "GSM", "ok"},
      {"GsmAboveSeptet", "\x80", 0, "GSM", std::nullopt},
      {"OtherCharset", "hi", 0, "KOI8-R", std::nullopt},
      // UCS-2: UTF-16BE, a surrogate pair joined, a lone one shown as U+FFFD.
      {"Ucs2Chinese", "\x65\x36\x52\x30\xFF\x0C\x8B\x1D\x8B\x1D", 2, "UTF-16BE", "收到，謝謝"},
      {"Ucs2SurrogatePair", "\x62\x11\xD8\x3D\xDE\x00\x00h"s, 2, "UTF-16BE", "我😀h"},
      {"Ucs2LoneSurrogate", "\xD8\x3D\x00h"s, 2, "UTF-16BE", "\xEF\xBF\xBDh"},
      {"Ucs2Odd", "\x65\x36\x52", 2, "UTF-16BE", std::nullopt},
      {"EightBit", "\x80\xE9z", 1, "8-BIT", "\xC2\x80\xC3\xA9z"},
      {"UnknownCoding", "hi", 3, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sms::DecodeIncoming(c.bytes, c.coding, c.charset), c.text) << c.name;
  }
}

TEST(Kannel, RepliesFromTheirFields) {
  kannel::ReplyFields f{"+886912345678", "0223456789", "1766000000", "2", "UTF-16BE",
                        std::string_view("\x00h", 2)};
  kannel::ReplyProblem problem;
  auto r = kannel::ParseReply(f, 1766000005000, problem);
  ASSERT_TRUE(r);
  EXPECT_EQ(problem, kannel::ReplyProblem::kNone);
  EXPECT_EQ(r->sender, "+886912345678");
  EXPECT_EQ(r->text, "h");
  EXPECT_EQ(r->sent_ms, 1766000000000);
  EXPECT_EQ(r->received_ms, 1766000005000);
  EXPECT_EQ(r->coding, ReplyCoding::kUcs2);
  // A sender with a blank, a time that is no number, too long a text.
  for (auto change : std::vector<std::function<void(kannel::ReplyFields&)>>{
           [](auto& g) { g.from = "09 12"; }, [](auto& g) { g.from = ""; },
           [](auto& g) { g.time = "soon"; }, [](auto& g) { g.coding = nullptr; }}) {
    kannel::ReplyFields g = f;
    change(g);
    EXPECT_FALSE(kannel::ParseReply(g, 1, problem));
    EXPECT_EQ(problem, kannel::ReplyProblem::kMalformed);
  }
  std::string big(kannel::kMaxReplyBytes + 2, 'a');
  f.text = big;
  EXPECT_FALSE(kannel::ParseReply(f, 1, problem));
  EXPECT_EQ(problem, kannel::ReplyProblem::kTooLarge);
  f.time = "";
  f.text = std::string_view("\x00h", 2);
  EXPECT_EQ(kannel::ParseReply(f, 1, problem)->sent_ms, 0) << "no time given";
}

TEST(ReplyStore, NumbersAsTheRelaySendsThem) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ReplyNumbers("+886912345678", "886"), (V{"+886912345678", "0912345678"}));
  EXPECT_EQ(ReplyNumbers("00886912345678", "886"),
            (V{"00886912345678", "0912345678", "+886912345678"}));
  EXPECT_EQ(ReplyNumbers("0912345678", "886"), (V{"0912345678", "+886912345678"}));
  EXPECT_EQ(ReplyNumbers("+886912345678", ""), (V{"+886912345678"}));
  EXPECT_EQ(ReplyNumbers("+81312345678", "886"), (V{"+81312345678"}));
}

// A store of replies on one engine: the SQLite store's file, or a database
// of its own in the test binary's PostgreSQL cluster.
class ReplyStoreOn : public ::testing::TestWithParam<srvtest::Engine> {
 protected:
  void SetUp() override {
    std::string error;
    if (GetParam() == srvtest::Engine::kSqlite) {
      engine_ = SqliteStoreEngine(file());
      return;
    }
    PgCluster& cluster = PgCluster::Shared();
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    db_ = cluster.FreshDatabase();
    ASSERT_FALSE(db_.empty());
    engine_ = PostgresStoreEngine(cluster.Uri(db_), error);
    ASSERT_TRUE(engine_) << error;
  }

  std::filesystem::path file() const { return dir_.path() / "messages.db"; }
  bool OnSqlite() const { return GetParam() == srvtest::Engine::kSqlite; }

  // The store as a gateway made it before replies: no replies table (and on
  // PostgreSQL the schema's version before them).
  bool MakeOlder() {
    if (OnSqlite()) {
      store_test::StoreFile older(file());
      return older.Drop({store_test::Table::kReplies}) && !older.Has(store_test::Table::kReplies);
    }
    return PgCluster::Shared()
        .Sql(db_, "DROP TABLE replies; UPDATE schema_version SET version = 1")
        .has_value();
  }

  // The store's writer and its replies (assert with ASSERT_NO_FATAL_FAILURE).
  void OpenWriter() {
    std::string error;
    replies_.reset();
    store_ = engine_->OpenWriter(Sync::kFull, error);
    ASSERT_TRUE(store_) << error;
    replies_ = store_->ReplyTable(error);
    ASSERT_TRUE(replies_) << error;
  }
  // Stores `r` in a transaction of its own, as the writer's thread does.
  bool AddReply(Reply& r, const std::vector<std::string>& numbers, std::int64_t since_ms) {
    if (!store_->Begin()) return false;
    if (!replies_->Add(r, numbers, since_ms)) {
      ADD_FAILURE() << replies_->LastError();
      store_->Rollback();
      return false;
    }
    return store_->Commit();
  }

  // `list --replies` of the store: one line a reply.
  std::vector<std::string> ListedReplies() const {
    std::vector<std::string> args = {"list", "--replies", "--data", dir_.path().string()};
    if (!OnSqlite()) {
      args.push_back("--store");
      args.push_back(PgCluster::Shared().Uri(db_));
    }
    srvtest::RunResult r = srvtest::RunGateway(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::stringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

  srvtest::TempDir dir_;
  std::string db_;  // PostgreSQL's database
  std::shared_ptr<const StoreEngine> engine_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<ReplyStore> replies_;
};

INSTANTIATE_TEST_SUITE_P(Engines, ReplyStoreOn,
                         ::testing::Values(srvtest::Engine::kSqlite, srvtest::Engine::kPostgres),
                         [](const auto& info) { return srvtest::EngineName(info.param); });

// Replies over a real store: linked to the newest message sent to their
// number within 30 days, read back newest first a page at a time.
TEST_P(ReplyStoreOn, LinksAndPages) {
  ASSERT_NO_FATAL_FAILURE(OpenWriter());
  constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
  constexpr std::int64_t kNow = 1766000000000;
  std::int64_t reference = 0;
  auto send = [&](const std::string& number, std::int64_t at) {
    Message m;
    m.reference = ++reference;
    m.account = "alice";
    m.number = number;
    m.text = "hi";
    m.submitted_ms = at;
    EXPECT_TRUE(store_->Begin() && store_->Insert(m) && store_->Commit());
    return m.reference;
  };
  send("0912345678", kNow - 3 * kDay);
  const std::int64_t newest = send("0912345678", kNow - 2 * kDay);
  send("0911111111", kNow - 1 * kDay);
  send("0922222222", kNow - 31 * kDay);
  auto add = [&](const std::string& sender, const std::string& text, std::int64_t at) {
    Reply r;
    r.sender = sender;
    r.receiver = "0223456789";
    r.received_ms = at;
    r.text = text;
    EXPECT_TRUE(AddReply(r, ReplyNumbers(sender, "886"), at - kReplyLinkWindowMs));
    return r;
  };
  EXPECT_EQ(add("+886912345678", "收到", kNow).reference, newest) << "the newest sent to it";
  EXPECT_EQ(add("0922222222", "older", kNow + 1).reference, 0) << "sent more than 30 days ago";
  EXPECT_EQ(add("0933333333", "unknown", kNow + 2).reference, 0);
  EXPECT_EQ(add("0912345678", "again 100%", kNow + 3).reference, newest);

  std::string error;
  auto reader = engine_->OpenReplies(true, 0, error);
  ASSERT_TRUE(reader) << error;
  auto texts = [](const std::vector<Reply>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.text);
    return out;
  };
  using V = std::vector<std::string>;
  ReplyFilter f;
  f.limit = 3;
  std::vector<Reply> page;
  bool more = false;
  ASSERT_TRUE(reader->Find(f, page, more)) << reader->LastError();
  EXPECT_EQ(texts(page), (V{"again 100%", "unknown", "older"}));
  EXPECT_TRUE(more);
  f.after_ms = page.back().received_ms;
  f.after_id = page.back().id;
  ASSERT_TRUE(reader->Find(f, page, more));
  EXPECT_EQ(texts(page), (V{"收到"}));
  EXPECT_FALSE(more);
  ReplyFilter by_number;
  by_number.number = "912345";
  ASSERT_TRUE(reader->Find(by_number, page, more));
  EXPECT_EQ(texts(page), (V{"again 100%", "收到"}));
  // A text is found as written, whatever the case of its letters; LIKE's
  // signs in it are no wildcards.
  const std::pair<const char*, V> kSearches[] = {
      {"%", {"again 100%"}}, {"AGAIN", {"again 100%"}}, {"_", {}}, {"\\", {}}, {"收", {"收到"}},
  };
  for (const auto& [part, found] : kSearches) {
    ReplyFilter by_text;
    by_text.text = part;
    ASSERT_TRUE(reader->Find(by_text, page, more));
    EXPECT_EQ(texts(page), found) << part;
  }
  ReplyFilter by_time;
  by_time.from_ms = kNow + 1;
  by_time.until_ms = kNow + 3;
  ASSERT_TRUE(reader->Find(by_time, page, more));
  EXPECT_EQ(texts(page), (V{"unknown", "older"}));
  ASSERT_TRUE(reader->Answering(newest, page));
  EXPECT_EQ(texts(page), (V{"收到", "again 100%"}));
  ASSERT_TRUE(reader->From({"0912345678", "+886912345678"}, 10, page));
  EXPECT_EQ(texts(page), (V{"收到", "again 100%"}));
  EXPECT_EQ(reader->CountSince(kNow + 1), 3);

  const auto lines = ListedReplies();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("from=0912345678 to=0223456789 sent=- coding=gsm answers=" +
                          std::to_string(newest) + " | again 100%"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[3].find("from=+886912345678"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("| 收到"), std::string::npos) << lines[3];
}

// An 8-bit reply may carry a zero byte: it is stored, not refused (a
// PostgreSQL text holds U+FFFD in its place).
TEST_P(ReplyStoreOn, ZeroBytesAreStored) {
  ASSERT_NO_FATAL_FAILURE(OpenWriter());
  Reply r;
  r.sender = "0912345678";
  r.received_ms = 1766000000000;
  r.coding = ReplyCoding::kEightBit;
  r.text = std::string("a\0b", 3);
  ASSERT_TRUE(AddReply(r, {}, 0));
  std::string error;
  auto reader = engine_->OpenReplies(true, 0, error);
  ASSERT_TRUE(reader) << error;
  std::vector<Reply> found;
  ASSERT_TRUE(reader->From({r.sender}, 1, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, OnSqlite() ? r.text : "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(found[0].coding, ReplyCoding::kEightBit);
}

// A store made before replies: its readers find none, and the writer's next
// opening makes the table, the messages kept.
TEST_P(ReplyStoreOn, AnOlderStoreGetsTheTable) {
  ASSERT_NO_FATAL_FAILURE(OpenWriter());
  Message m;
  m.reference = 1;
  m.number = "0912345678";
  m.submitted_ms = 1766000000000;
  ASSERT_TRUE(store_->Begin() && store_->Insert(m) && store_->Commit());
  replies_.reset();
  store_.reset();
  ASSERT_TRUE(MakeOlder());
  std::string error;
  auto reader = engine_->OpenReplies(true, 0, error);
  ASSERT_TRUE(reader) << error;
  std::vector<Reply> none;
  bool more = true;
  EXPECT_TRUE(reader->Find(ReplyFilter{}, none, more));
  EXPECT_TRUE(none.empty() && !more);
  EXPECT_EQ(reader->CountSince(0), 0);
  EXPECT_TRUE(reader->Answering(1, none) && none.empty());
  EXPECT_TRUE(reader->From({"0912345678"}, 10, none) && none.empty());
  EXPECT_TRUE(ListedReplies().empty());
  ASSERT_NO_FATAL_FAILURE(OpenWriter());
  Reply r;
  r.sender = "0912345678";
  r.received_ms = 1766000001000;
  r.text = "好";
  ASSERT_TRUE(AddReply(r, {r.sender}, r.received_ms - kReplyLinkWindowMs));
  EXPECT_EQ(r.reference, 1);
  EXPECT_EQ(reader->CountSince(0), 1);
  if (!OnSqlite()) {
    EXPECT_EQ(PgCluster::Shared().Sql(db_, "SELECT version FROM schema_version"), "2");
  }
}

// A PostgreSQL database whose encoding cannot hold a Chinese text: its
// writer takes no replies and says why (at the start, rather than refusing
// each reply as it comes).
TEST(PgReplyStore, ADatabaseNotInUtf8TakesNoReplies) {
  PgCluster& cluster = PgCluster::Shared();
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  const std::string db = cluster.FreshDatabase() + "_latin1";
  ASSERT_TRUE(cluster.Sql("postgres", "CREATE DATABASE " + db +
                                          " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'"
                                          " TEMPLATE template0"));
  std::string error;
  auto engine = PostgresStoreEngine(cluster.Uri(db), error);
  ASSERT_TRUE(engine) << error;
  auto store = engine->OpenWriter(Sync::kFull, error);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(store->ReplyTable(error));
  EXPECT_NE(error.find("LATIN1"), std::string::npos) << error;
}

using srvtest::Engine;

// The outbox over a real store: an SQLite file, or a database of its own in
// the test binary's PostgreSQL cluster.
class RelayStoreFixture : public ::testing::Test {
 protected:
  void Open(Engine engine) {
    ASSERT_GE(sodium_init(), 0);
    std::string error;
    if (engine == Engine::kSqlite) {
      engine_ = SqliteStoreEngine(dir_.path() / "messages.db");
    } else {
      PgCluster& cluster = PgCluster::Shared();
      ASSERT_TRUE(cluster.ok()) << cluster.error();
      db_ = cluster.FreshDatabase();
      ASSERT_FALSE(db_.empty());
      engine_ = PostgresStoreEngine(cluster.Uri(db_), error);
      ASSERT_TRUE(engine_) << error;
    }
    store_ = engine_->OpenWriter(Sync::kFull, error);
    ASSERT_TRUE(store_) << error;
    loop_ = store_->RelayTable(error);
    relay_ = engine_->OpenRelay(error);
    ASSERT_TRUE(loop_ && relay_) << error;
  }

  // A message stored without a relay row.
  void Insert(std::int64_t reference) {
    Message m;
    m.account = "alice";
    m.number = "0912345678";
    m.text = "hi";
    m.submitted_ms = kAcceptedMs;
    m.reference = reference;
    EXPECT_TRUE(store_->Begin());
    EXPECT_TRUE(store_->Insert(m));
    EXPECT_TRUE(store_->Commit());
  }

  std::int64_t Accept(const std::string& text = "hi") {
    Message m;
    m.account = "alice";
    m.number = "0912345678";
    m.text = text;
    m.submitted_ms = kAcceptedMs;
    m.reference = ++last_reference_;
    EXPECT_TRUE(store_->Begin());
    EXPECT_TRUE(store_->Insert(m) && loop_->Enqueue(m.reference, 1000));
    EXPECT_TRUE(store_->Commit());
    return m.reference;
  }

  // Reads through relay_, so it shows what has been committed. A failed lookup is recorded and the
  // default row returned.
  RelayRow Row(std::int64_t reference) {
    RelayRow row;
    EXPECT_EQ(relay_->Lookup(reference, row), RelayStore::Found::kYes);
    return row;
  }

  kannel::Report ReportFor(std::int64_t reference, int kind) {
    return kannel::Report{reference, Row(reference).token_hex, kind, kReportS};
  }

  // The reports' time (Kannel's %T), the messages' acceptance a minute
  // before it and a report's receipt a little after.
  static constexpr std::int64_t kReportS = 1766000000;
  static constexpr std::int64_t kAcceptedMs = (kReportS - 60) * 1000;
  static constexpr std::int64_t kReceivedMs = (kReportS + 5) * 1000;

  srvtest::TempDir dir_;
  std::string db_;  // PostgreSQL's
  std::shared_ptr<const StoreEngine> engine_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RelayStore> loop_, relay_;
  std::int64_t last_reference_ = 0;
};

// The cases every engine passes alike.
class RelayStoreTest : public RelayStoreFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override { Open(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Engines, RelayStoreTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) { return std::string(EngineName(info.param)); });

TEST_P(RelayStoreTest, TokensAreRandomHex) {
  std::string a = Row(Accept()).token_hex, b = Row(Accept()).token_hex;
  EXPECT_EQ(a.size(), 2 * kannel::kTokenBytes);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST_P(RelayStoreTest, AnAttemptIsMarkedBeforeItIsSentAndItsResultKept) {
  std::int64_t ref = Accept("text");
  std::vector<DueMessage> due;
  ASSERT_TRUE(relay_->Turn({}, 1000, 10, due));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].text, "text");
  EXPECT_EQ(Row(ref).state, RelayState::kSending);
  EXPECT_EQ(Row(ref).attempts, 1);

  std::vector<DueMessage> none;
  ASSERT_TRUE(relay_->Turn({{ref, kannel::Verdict::kRetry, "503 busy", 5000}}, 1000, 10, none));
  EXPECT_TRUE(none.empty());  // not due before 5000
  EXPECT_EQ(Row(ref).state, RelayState::kQueued);
  EXPECT_EQ(relay_->NextDueMs(), 5000);
  ASSERT_TRUE(relay_->Turn({}, 5000, 10, due));
  ASSERT_EQ(due.size(), 2u);
  ASSERT_TRUE(relay_->Turn({{ref, kannel::Verdict::kAccepted, "202 0: Accepted", 0}}, 5000, 10, none));
  EXPECT_EQ(Row(ref).state, RelayState::kAccepted);
  EXPECT_EQ(Row(ref).attempts, 2);
  EXPECT_EQ(Row(ref).answer, "202 0: Accepted");
  EXPECT_FALSE(relay_->NextDueMs());
}

TEST_P(RelayStoreTest, UnfinishedAttemptsGoAgainUnlessAReportProvesKannelHasThem) {
  std::int64_t lost = Accept(), reported = Accept(), done = Accept();
  std::vector<DueMessage> due;
  ASSERT_TRUE(relay_->Turn({}, 1000, 10, due));
  ASSERT_TRUE(relay_->Turn({{done, kannel::Verdict::kAccepted, "202", 0}}, 1000, 0, due));
  EXPECT_EQ(relay_->ApplyReport(ReportFor(reported, kannel::report::kSmscAccepted), 0),
            ReportOutcome::kStored);
  EXPECT_EQ(relay_->RequeueUnfinished(), 1);
  EXPECT_EQ(Row(lost).state, RelayState::kQueued);
  EXPECT_EQ(Row(reported).state, RelayState::kAccepted);
  EXPECT_EQ(Row(done).state, RelayState::kAccepted);
}

TEST_P(RelayStoreTest, ReportsNeedTheTokenAndEndAtAFinalOne) {
  std::int64_t ref = Accept();
  kannel::Report forged = ReportFor(ref, kannel::report::kDelivered);
  forged.token_hex[0] = forged.token_hex[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(relay_->ApplyReport(forged, 0), ReportOutcome::kForbidden);
  EXPECT_EQ(relay_->ApplyReport(kannel::Report{ref + 1, forged.token_hex, 1, 1}, 0),
            ReportOutcome::kUnknown);
  EXPECT_EQ(Row(ref).report, 0);

  EXPECT_EQ(relay_->ApplyReport(ReportFor(ref, kannel::report::kSmscAccepted), 0),
            ReportOutcome::kStored);
  EXPECT_EQ(RelayQueryState(Row(ref)), State::kInTransit);
  EXPECT_EQ(relay_->ApplyReport(ReportFor(ref, kannel::report::kDelivered), kReceivedMs),
            ReportOutcome::kStored);
  EXPECT_EQ(RelayQueryState(Row(ref)), State::kDelivered);
  EXPECT_EQ(Row(ref).report_ms, 1766000000LL * 1000);
  for (int kind : {kannel::report::kUndeliverable, kannel::report::kSmscRejected,
                   kannel::report::kBuffered, kannel::report::kDelivered}) {
    EXPECT_EQ(relay_->ApplyReport(ReportFor(ref, kind), 0), ReportOutcome::kUnchanged) << kind;
  }
  EXPECT_EQ(Row(ref).report, kannel::report::kDelivered);
}

// A report is overdue for a message Kannel accepted that has had no final
// report (1, 2 or 16) by the time given: not for one only queued, refused,
// delivered or given up by the SMS centre; an intermediate report (8) does
// not end the wait. Counted alike on every connection.
TEST_P(RelayStoreTest, OverdueReportsAreTheAcceptedWithoutAFinalOne) {
  using kannel::Verdict;
  namespace report = kannel::report;
  const std::int64_t silent = Accept(), buffered = Accept(), delivered = Accept(),
                     undeliverable = Accept(), rejected = Accept(), refused = Accept();
  std::vector<DueMessage> due;
  ASSERT_TRUE(relay_->Turn({}, 1000, 10, due));
  const std::int64_t queued = Accept();  // never tried
  std::vector<AttemptResult> results;
  for (std::int64_t r : {silent, buffered, delivered, undeliverable, rejected}) {
    results.push_back({r, Verdict::kAccepted, "202 0: Accepted", 0});
  }
  results.push_back({refused, Verdict::kRefused, "400 no", 0});
  ASSERT_TRUE(relay_->Turn(results, 1000, 0, due));
  for (auto [r, kind] : {std::pair{buffered, report::kSmscAccepted}, {delivered, report::kDelivered},
                         {undeliverable, report::kUndeliverable}, {rejected, report::kSmscRejected}}) {
    ASSERT_EQ(relay_->ApplyReport(ReportFor(r, kind), kReceivedMs), ReportOutcome::kStored);
  }
  for (RelayStore* on : {relay_.get(), loop_.get()}) {
    auto now = on->Overdue(kAcceptedMs);
    ASSERT_TRUE(now) << on->LastError();
    EXPECT_EQ(now->count, 2);  // silent, buffered
    EXPECT_EQ(now->oldest_submitted_ms, kAcceptedMs);
    auto before = on->Overdue(kAcceptedMs - 1);  // submitted after the time given: not yet
    ASSERT_TRUE(before);
    EXPECT_EQ(before->count, 0);
    EXPECT_EQ(before->oldest_submitted_ms, 0);
  }
  EXPECT_TRUE(AwaitsReport(Row(silent)) && AwaitsReport(Row(buffered)));
  for (std::int64_t r : {delivered, undeliverable, rejected, refused, queued}) {
    EXPECT_FALSE(AwaitsReport(Row(r))) << r;
  }
}

// The store file cannot grow: a full disk, here this process's file-size
// limit set to the write-ahead log's present size (SIGXFSZ ignored, so the
// write fails instead of ending the process). Restored on destruction.
// The one writer: submits and other writes in one batch, each job undone
// alone when it fails, and each told what came of it.
struct QueueJob : WriteJob {
  QueueJob(RelayStore& table, std::int64_t reference, bool fails)
      : table(table), reference(reference), fails(fails) {}
  bool Write() override { return table.Enqueue(reference, 1000) && !fails; }
  void Done(bool stored) override { done.set_value(stored); }
  RelayStore& table;
  std::int64_t reference;
  bool fails;
  std::promise<bool> done;
};

TEST_P(RelayStoreTest, TheWriterUndoesAFailingWriteJobAlone) {
  for (std::int64_t reference : {1001, 1002, 1003}) Insert(reference);
  std::string error;
  auto references = engine_->OpenReferences(*store_, dir_.path() / "highest-reference",
                                            store_->HighestReference().value_or(0), error);
  ASSERT_TRUE(references) << error;
  std::vector<std::unique_ptr<QueueJob>> jobs;
  std::vector<std::future<bool>> done;
  for (auto [reference, fails] : {std::pair{1001, false}, {1002, true}, {1003, false}}) {
    jobs.push_back(std::make_unique<QueueJob>(*loop_, reference, fails));
    done.push_back(jobs.back()->done.get_future());
  }
  {
    StoreWorker writer(StoreSubmits(*store_, *references), 8, 8);
    ASSERT_TRUE(writer.ok());
    StoreJob submit;
    submit.message.account = "alice";
    submit.message.number = "0912345678";
    submit.message.text = "hi";
    submit.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ASSERT_TRUE(writer.Post(submit));
    for (auto& job : jobs) writer.PostWrite(std::move(job));
    for (auto& d : done) ASSERT_EQ(d.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_TRUE(done[0].get());
  EXPECT_FALSE(done[1].get());
  EXPECT_TRUE(done[2].get());
  RelayRow row;
  EXPECT_EQ(relay_->Lookup(1001, row), RelayStore::Found::kYes);
  EXPECT_EQ(relay_->Lookup(1002, row), RelayStore::Found::kNo);
  EXPECT_EQ(relay_->Lookup(1003, row), RelayStore::Found::kYes);
  int stored = 0;
  EXPECT_TRUE(store_->ForEach([&](const Message&) { ++stored; }));
  EXPECT_EQ(stored, 4) << "the submit was stored too";
}

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  bool set() const { return set_; }

 private:
  rlimit old_{};
  void (*old_signal_)(int);
  bool set_ = false;
};

// Each write of the relay table on a full disk: it fails, changes nothing,
// names the cause (not the rollback that followed it), and works again on
// its next try, once the log has been moved into the store file.
struct FullDiskWrite {
  const char* name;
  std::function<bool(RelayStore& relay, std::int64_t reference, const std::string& token)> write;
};

const FullDiskWrite kFullDiskWrites[] = {
    {"TurnRecordingAResult",
     [](RelayStore& relay, std::int64_t reference, const std::string&) {
       std::vector<DueMessage> due;
       return relay.Turn({{reference, kannel::Verdict::kAccepted, "202 0: Accepted", 0}}, 1000, 10,
                         due);
     }},
    {"Reports",
     [](RelayStore& relay, std::int64_t reference, const std::string& token) {
       auto outcomes = relay.ApplyReports(
           {kannel::Report{reference, token, kannel::report::kDelivered, 1766000000}}, 0);
       return outcomes.size() == 1 && outcomes[0] == ReportOutcome::kStored;
     }},
    {"RequeueAtStart",
     [](RelayStore& relay, std::int64_t, const std::string&) {
       return relay.RequeueUnfinished() == 1;
     }},
};

void PrintTo(const FullDiskWrite& c, std::ostream* os) { *os << c.name; }

class RelayStoreFullDisk : public RelayStoreFixture,
                           public ::testing::WithParamInterface<FullDiskWrite> {
 protected:
  void SetUp() override { Open(Engine::kSqlite); }
};

TEST_P(RelayStoreFullDisk, FailsWithItsCauseAndRecovers) {
  std::int64_t ref = Accept();
  std::vector<DueMessage> due;
  ASSERT_TRUE(relay_->Turn({}, 1000, 10, due));  // now kSending
  RelayRow before = Row(ref);
  auto wal = dir_.path() / "messages.db-wal";
  {
    FileSizeLimit limit(store_test::LogInUse(wal));
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(GetParam().write(*relay_, ref, before.token_hex));
    std::string error = relay_->LastError();
    EXPECT_EQ(error.find("no transaction is active"), std::string::npos) << error;
    EXPECT_TRUE(error.find("file-size limit") != std::string::npos ||
                error.find("disk is full") != std::string::npos)
        << error;
    RelayRow after = Row(ref);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.report, before.report);
    EXPECT_EQ(after.answer, before.answer);
    // The log was moved into the store file: the same limit now has room.
    EXPECT_TRUE(GetParam().write(*relay_, ref, before.token_hex)) << relay_->LastError();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayStoreFullDisk, ::testing::ValuesIn(kFullDiskWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// With a validity, a queued message past it expires when it comes due
// instead of being sent: final, shown undeliverable, deaf to reports. One
// whose attempt is under way waits for that attempt's end.
TEST_P(RelayStoreTest, MessagesPastTheirValidityExpireInsteadOfBeingSent) {
  constexpr std::int64_t kValidityMs = 60000;
  relay_->SetValidity(kValidityMs);
  std::int64_t sending = Accept(), queued = Accept();
  std::vector<DueMessage> due, none;
  std::vector<std::int64_t> expired;
  ASSERT_TRUE(relay_->Turn({}, kAcceptedMs, 1, due, &expired));  // the older one only
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].row.reference, sending);
  EXPECT_EQ(due[0].submitted_ms, kAcceptedMs);
  EXPECT_TRUE(expired.empty());

  const std::int64_t late = kAcceptedMs + kValidityMs;
  ASSERT_TRUE(relay_->Turn({}, late, 10, none, &expired));
  EXPECT_TRUE(none.empty()) << "a message past its validity was marked to be sent";
  EXPECT_EQ(expired, std::vector<std::int64_t>{queued});
  EXPECT_EQ(Row(queued).state, RelayState::kExpired);
  EXPECT_EQ(Row(sending).state, RelayState::kSending);
  EXPECT_EQ(RelayQueryState(Row(queued)), State::kUndeliverable);
  EXPECT_EQ(Row(queued).answer, "not accepted by Kannel within 1 minutes");
  EXPECT_EQ(relay_->ApplyReport(ReportFor(queued, kannel::report::kDelivered), late),
            ReportOutcome::kUnchanged);

  // The attempt under way ends with a retry: it expires in the same turn,
  // keeping Kannel's answer.
  expired.clear();
  ASSERT_TRUE(relay_->Turn({{sending, kannel::Verdict::kRetry, "503 busy", late}}, late, 10, none,
                           &expired));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(expired, std::vector<std::int64_t>{sending});
  EXPECT_EQ(Row(sending).answer, "not accepted by Kannel within 1 minutes; last answer: 503 busy");
  EXPECT_FALSE(relay_->NextDueMs());
}

TEST_P(RelayStoreTest, QueryStates) {
  RelayRow row;
  EXPECT_EQ(RelayQueryState(row), State::kInTransit);
  for (auto [report, state] : {std::pair{1, State::kDelivered}, {2, State::kUndeliverable},
                               {16, State::kUndeliverable}, {4, State::kInTransit},
                               {8, State::kInTransit}}) {
    row.report = report;
    EXPECT_EQ(RelayQueryState(row), state) << report;
  }
  row.report = 0;
  row.state = RelayState::kRefused;
  EXPECT_EQ(RelayQueryState(row), State::kUndeliverable);
}

// A report repeated (the same kind and time, Kannel calling again after a
// lost answer, perhaps at another gateway) is taken once.
TEST_P(RelayStoreTest, ARepeatedReportChangesNothing) {
  std::int64_t ref = Accept();
  kannel::Report buffered = ReportFor(ref, kannel::report::kSmscAccepted);
  EXPECT_EQ(relay_->ApplyReport(buffered, kReceivedMs), ReportOutcome::kStored);
  EXPECT_EQ(relay_->ApplyReport(buffered, kReceivedMs), ReportOutcome::kUnchanged);
  ++buffered.time_s;  // another report of the same kind
  EXPECT_EQ(relay_->ApplyReport(buffered, kReceivedMs), ReportOutcome::kStored);
  kannel::Report delivered = ReportFor(ref, kannel::report::kDelivered);
  EXPECT_EQ(relay_->ApplyReport(delivered, kReceivedMs), ReportOutcome::kStored);
  EXPECT_EQ(relay_->ApplyReport(delivered, kReceivedMs), ReportOutcome::kUnchanged);
  EXPECT_EQ(Row(ref).report, kannel::report::kDelivered);
}

// Two gateways on one PostgreSQL store: two relay tables on connections of
// their own, claiming under different names, with a lease of kLeaseMs.
class SharedRelayTable : public RelayStoreFixture {
 protected:
  void SetUp() override {
    Open(Engine::kPostgres);
    std::string error;
    other_ = engine_->OpenRelay(error);
    ASSERT_TRUE(other_) << error;
    relay_->SetClaims("first", kLeaseMs);
    other_->SetClaims("second", kLeaseMs);
  }

  std::optional<std::string> Sql(const std::string& sql) {
    return PgCluster::Shared().Sql(db_, sql);
  }
  std::string ClaimOf(std::int64_t reference) {
    return Sql("SELECT claimed_by FROM relay WHERE reference = " + std::to_string(reference))
        .value_or("?");
  }

  static constexpr std::int64_t kLeaseMs = 30000;
  static constexpr std::int64_t kNow = kAcceptedMs + 1000;
  std::unique_ptr<RelayStore> other_;
};

TEST_F(SharedRelayTable, TwoGatewaysNeverClaimTheSameRowWhileLeasesHold) {
  constexpr int kMessages = 60;
  for (int i = 0; i < kMessages; ++i) Accept();
  // Both turn at once, a few marks a turn, until nothing is left.
  std::vector<std::int64_t> claimed[2];
  auto turns = [&](RelayStore& table, std::vector<std::int64_t>& out) {
    for (int empty = 0; empty < 3;) {
      std::vector<DueMessage> due;
      ASSERT_TRUE(table.Turn({}, kNow, 4, due)) << table.LastError();
      empty = due.empty() ? empty + 1 : 0;
      for (const auto& d : due) out.push_back(d.row.reference);
    }
  };
  std::thread second([&] { turns(*other_, claimed[1]); });
  turns(*relay_, claimed[0]);
  second.join();
  std::set<std::int64_t> all;
  for (const auto& mine : claimed) {
    for (std::int64_t r : mine) EXPECT_TRUE(all.insert(r).second) << r << " claimed twice";
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kMessages));
  EXPECT_FALSE(claimed[0].empty());
  for (std::int64_t r : claimed[1]) EXPECT_EQ(ClaimOf(r), "second");
  // Until the lease ends nothing goes again, for either.
  std::vector<DueMessage> due;
  ASSERT_TRUE(other_->Turn({}, kNow + kLeaseMs - 1, 100, due));
  ASSERT_TRUE(relay_->Turn({}, kNow + kLeaseMs - 1, 100, due));
  EXPECT_TRUE(due.empty());
  EXPECT_EQ(Row(claimed[0][0]).attempts, 1);
}

// The first gateway stops turning (it died, or lost the store): once its
// lease ran out the second claims the row as a new attempt, and the first's
// result, coming late, changes nothing.
TEST_F(SharedRelayTable, ALapsedClaimGoesToTheOtherAsANewAttempt) {
  const std::int64_t ref = Accept(), reported = Accept();
  std::vector<DueMessage> due;
  ASSERT_TRUE(relay_->Turn({}, kNow, 10, due));
  ASSERT_EQ(due.size(), 2u);
  ASSERT_EQ(loop_->ApplyReport(ReportFor(reported, kannel::report::kSmscAccepted), kReceivedMs),
            ReportOutcome::kStored);
  EXPECT_EQ(other_->NextDueMs(), kNow + kLeaseMs) << "the other looks again when it ends";
  due.clear();
  ASSERT_TRUE(other_->Turn({}, kNow + kLeaseMs - 1, 10, due));
  EXPECT_TRUE(due.empty());

  ASSERT_TRUE(other_->Turn({}, kNow + kLeaseMs, 10, due));
  ASSERT_EQ(due.size(), 1u) << "the one with a report is Kannel's already";
  EXPECT_EQ(due[0].row.reference, ref);
  EXPECT_EQ(due[0].row.attempts, 2);
  EXPECT_EQ(Row(reported).state, RelayState::kAccepted);
  EXPECT_EQ(ClaimOf(ref), "second");

  std::vector<DueMessage> none;
  ASSERT_TRUE(relay_->Turn({{ref, kannel::Verdict::kRefused, "400 late", 0}}, kNow + kLeaseMs + 1,
                           10, none));
  EXPECT_TRUE(none.empty());
  RelayRow row = Row(ref);
  EXPECT_EQ(row.state, RelayState::kSending);
  EXPECT_EQ(row.answer, "");
  EXPECT_EQ(ClaimOf(ref), "second");
  EXPECT_EQ(Sql("SELECT count(*) FROM attempts"), "0") << "the late result left no history";

  ASSERT_TRUE(other_->Turn({{ref, kannel::Verdict::kAccepted, "202 0: Accepted", 0}},
                           kNow + kLeaseMs + 2, 10, none));
  EXPECT_EQ(Row(ref).state, RelayState::kAccepted);
  EXPECT_EQ(Row(ref).attempts, 2);
  EXPECT_EQ(Sql("SELECT count(*) FROM attempts"), "1");
  EXPECT_EQ(relay_->Waiting(), 0);
  // The running totals: two relayed, one attempt handed to Kannel, counted once.
  EXPECT_EQ(Sql("SELECT value FROM counters WHERE name = 'relay_messages'"), "2");
  EXPECT_EQ(Sql("SELECT value FROM counters WHERE name = 'attempts_0'"), "1");
  EXPECT_EQ(Sql("SELECT sum(relayed) || ' ' || sum(handed) FROM minutes"), "2 1");
}

// A gateway's turn renews the leases of the rows it holds: however long
// its requests take, the others leave them alone.
TEST_F(SharedRelayTable, TurnsRenewTheLeasesOfTheRowsHeld) {
  const std::int64_t ref = Accept();
  std::vector<DueMessage> due;
  ASSERT_TRUE(relay_->Turn({}, kNow, 10, due));
  ASSERT_EQ(due.size(), 1u);
  std::int64_t at = kNow;
  for (int i = 0; i < 6; ++i) {
    at += kLeaseMs / 3 + 1;
    ASSERT_TRUE(relay_->Turn({}, at, 0, due));
    ASSERT_TRUE(other_->Turn({}, at, 10, due));
  }
  EXPECT_EQ(due.size(), 1u) << "the other took a row whose lease was renewed";
  EXPECT_EQ(ClaimOf(ref), "first");
  EXPECT_EQ(Row(ref).attempts, 1);
}

// One report reaching both gateways at once is taken once: one of them
// stores it, the other finds it stored.
TEST_F(SharedRelayTable, OneReportThroughTwoGatewaysAtOnceCountsOnce) {
  constexpr int kMessages = 20;
  std::vector<kannel::Report> reports;
  for (int i = 0; i < kMessages; ++i) {
    reports.push_back(ReportFor(Accept(), kannel::report::kDelivered));
  }
  std::vector<ReportOutcome> outcomes[2];
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto take = [&](RelayStore& table, std::vector<ReportOutcome>& out) {
    start.wait();
    for (const auto& r : reports) out.push_back(table.ApplyReport(r, kReceivedMs));
  };
  std::thread second([&] { take(*other_, outcomes[1]); });
  std::thread first([&] { take(*relay_, outcomes[0]); });
  go.set_value();
  first.join();
  second.join();
  for (int i = 0; i < kMessages; ++i) {
    const auto a = outcomes[0][static_cast<std::size_t>(i)];
    const auto b = outcomes[1][static_cast<std::size_t>(i)];
    EXPECT_TRUE((a == ReportOutcome::kStored && b == ReportOutcome::kUnchanged) ||
                (a == ReportOutcome::kUnchanged && b == ReportOutcome::kStored))
        << i << ": " << static_cast<int>(a) << " " << static_cast<int>(b);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM reports"), std::to_string(kMessages));
  EXPECT_EQ(Sql("SELECT value FROM counters WHERE name = 'reports_1'"), std::to_string(kMessages));
  EXPECT_EQ(Sql("SELECT value FROM counters WHERE name = 'delivery_count'"),
            std::to_string(kMessages));
}

// At a gateway's start only claims whose lease ran out go again: another
// living gateway's are its own.
TEST_F(SharedRelayTable, RequeueAtStartLeavesALiveClaimAlone) {
  const std::int64_t live = Accept(), lapsed = Accept();
  std::vector<DueMessage> due;
  ASSERT_TRUE(relay_->Turn({}, NowMs(), 1, due));  // the older: live
  ASSERT_TRUE(other_->Turn({}, NowMs() - kLeaseMs - 1, 1, due));  // its lease ended
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].row.reference, live);
  EXPECT_EQ(loop_->RequeueUnfinished(), 1);
  EXPECT_EQ(Row(live).state, RelayState::kSending);
  EXPECT_EQ(ClaimOf(live), "first");
  EXPECT_EQ(Row(lapsed).state, RelayState::kQueued);
  EXPECT_EQ(ClaimOf(lapsed), "");
}

// Who replies-from lets in: a block's bits need not end on a byte, IPv6
// blocks match IPv6 peers, and an IPv4 peer seen as ::ffff:a.b.c.d matches
// its IPv4 entries.
struct PeerMatch {
  const char* set;
  const char* peer;
  bool in;
};

TEST(AddressSet, MatchesAddressesAndBlocks) {
  const PeerMatch kCases[] = {
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.0/29", "192.0.2.7", true},
      {"192.0.2.0/29", "192.0.2.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"2001:db8::/32", "2001:db8:1::5", true},
      {"2001:db8::/32", "2001:db9::5", false},
      {"127.0.0.0/8", "::ffff:127.0.0.2", true},
      {"::ffff:0:0/96", "127.0.0.2", false},  // families apart: only the mapped form
      {"192.0.2.7", "::ffff:192.0.2.8", false},
      {" 192.0.2.1 , 10.0.0.0/8", "10.9.8.7", true},
  };
  for (const auto& c : kCases) {
    gw::AddressSet set;
    ASSERT_TRUE(set.AddList(c.set)) << c.set;
    EXPECT_EQ(set.Contains(c.peer), c.in) << c.set << " ? " << c.peer;
  }
}

TEST(AddressSet, RefusesWhatIsNoAddressAndAddsNothing) {
  for (const char* bad : {"", "192.0.2.1,", "kannel.example", "192.0.2.0/33", "2001:db8::/129",
                          "192.0.2.0/", "192.0.2.0/x", "192.0.2.0/-1", "300.0.0.1", "10.0.0.1,x"}) {
    gw::AddressSet set;
    EXPECT_FALSE(set.AddList(bad)) << bad;
    EXPECT_TRUE(set.empty()) << bad;
  }
}

}  // namespace
