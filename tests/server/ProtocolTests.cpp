// The gateway's protocol, case by case, from a raw-socket client against the
// real binary. Each case is a list of steps on one fresh connection.
#include <functional>
#include <ostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "StoreEngines.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;

// Quiet periods that show a request got no answer.
constexpr auto kNoReplyWait = 300ms;

// Defined ahead of the step and case tables on purpose. Globals of one source file are initialized
// from top to bottom, and kCases copies this string while it is being built.
const std::string kNumber = "0912345678";

// What a step expects back.
struct Expect {
  // Picks the branch in RunSteps. Only kReply reads `status` and `text`; the helpers for the other
  // kinds fill them with 0 and "", which are never compared.
  enum Kind { kReply, kReference, kDelivered, kClosed, kNoReply } kind = kReply;
  int status = 0;
  std::string text;  // UTF-8, for kReply
};
Expect Is(int status, const std::string& text) { return {Expect::kReply, status, text}; }
Expect IsReference() { return {Expect::kReference, 0, ""}; }
Expect IsDelivered() { return {Expect::kDelivered, 0, ""}; }
// Differs from NoReply in what the peer must do: here the connection has to end, while NoReply
// needs it still open and silent when the wait runs out.
Expect Closed() { return {Expect::kClosed, 0, ""}; }
Expect NoReply() { return {Expect::kNoReply, 0, ""}; }

// A request may use the reference that the last accepted submit got.
using Builder = std::function<std::string(const std::string& last_reference)>;

struct Step {
  // Called when the step runs, not when the table is built, because a reference exists only after
  // the gateway has answered a submit.
  Builder request;
  Expect expect;
  bool in_pieces = false;
};

// Ignores the last reference and returns its own copy of the bytes. Zero bytes inside survive,
// since std::string carries its length. Raw("") sends nothing, for steps that only wait for the
// peer to act.
Builder Raw(std::string bytes) {
  return [bytes](const std::string&) { return bytes; };
}
Builder Login(std::string account, std::string password) {
  return Raw(LoginFrame(account, password));
}
// The message goes into the frame as given, with no conversion. Chinese text therefore has to pass
// through Cp950() first, and broken byte sequences can be sent on purpose.
Builder Submit(std::string number, std::string message) {
  return Raw(SubmitFrame(number, message));
}
// A query about the last accepted submit, for `number`.
Builder QueryLast(std::string number) {
  // Until a submit in the same case has been accepted, `ref` is the empty string.
  return [number](const std::string& ref) { return QueryFrame(number, ref); };
}
Builder Query(std::string number, std::string reference) {
  return Raw(QueryFrame(number, reference));
}

const Step kAliceLogin{Login("alice", "secret1"), Is(0, "登入成功")};
const Step kBobLogin{Login("bob", "pw2"), Is(0, "登入成功")};

enum class Gateway {
  kSlowDelivery,  // --deliver-after 3600: messages stay in transit; --slow-reply 1
  kQuickDelivery  // --deliver-after 0: delivered at once
};

// `name` becomes the last part of the GoogleTest name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct Case {
  const char* name;
  Gateway gateway;
  std::vector<Step> steps;
};

// Test names, not bytes, in the output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Steps of a case build on each other: a login holds for the steps after it, and QueryLast uses
// the latest accepted submit. Payloads with zero bytes are given an explicit size, as the literal
// would otherwise end at its first NUL. "alice\0secret1\0" is 5+1+7+1 = 14 bytes, so the declared
// lengths 13 and 15 are one short and one long. Likewise 160 and 161 bytes sit on either side of
// the message limit. After a 255 reply, a further step checks that the connection really ends.
const Case kCases[] = {
    // Login.
    {"LoginGood", Gateway::kSlowDelivery, {kAliceLogin}},
    {"LoginWrongPassword", Gateway::kSlowDelivery,
     {{Login("alice", "secret2"), Is(1, "帳號或密碼錯誤")}}},
    {"LoginUnknownAccount", Gateway::kSlowDelivery,
     {{Login("carol", "secret1"), Is(1, "帳號或密碼錯誤")}}},
    {"LoginEmptyFields", Gateway::kSlowDelivery, {{Login("", ""), Is(1, "帳號或密碼錯誤")}}},
    {"LoginPasswordOverEightBytes", Gateway::kSlowDelivery,
     {{Login("alice", "secret1x9"), Is(1, "帳號或密碼錯誤")}}},
    {"LoginChineseAccountInCp950", Gateway::kSlowDelivery,
     {{Login(Cp950("王小明"), Cp950("密碼")), Is(0, "登入成功")}}},
    {"LoginSentInPieces", Gateway::kSlowDelivery,
     {{Login("alice", "secret1"), Is(0, "登入成功"), true}}},

    // Requests before a successful login.
    {"SubmitBeforeLogin", Gateway::kSlowDelivery,
     {{Submit(kNumber, "hi"), Is(9, "請先登入")}}},
    {"QueryBeforeLogin", Gateway::kSlowDelivery,
     {{Query(kNumber, "1"), Is(9, "請先登入")}}},
    {"SubmitAfterFailedLogin", Gateway::kSlowDelivery,
     {{Login("alice", "nope"), Is(1, "帳號或密碼錯誤")}, {Submit(kNumber, "hi"), Is(9, "請先登入")}}},
    {"FailedSecondLoginLogsOut", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Login("alice", "nope"), Is(1, "帳號或密碼錯誤")},
      {Submit(kNumber, "hi"), Is(9, "請先登入")}}},

    // Submit: accepted, and each refusal.
    {"SubmitAcceptedIsInTransit", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Submit(kNumber, Cp950("你好，世界")), IsReference()},
      {QueryLast(kNumber), Is(1, "傳送中")}}},
    {"SubmitNineDigitsAnd160Bytes", Gateway::kSlowDelivery,
     {kAliceLogin, {Submit("091234567", Repeat('a', 160)), IsReference()}}},
    {"SubmitWithOptionAndExtraText", Gateway::kSlowDelivery,
     {kAliceLogin, {Raw(SubmitFrame(kNumber, "hi", 7, "extra")), IsReference()}}},
    {"SubmitBadNumbers", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Submit("09123456", "hi"), Is(2, "電話號碼格式錯誤")},
      {Submit("09123456789", "hi"), Is(2, "電話號碼格式錯誤")},
      {Submit("09123a5678", "hi"), Is(2, "電話號碼格式錯誤")},
      {Submit("+912345678", "hi"), Is(2, "電話號碼格式錯誤")},
      {Submit("", "hi"), Is(2, "電話號碼格式錯誤")},
      {Submit("123", ""), Is(2, "電話號碼格式錯誤")}}},
    {"SubmitBadMessages", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Submit(kNumber, ""), Is(3, "簡訊內容錯誤")},
      {Submit(kNumber, Repeat('a', 161)), Is(3, "簡訊內容錯誤")},
      {Submit(kNumber, "ok\xff"), Is(3, "簡訊內容錯誤")},
      {Submit(kNumber, "half \xa4"), Is(3, "簡訊內容錯誤")},
      {Submit(kNumber, "\xa4\x20"), Is(3, "簡訊內容錯誤")},
      {Submit(kNumber, "still fine"), IsReference()}}},
    {"SubmitUserDefinedCharacters", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Submit(kNumber, "\xfa\x40\xa6\x57\x81\x40"), IsReference()},
      {QueryLast(kNumber), Is(1, "傳送中")}}},

    // Query: each state and each way of not finding a message.
    {"QueryUnknownReferences", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Query(kNumber, "999999999"), Is(3, "查無此簡訊")},
      {Query(kNumber, "abc"), Is(3, "查無此簡訊")},
      {Query(kNumber, ""), Is(3, "查無此簡訊")},
      {Query(kNumber, "99999999999999999999999"), Is(3, "查無此簡訊")}}},
    {"QueryReferenceWithLeadingZero", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Submit(kNumber, "hi"), IsReference()},
      {[](const std::string& ref) { return QueryFrame(kNumber, "0" + ref); }, Is(3, "查無此簡訊")}}},
    {"QueryOtherNumber", Gateway::kSlowDelivery,
     {kAliceLogin, {Submit(kNumber, "hi"), IsReference()}, {QueryLast("0912345679"), Is(3, "查無此簡訊")}}},
    {"QueryOtherAccountsMessage", Gateway::kSlowDelivery,
     {kAliceLogin, {Submit(kNumber, "hi"), IsReference()}, kBobLogin, {QueryLast(kNumber), Is(3, "查無此簡訊")}}},
    {"QueryDelivered", Gateway::kQuickDelivery,
     {kAliceLogin, {Submit(kNumber, "hi"), IsReference()}, {QueryLast(kNumber), IsDelivered()}}},
    {"QueryUndeliverable", Gateway::kQuickDelivery,
     {kAliceLogin,
      {Submit("0912340000", "hi"), IsReference()},
      {QueryLast("0912340000"), Is(2, "無法送達")}}},

    // Test numbers.
    {"SlowNumberAnswersLater", Gateway::kSlowDelivery,
     {kAliceLogin, {Submit("0900000111", "hi"), IsReference()}, {QueryLast("0900000111"), Is(1, "傳送中")}}},
    {"SilentNumberNeverAnswers", Gateway::kSlowDelivery,
     {kAliceLogin, {Submit("0900000222", "hi"), NoReply()}}},
    {"HangUpNumberCloses", Gateway::kSlowDelivery,
     {kAliceLogin, {Submit("0900000333", "hi"), Closed()}}},
    {"TestNumbersNeedLoginFirst", Gateway::kSlowDelivery,
     {{Submit("0900000333", "hi"), Is(9, "請先登入")}}},

    // Malformed frames: 255 and the connection closed.
    {"MalformedFirstByte", Gateway::kSlowDelivery,
     {{Raw(Frame(0, std::string("alice\0secret1\0", 14), 1)), Is(255, "格式錯誤")},
      {Raw(LoginFrame("alice", "secret1")), Closed()}}},
    {"MalformedKind", Gateway::kSlowDelivery,
     {kAliceLogin, {Raw(Frame(3, std::string("x\0", 2))), Is(255, "格式錯誤")}, {Raw(""), Closed()}}},
    {"MalformedLoginLengthShort", Gateway::kSlowDelivery,
     {{Raw(Frame(0, std::string("alice\0secret1\0", 14), 0, 13)), Is(255, "格式錯誤")}, {Raw(""), Closed()}}},
    {"MalformedLoginLengthLong", Gateway::kSlowDelivery,
     {{Raw(Frame(0, std::string("alice\0secret1\0", 14), 0, 15)), Is(255, "格式錯誤")}, {Raw(""), Closed()}}},
    {"MalformedLoginThreeFields", Gateway::kSlowDelivery,
     {{Raw(Frame(0, std::string("alice\0secret1\0x\0", 16))), Is(255, "格式錯誤")}, {Raw(""), Closed()}}},
    {"MalformedEmptyPayload", Gateway::kSlowDelivery,
     {{Raw(Frame(2, "")), Is(255, "格式錯誤")}, {Raw(""), Closed()}}},
    {"MalformedLengthOverPayloadArea", Gateway::kSlowDelivery,
     {{Raw(Frame(0, std::string(255, 'a'), 0, 255)), Is(255, "格式錯誤")}, {Raw(""), Closed()}}},
    {"MalformedSubmitWithoutClosingNul", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Raw(Frame(1, kNumber + '\0' + "hi" + '\0' + 'd' + '\0' + '\0')), Is(255, "格式錯誤")},
      {Raw(""), Closed()}}},
    {"MalformedSubmitOptionNotEnded", Gateway::kSlowDelivery,
     {kAliceLogin,
      {Raw(Frame(1, kNumber + '\0' + "hi" + '\0' + "dd" + '\0' + '\0')), Is(255, "格式錯誤")},
      {Raw(""), Closed()}}},
    {"MalformedQueryOneField", Gateway::kSlowDelivery,
     {kAliceLogin, {Raw(Frame(2, kNumber + '\0')), Is(255, "格式錯誤")}, {Raw(""), Closed()}}},
};

// Two gateways for the whole suite, with the accounts alice, bob and 王小明,
// their stores on `engine`.
class ProtocolTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { StartGateways(Engine::kSqlite); }
  // The order matters: the directories and accounts must exist before the processes that use them
  // start. Whether a process came up is not checked here but at the start of each case.
  static void StartGateways(Engine engine) {
    data_ = std::make_unique<TempDir>();
    // The same option list goes to AddAccount and to the gateway, so that the accounts are written
    // to the store the gateway will read.
    const auto slow = WithStoreOn(engine, {"--deliver-after", "3600", "--slow-reply", "1"});
    const auto quick = WithStoreOn(engine, {"--deliver-after", "0"});
    // std::pair deduces its types by value, so "slow" and "quick" both become const char* despite
    // their different lengths. Without that the two pairs would differ in type and could not share
    // one braced list.
    for (const auto& [dir, options] : {std::pair{"slow", slow}, std::pair{"quick", quick}}) {
      std::filesystem::create_directory(data_->path() / dir);
      AddAccount(data_->path() / dir, "alice", "secret1", options);
      AddAccount(data_->path() / dir, "bob", "pw2", options);
      // Given in UTF-8 here, while LoginChineseAccountInCp950 sends the same name and password as
      // CP950 bytes.
      AddAccount(data_->path() / dir, "王小明", "密碼", options);
    }
    slow_ = std::make_unique<GatewayProcess>(data_->path() / "slow", slow);
    quick_ = std::make_unique<GatewayProcess>(data_->path() / "quick", quick);
  }
  // The gateways go before the directory they work in. Emptying the pointers also leaves nothing
  // running when the next suite fills them again.
  static void TearDownTestSuite() {
    slow_.reset();
    quick_.reset();
    data_.reset();
  }
  // Valid only between StartGateways and TearDownTestSuite, as the pointers are null outside that
  // span.
  static GatewayProcess& For(Gateway g) { return g == Gateway::kSlowDelivery ? *slow_ : *quick_; }
  // The case's steps on a fresh connection to its gateway.
  void RunSteps();

  // Static because GoogleTest makes a new fixture object for each test. PgProtocolTest inherits
  // these very objects rather than getting its own, which works because the suites run one after
  // the other.
  static std::unique_ptr<TempDir> data_;
  static std::unique_ptr<GatewayProcess> slow_, quick_;
};
std::unique_ptr<TempDir> ProtocolTest::data_;
std::unique_ptr<GatewayProcess> ProtocolTest::slow_, ProtocolTest::quick_;

// Accepts "17" but not "", "0", "017" or "1a". The test for empty is needed because
// find_first_not_of finds nothing wrong in an empty string.
bool IsDecimal(const std::string& s) {
  return !s.empty() && s[0] != '0' && s.find_first_not_of("0123456789") == std::string::npos;
}

TEST_P(ProtocolTest, Steps) { RunSteps(); }

// An ASSERT that fails returns from this function, so the remaining steps of the case are skipped;
// after a failed EXPECT they still run.
void ProtocolTest::RunSteps() {
  GatewayProcess& gateway = For(GetParam().gateway);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  ASSERT_TRUE(client.connected());
  // Changed only by kReference steps. In QueryOtherAccountsMessage it therefore outlives bob's
  // login and still names alice's message.
  std::string reference;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++index));
    std::string request = step.request(reference);
    // The result is not checked here, since a step that expects a close may be writing to a
    // connection the gateway has already ended. The other branches require it to be true.
    bool sent = step.in_pieces ? client.SendInPieces(request) : client.Send(request);
    Reply reply;
    switch (step.expect.kind) {
      case Expect::kClosed:
        ASSERT_EQ(client.Receive(reply), RawClient::Outcome::kClosed);
        break;
      case Expect::kNoReply:
        ASSERT_TRUE(sent);
        // A timeout is the pass here. A closed connection gives kClosed and fails, so silence and
        // hanging up are told apart.
        ASSERT_EQ(client.Receive(reply, kNoReplyWait), RawClient::Outcome::kTimeout);
        break;
      case Expect::kReply:
        ASSERT_TRUE(sent);
        ASSERT_EQ(client.Receive(reply), RawClient::Outcome::kReply);
        EXPECT_EQ(reply.status, step.expect.status);
        // Compared as CP950 bytes, the form in which the client hands over the reply.
        EXPECT_EQ(reply.text, Cp950(step.expect.text));
        break;
      case Expect::kReference:
        ASSERT_TRUE(sent);
        ASSERT_EQ(client.Receive(reply), RawClient::Outcome::kReply);
        EXPECT_EQ(reply.status, 0);
        EXPECT_TRUE(IsDecimal(reply.text)) << reply.text;
        // Kept for the builders of later steps; the next accepted submit replaces it.
        reference = reply.text;
        break;
      case Expect::kDelivered: {
        ASSERT_TRUE(sent);
        ASSERT_EQ(client.Receive(reply), RawClient::Outcome::kReply);
        EXPECT_EQ(reply.status, 0);
        // Converted first so that size() counts CP950 bytes: three characters of two bytes and a
        // space make 7, where UTF-8 would give 10.
        std::string prefix = Cp950("已送達 ");
        // Has to be an ASSERT: with a reply shorter than the prefix, the substr(prefix.size())
        // below would throw.
        ASSERT_EQ(reply.text.substr(0, prefix.size()), prefix);
        // Checks the shape only, eight digits, a dot and six digits, over the whole rest of the
        // text. Even 99999999.999999 would match.
        EXPECT_TRUE(std::regex_match(reply.text.substr(prefix.size()),
                                     std::regex("[0-9]{8}\\.[0-9]{6}")))
            << reply.text;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtocolTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same cases on gateways whose store is a PostgreSQL database.
class PgProtocolTest : public ProtocolTest {
 protected:
  // Hides the base version, so GoogleTest starts this suite's gateways on PostgreSQL. The teardown
  // is inherited unchanged.
  static void SetUpTestSuite() { StartGateways(Engine::kPostgres); }
};

TEST_P(PgProtocolTest, Steps) { RunSteps(); }

// The prefix Cases can be used again because the suite name is part of the full name, as in
// Cases/PgProtocolTest.Steps/LoginGood.
INSTANTIATE_TEST_SUITE_P(Cases, PgProtocolTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Replies come back in order when requests arrive together, and each
// accepted message gets a reference of its own.
TEST(ProtocolOrder, PipelinedRequestsAnsweredInOrder) {
  // Has a gateway of its own, because the test stops it and then searches its output.
  TempDir data;
  AddAccount(data.path(), "alice", "secret1");
  GatewayProcess gateway(data.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient client(gateway.port());
  // All four frames go out in one Send, before any reply is read. The submits can be accepted only
  // if the login ahead of them is handled first.
  ASSERT_TRUE(client.Send(LoginFrame("alice", "secret1") + SubmitFrame(kNumber, "one") +
                          SubmitFrame("0900000001", "") + SubmitFrame(kNumber, "two")));
  Reply login, first, refused, second;
  ASSERT_EQ(client.Receive(login), RawClient::Outcome::kReply);
  ASSERT_EQ(client.Receive(first), RawClient::Outcome::kReply);
  ASSERT_EQ(client.Receive(refused), RawClient::Outcome::kReply);
  ASSERT_EQ(client.Receive(second), RawClient::Outcome::kReply);
  EXPECT_EQ(login.status, 0);
  EXPECT_EQ(first.status, 0);
  // The refused request sits between two accepted ones, so the expected statuses 0, 0, 3, 0 would
  // not fit if its reply changed places with a neighbour's.
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(first.text, second.text);
  // The outbox shows both accepted messages once each.
  EXPECT_EQ(gateway.Stop(), 0);
  std::string out = gateway.Output();
  // The spaces around the reference and the newline after the text pin both down, so a longer
  // reference or message cannot match by accident.
  EXPECT_NE(out.find(" alice 0912345678 " + first.text + " one\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" alice 0912345678 " + second.text + " two\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace srvtest
