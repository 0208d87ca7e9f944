// The decision step on its own: a session and a request frame in, what the
// loop is to do out, with the reply bytes as the client would read them; and
// the replies to the workers' results. No process, no sockets.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Clock.h"
#include "common/Request.h"
#include "RawClient.h"
#include "Session.h"
#include "store/Messages.h"

namespace {

using gw::Decision;
using Action = Decision::Action;
using srvtest::Cp950;

// A fixed time in milliseconds, handed to the functions under test, so that due times and stamps
// can be compared exactly whatever the real clock says.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDeliverAfter = 2000;
// Takes the ordinary path: ten digits, none of the test numbers, and not ending in 0000, which
// would make it undeliverable.
const std::string kNumber = "0912345678";

// Builds a reply as it goes over the wire: one status byte, the text in CP950, and a closing zero
// byte. The zero is added as a counted string, since appending "" would add nothing. Status 255
// becomes the single byte 0xFF.
std::string ReplyBytes(int status, const std::string& utf8) {
  return std::string(1, static_cast<char>(status)) + Cp950(utf8) + std::string(1, '\0');
}

// A frame of the wrong size fails the test but is still parsed: the loop stops at the shorter of
// the two, and bytes not filled stay zero. EXPECT is used because ASSERT cannot return from a
// function that gives back a value.
gw::Request Parse(const std::string& frame) {
  gw::RequestBytes bytes{};
  EXPECT_EQ(frame.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size() && i < frame.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(frame[i]);
  }
  return gw::ParseRequest(bytes);
}

enum class Who { kNobody, kAlice, kAliceStale };  // stale: her password changed since

struct Case {
  const char* name;
  Who who;
  std::string frame;
  Action action;
  std::string reply;  // kReply, kReplyAndClose: the exact bytes
  // Compared with the decision's own flag for replies and with the job's flag for stores and
  // queries. For the other actions it is not looked at.
  bool slow = false;
  // Rows that leave this out expect the session to be logged out afterwards.
  bool logged_in_after = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  // One byte over the limit; the row with 160 bytes must still store.
  const std::string too_long(161, 'a');
  const std::string not_logged_in = ReplyBytes(9, "請先登入");
  const std::string bad_number = ReplyBytes(2, "電話號碼格式錯誤");
  const std::string bad_message = ReplyBytes(3, "簡訊內容錯誤");
  const std::string not_found = ReplyBytes(3, "查無此簡訊");
  using srvtest::LoginFrame;
  using srvtest::QueryFrame;
  using srvtest::SubmitFrame;
  // Several rows fix the order of the checks. The silent number gets "not logged in" without a
  // session, so login comes before the test numbers; with a session even an empty message hangs,
  // so the test numbers come before the content. A login request drops the old session at once,
  // before the new password is checked. A malformed frame closes the connection but leaves the
  // session as it was. Numbers of nine and ten digits pass, eight and eleven do not. Twenty nines
  // do not fit in 64 bits and count as an unknown reference.
  return {
      {"login checks, logged out before", Who::kNobody, LoginFrame("alice", "pw"),
       Action::kCheckLogin, "", false, false},
      {"a new login ends the old session", Who::kAlice, LoginFrame("bob", "pw"),
       Action::kCheckLogin, "", false, false},
      {"submit before any login", Who::kNobody, SubmitFrame(kNumber, "hi"), Action::kReply,
       not_logged_in},
      {"login is checked before the test numbers", Who::kNobody,
       SubmitFrame("0900000222", "hi"), Action::kReply, not_logged_in},
      {"query before any login", Who::kNobody, QueryFrame(kNumber, "1"), Action::kReply,
       not_logged_in},
      {"a stale session is logged out", Who::kAliceStale, SubmitFrame(kNumber, "hi"),
       Action::kReply, not_logged_in, false, false},
      {"a stale session cannot query", Who::kAliceStale, QueryFrame(kNumber, "1"),
       Action::kReply, not_logged_in, false, false},
      {"submit stores", Who::kAlice, SubmitFrame(kNumber, Cp950("你好")), Action::kStore, "",
       false, true},
      {"submit of 160 bytes stores", Who::kAlice, SubmitFrame(kNumber, std::string(160, 'a')),
       Action::kStore, "", false, true},
      {"nine digits are a number", Who::kAlice, SubmitFrame("091234567", "hi"), Action::kStore,
       "", false, true},
      {"eight digits are not", Who::kAlice, SubmitFrame("09123456", "hi"), Action::kReply,
       bad_number, false, true},
      {"eleven digits are not", Who::kAlice, SubmitFrame("09123456789", "hi"), Action::kReply,
       bad_number, false, true},
      {"letters are not", Who::kAlice, SubmitFrame("09123a5678", "hi"), Action::kReply,
       bad_number, false, true},
      {"empty message", Who::kAlice, SubmitFrame(kNumber, ""), Action::kReply, bad_message,
       false, true},
      {"161 bytes", Who::kAlice, SubmitFrame(kNumber, too_long), Action::kReply, bad_message,
       false, true},
      {"not CP950", Who::kAlice, SubmitFrame(kNumber, "\xff\xfe"), Action::kReply, bad_message,
       false, true},
      {"slow number stores, answered late", Who::kAlice, SubmitFrame("0900000111", "hi"),
       Action::kStore, "", true, true},
      {"slow number's refusal waits too", Who::kAlice, SubmitFrame("0900000111", ""),
       Action::kReply, bad_message, true, true},
      {"silent number hangs a submit", Who::kAlice, SubmitFrame("0900000222", "hi"),
       Action::kHang, "", false, true},
      {"silent number hangs even a bad submit", Who::kAlice, SubmitFrame("0900000222", ""),
       Action::kHang, "", false, true},
      {"hang-up number closes a submit", Who::kAlice, SubmitFrame("0900000333", "hi"),
       Action::kHangUp, "", false, true},
      {"query looks up", Who::kAlice, QueryFrame(kNumber, "12"), Action::kQuery, "", false,
       true},
      {"reference 0", Who::kAlice, QueryFrame(kNumber, "0"), Action::kReply, not_found, false,
       true},
      {"reference with a leading 0", Who::kAlice, QueryFrame(kNumber, "012"), Action::kReply,
       not_found, false, true},
      {"reference not a number", Who::kAlice, QueryFrame(kNumber, "12a"), Action::kReply,
       not_found, false, true},
      {"reference empty", Who::kAlice, QueryFrame(kNumber, ""), Action::kReply, not_found, false,
       true},
      {"reference past 64 bits", Who::kAlice, QueryFrame(kNumber, "99999999999999999999"),
       Action::kReply, not_found, false, true},
      {"slow number's query waits", Who::kAlice, QueryFrame("0900000111", "5"), Action::kQuery,
       "", true, true},
      {"slow number's unknown reference waits", Who::kAlice, QueryFrame("0900000111", "x"),
       Action::kReply, not_found, true, true},
      {"silent number hangs a query", Who::kAlice, QueryFrame("0900000222", "5"), Action::kHang,
       "", false, true},
      {"hang-up number closes a query", Who::kAlice, QueryFrame("0900000333", "5"),
       Action::kHangUp, "", false, true},
      {"malformed: first byte", Who::kAlice, srvtest::Frame(2, "x", 1), Action::kReplyAndClose,
       ReplyBytes(255, "格式錯誤"), false, true},
      {"malformed: unknown kind", Who::kNobody, srvtest::Frame(9, ""), Action::kReplyAndClose,
       ReplyBytes(255, "格式錯誤"), false, false},
  };
}

class DecideTest : public testing::TestWithParam<Case> {};

TEST_P(DecideTest, DecidesAndAnswers) {
  const Case& c = GetParam();
  gw::Session session;
  if (c.who != Who::kNobody) {
    session.account = "alice";
    // The stale session differs from the good one in nothing but the hash, so only the validity
    // rule below can tell them apart.
    session.account_hash = c.who == Who::kAlice ? "hash-now" : "hash-before";
  }
  gw::Rules rules;
  rules.deliver_after_ms = kDeliverAfter;
  // Takes the place of the accounts lookup. Name and hash must both match, which is how a changed
  // password ends a session whose account still exists.
  rules.session_valid = [](const std::string& account, const std::string& hash) {
    return account == "alice" && hash == "hash-now";
  };
  gw::Request request = Parse(c.frame);
  Decision d = gw::Decide(session, request, rules, kNow);

  EXPECT_EQ(d.action, c.action);
  // Only the fields that belong to the action are compared: reply and slow for the replies, the
  // job for a store or a query.
  if (c.action == Action::kReply || c.action == Action::kReplyAndClose) {
    EXPECT_EQ(d.reply, c.reply);
    EXPECT_EQ(d.slow, c.slow);
  }
  if (c.action == Action::kStore || c.action == Action::kQuery) {
    EXPECT_EQ(d.job.slow, c.slow);
    // The account has to come from the session, since neither a submit nor a query frame is built
    // with one.
    EXPECT_EQ(d.job.message.account, "alice");
  }
  // Decide changes the session it is given, so this looks at the state it left behind.
  EXPECT_EQ(session.account.has_value(), c.logged_in_after);
}

INSTANTIATE_TEST_SUITE_P(Session, DecideTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "malformed: first byte" becomes "malformed__first_byte". Two case
                           // names must not become equal this way, or the test library rejects
                           // them. The cast is needed because isalnum is undefined for negative
                           // values.
                           std::string name;
                           for (char ch : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// The jobs carry what the store threads need, exactly as the frame had it.
TEST(Session, JobsCarryTheRequest) {
  // No validity rule is set in this test, and the session is still expected to count as logged in.
  gw::Session session{"alice", "h"};
  gw::Rules rules;
  rules.deliver_after_ms = kDeliverAfter;
  gw::Request submit = Parse(srvtest::SubmitFrame("0912340000", Cp950("你好"), 7, "xy"));
  Decision d = gw::Decide(session, submit, rules, kNow);
  ASSERT_EQ(d.action, Action::kStore);
  const gw::Message& m = d.job.message;
  EXPECT_EQ(m.number, "0912340000");
  EXPECT_EQ(m.text, Cp950("你好"));
  EXPECT_EQ(m.option, 7);
  EXPECT_EQ(m.extra, "xy");
  EXPECT_EQ(m.submitted_ms, kNow);
  // Due time is submit time plus the delay: 1'700'000'000'000 + 2000 = 1'700'000'002'000.
  EXPECT_EQ(m.due_ms, kNow + kDeliverAfter);
  EXPECT_TRUE(m.undeliverable);  // ends in 0000

  gw::Request query = Parse(srvtest::QueryFrame(kNumber, "9223372036854775807"));
  // The largest signed 64-bit value, which must still be read as a reference without loss.
  d = gw::Decide(session, query, rules, kNow);
  ASSERT_EQ(d.action, Action::kQuery);
  EXPECT_EQ(d.job.message.reference, 9223372036854775807);
  EXPECT_EQ(d.job.message.number, kNumber);

  // The login goes last because it ends alice's session, which the submit and the query above
  // need.
  gw::Request login = Parse(srvtest::LoginFrame("bob", "secret"));
  d = gw::Decide(session, login, rules, kNow);
  ASSERT_EQ(d.action, Action::kCheckLogin);
  // The name comes from the frame, not from the session, which was alice's until now.
  EXPECT_EQ(d.login.account, "bob");
  EXPECT_EQ(d.login.password.View(), "secret");
}

TEST(Session, LoginResultsAnswerAndOnlyAnAcceptedOneLogsIn) {
  struct Row {
    gw::LoginWorkers::Verdict verdict;
    std::string reply;
    bool logged_in;
  } rows[] = {
      {gw::LoginWorkers::Verdict::kAccepted, ReplyBytes(0, "登入成功"), true},
      {gw::LoginWorkers::Verdict::kRefused, ReplyBytes(1, "帳號或密碼錯誤"), false},
      {gw::LoginWorkers::Verdict::kFailed, ReplyBytes(4, "系統錯誤，請稍後再試"), false},
  };
  for (const Row& row : rows) {
    // A new session for each row, so that the accepted login cannot make the later rows look
    // logged in.
    gw::Session session;
    gw::LoginWorkers::Result result{1, "alice", "hash", row.verdict,
                                    gw::LoginWorkers::Outcome::kChecked};
    EXPECT_EQ(gw::LoginAnswered(session, result), row.reply);
    EXPECT_EQ(session.account.has_value(), row.logged_in);
    if (row.logged_in) {
      EXPECT_EQ(*session.account, "alice");
      // The hash is kept beside the name so that later requests can be checked against the
      // account's current one.
      EXPECT_EQ(session.account_hash, "hash");
    }
  }
}

TEST(Session, StoreResultsAnswer) {
  using Outcome = gw::StoreResult::Outcome;
  // One and the same reply serves a failed login check, a failed submit and a failed query.
  const std::string try_later = ReplyBytes(4, "系統錯誤，請稍後再試");
  EXPECT_EQ(gw::TryLaterReply(), try_later);
  gw::StoreResult stored;
  stored.outcome = Outcome::kStored;
  stored.message.reference = 42;
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end. The literal is split because "\042" would be read as one octal escape, a quotation mark.
  // The four bytes are 0, '4', '2', 0.
  EXPECT_EQ(gw::SubmitReply(stored), std::string("\0" "42\0", 4));
  gw::StoreResult failed;
  failed.outcome = Outcome::kFailed;
  EXPECT_EQ(gw::SubmitReply(failed), try_later);
  EXPECT_EQ(gw::QueryReply(failed, kNow), try_later);
  gw::StoreResult missing;
  missing.outcome = Outcome::kNotFound;
  EXPECT_EQ(gw::QueryReply(missing, kNow), ReplyBytes(3, "查無此簡訊"));

  struct Row {
    const char* name;
    std::int64_t now;
    bool undeliverable;
    std::optional<std::string> relay_reply;
    std::string reply;
  } rows[] = {
      {"before its time", kNow - 1, false, std::nullopt, ReplyBytes(1, "傳送中")},
      {"at its time", kNow, false, std::nullopt, ReplyBytes(0, "已送達 " + gw::Stamp(kNow))},
      {"undeliverable", kNow + 5, true, std::nullopt, ReplyBytes(2, "無法送達")},
      {"undeliverable before its time", kNow - 1, true, std::nullopt, ReplyBytes(1, "傳送中")},
      {"the relay's answer wins", kNow + 5, false, ReplyBytes(2, "無法送達"),
       ReplyBytes(2, "無法送達")},
  };
  // Each message is due at kNow, so the rows step around that moment: one millisecond earlier it
  // is in transit, at the exact time it is delivered. An undeliverable message also stays in
  // transit until it is due. In the last row the due time alone would give "delivered", so status
  // 2 can only come from the relay's stored reply.
  for (const Row& row : rows) {
    gw::StoreResult found;
    found.outcome = Outcome::kFound;
    found.message.due_ms = kNow;
    found.message.undeliverable = row.undeliverable;
    found.reply = row.relay_reply;
    EXPECT_EQ(gw::QueryReply(found, row.now), row.reply) << row.name;
  }
}

// The one state reply, as the relay mode's queries use it too.
TEST(Session, StateReplies) {
  // The time is passed for every state but shows only in the delivered reply.
  EXPECT_EQ(gw::StateReply(gw::State::kInTransit, kNow), ReplyBytes(1, "傳送中"));
  EXPECT_EQ(gw::StateReply(gw::State::kUndeliverable, kNow), ReplyBytes(2, "無法送達"));
  std::string delivered = gw::StateReply(gw::State::kDelivered, kNow);
  EXPECT_EQ(delivered, ReplyBytes(0, "已送達 " + gw::Stamp(kNow)));
  // Pins the width of the stamp, which the line above cannot do because it uses Stamp on both
  // sides: 1 status byte, 7 bytes of text with its space, 15 of stamp and 1 zero byte make 24.
  EXPECT_EQ(delivered.size(), 1 + Cp950("已送達 ").size() + std::string("YYYYMMDD.HHMMSS").size() + 1);
}

}  // namespace
