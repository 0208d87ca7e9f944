// The three commands on a headless dialog against the in-test gateway: what
// is sent, what the result tables hold, what reaches the logs, and the one
// message each command shows.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "CommandFixture.h"
#include "GatewayEndpoint.h"
#include "InputChecks.h"
#include "SiteConfigTestSeams.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "PlantedFiles.h"
#endif

namespace cmdtest {
namespace {

// Six ten-digit numbers, valid for the input check and exactly as wide as the log's phone column,
// so expected lines carry no padding before them.
const std::string kP1 = "0911111111", kP2 = "0922222222", kP3 = "0933333333",
                  kP4 = "0944444444", kP5 = "0955555555", kP6 = "0966666666";
const std::vector<std::string> kAllSix = {kP1, kP2, kP3, kP4, kP5, kP6};

// The completion texts as the message boxes hold them. The literals are UTF-8 and go through
// Ansi() because the recorded box text is compared byte for byte in the ANSI code page.
std::string SendDone() { return Ansi("傳送完成! 傳送結果紀錄在Sorvane1.txt"); }
std::string QueryDone() { return Ansi("查詢完成! 查詢結果紀錄在Sorvane2.txt"); }

// The shape SlotRequests() returns for a submit: the frame kind "1" first, then the fields in wire
// order. Comparing whole vectors also catches a missing or an additional field.
std::vector<std::string> Submit(const std::string& phone, const std::string& message) {
  return {"1", phone, message, "d", "", ""};  // option byte 100 is 'd'
}
// Same shape for a status query, kind "2". The reference is the reply text stored for that slot by
// an earlier send, or empty when there was none.
std::vector<std::string> Query(const std::string& phone, const std::string& reference) {
  return {"2", phone, reference};
}

// ---- Input checks -------------------------------------------------------

struct InputCase {
  const char* name;
  std::string account, password;
  // Slots from the first on; a shorter list leaves the remaining slots empty. More than
  // CSmsDlg::kSlots entries would run past the array the test copies them into.
  std::vector<std::string> phones;
  std::string message;
  commands::MessageRule rule;
  std::string expected;  // UTF-8; empty when the input passes
  // Compared only when the input passes, so the rows that expect a failure leave it at 0.
  int filled;
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class InputCheckTest : public ::testing::TestWithParam<InputCase> {};

// Calls the check directly, without dialog or gateway. Each row expects either one exact message
// or success with a count of filled slots.
TEST_P(InputCheckTest, ReportsTheFirstFailingCheck) {
  const InputCase& c = GetParam();
  CString phones[CSmsDlg::kSlots];
  for (std::size_t i = 0; i < c.phones.size(); ++i) phones[i] = c.phones[i].c_str();
  const commands::InputVerdict v =
      commands::CheckInput(c.account.c_str(), c.password.c_str(), phones, c.message.c_str(), c.rule);
  if (c.expected.empty()) {
    EXPECT_FALSE(v.failure.has_value());
    EXPECT_EQ(v.filledSlots, c.filled);
  } else {
    // ASSERT rather than EXPECT: the next statement dereferences the optional, which must not
    // happen when the check unexpectedly passed.
    ASSERT_TRUE(v.failure.has_value());
    EXPECT_EQ(std::string(v.failure->View()), Ansi(c.expected.c_str()));
  }
}

using commands::MessageRule;
// The lengths around the lower limit of a phone number: eight bytes are refused, nine and ten
// accepted.
const std::string k8 = "12345678", k9 = "123456789", k10 = "1234567890";

// The rows pin the order of the checks: account, password, the format of each filled slot, at
// least one number, then the message. For example {"", k10, k8} skips the empty slot 1, accepts
// slot 2 and reports slot 3. The slot of ten \xA4 bytes and the one of letters pass, so the check
// goes by length in bytes and not by digits or characters.
INSTANTIATE_TEST_SUITE_P(
    Checks, InputCheckTest,
    ::testing::Values(
        InputCase{"BothEmptyNamesAccount", "", "", {}, "", MessageRule::Required, "請輸入帳號", 0},
        InputCase{"PasswordEmpty", "a", "", {k10}, "m", MessageRule::Required, "請輸入密碼", 0},
        InputCase{"FirstMalformedSlotReported", "a", "p", {k10, k8, "", "", "123"}, "m",
                  MessageRule::Required, "第2筆電話格式錯誤!", 0},
        InputCase{"ValidSlotDoesNotStopTheCheck", "a", "p", {"", k10, k8}, "m",
                  MessageRule::Required, "第3筆電話格式錯誤!", 0},
        InputCase{"MalformedBeforeMissingMessage", "a", "p", {"", "", "", "", "", "1"}, "",
                  MessageRule::Required, "第6筆電話格式錯誤!", 0},
        InputCase{"NineAndTenBytesAndLettersPass", "a", "p", {k9, k10, "abcdefghi", "", "",
                  "\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4"}, "m", MessageRule::Required, "", 4},
        InputCase{"AllEmptyBeforeMessageCheck", "a", "p", {}, "", MessageRule::Required,
                  "請輸入電話號碼!", 0},
        InputCase{"MessageRequiredForSend", "a", "p", {k9}, "", MessageRule::Required,
                  "請輸入簡訊內容!", 0},
        InputCase{"MessageNotNeededForQuery", "a", "p", {"", k9}, "", MessageRule::NotChecked,
                  "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sending ------------------------------------------------------------

class SendTest : public CommandTest {};

// Empty slots in the middle must neither be submitted nor keep old results, and the two filled
// ones must share a single login and connection.
TEST_F(SendTest, SlotsOneAndSixSubmittedInOrderOthersCleared) {
  // Stale data in all six slots, so that a slot the command cleared can be told from one it did
  // not touch.
  for (auto& r : dlg_->m_SendResults) r.Store(9, "old");
  Fill("user", "pw", {kP1, "", "", "", "", kP6}, "hello");
  Run(Command::Send);

  EXPECT_EQ(TakeBoxes(), SendDone());
  EXPECT_EQ(gateway_.Connections(), 1);
  EXPECT_EQ(SlotRequests(), (std::vector<std::vector<std::string>>{Submit(kP1, "hello"),
                                                                     Submit(kP6, "hello")}));
  EXPECT_EQ(dlg_->m_SendResults[0].status, 0);
  EXPECT_EQ(TextOf(dlg_->m_SendResults[0]), "r" + kP1);
  // IsZero compares the whole slot, so both the old status 9 and the bytes of "old" have to be
  // gone.
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(IsZero(dlg_->m_SendResults[i])) << "slot " << i + 1;
  EXPECT_EQ(TextOf(dlg_->m_SendResults[5]), "r" + kP6);
  // Each record has its own timestamp.
  EXPECT_EQ(ReadFile(kSendLog), SendLine(0, "user", kP1, 0, "r" + kP1, "hello") +
                                    SendLine(1, "user", kP6, 0, "r" + kP6, "hello"));
  EXPECT_TRUE(gateway_.WaitForOpenConnections(0));
  // Recorded by the fixture while the command waited in login. The initial value is -1, so 1 also
  // proves that the login frame arrived.
  EXPECT_EQ(cursorAtLogin_, 1);
}

// Slot 1 gets a non-zero status with text, slot 2 a status without text, and slot 3 the fixture's
// default answer. A non-zero status does not stop the run: all three slots are submitted.
TEST_F(SendTest, StatusIsStoredAndLoggedAnEmptyReplyOnlyStored) {
  SetScript([](const RequestFrame&, int n) -> std::optional<FakeAction> {
    if (n == 1) return FakeAction::Status(7, "ref 7");
    if (n == 2) return FakeAction::Status(3, "");
    return std::nullopt;
  });
  // In the log each \n comes out as \r\n while the \r before it stays, so this message is expected
  // there as "two\r\r\nlines".
  Fill("abc", "pw", {kP1, kP2, kP3}, "two\r\nlines");
  Run(Command::Send);

  EXPECT_EQ(TakeBoxes(), SendDone());
  EXPECT_EQ(dlg_->m_SendResults[0].status, 7);
  EXPECT_EQ(TextOf(dlg_->m_SendResults[0]), "ref 7");
  EXPECT_EQ(dlg_->m_SendResults[1].status, 3);
  EXPECT_EQ(TextOf(dlg_->m_SendResults[1]), "");
  // The first line is written out instead of built with SendLine, which checks the column widths
  // independently of that helper: "abc" is padded to 8 and the status 7 to 3, each after a
  // separating space. The second line has stamp 1, not 2, because the unlogged reply of slot 2
  // took no timestamp.
  EXPECT_EQ(ReadFile(kSendLog), "" + Stamp(0) + "      abc " + kP1 + "   7 ref 7 two\r\r\nlines\r\n" +
                                    SendLine(1, "abc", kP3, 0, "r" + kP3, "two\r\r\nlines"));
}

// The log is created once the run completes, even with no line to put in it.
// FailureAtTheFirstSlotWritesNoLog covers the opposite case.
TEST_F(SendTest, NoReplyTextStillCreatesTheLog) {
  SetScript([](const RequestFrame&, int) { return FakeAction::Status(0, ""); });
  Fill("abc", "pw", {kP1}, "m");
  Run(Command::Send);
  EXPECT_EQ(TakeBoxes(), SendDone());
  EXPECT_TRUE(std::filesystem::exists(kSendLog));
  EXPECT_EQ(ReadFile(kSendLog), "");
}

// Existing content must survive both runs. The clock runs on between commands, so the second run's
// line has stamp 1.
TEST_F(SendTest, TwoSendsAppend) {
  WriteFile(kSendLog, "earlier\r\n");
  Fill("abc", "pw", {kP1}, "first");
  Run(Command::Send);
  Fill("abc", "pw", {kP2}, "second");
  Run(Command::Send);
  EXPECT_EQ(TakeBoxes(), SendDone() + " | " + SendDone());
  EXPECT_EQ(ReadFile(kSendLog), "earlier\r\n" + SendLine(0, "abc", kP1, 0, "r" + kP1, "first") +
                                    SendLine(1, "abc", kP2, 0, "r" + kP2, "second"));
}

// ---- A request failing part-way (send and query alike) --------------------

struct PartwayCase {
  const char* name;
  Command command;
  // Slots before this one get answers in the second run; the request of this one gets none, and
  // the ones after it are not requested at all.
  int failingSlot;  // 1-based, in the second run
  friend void PrintTo(const PartwayCase& c, std::ostream* os) { *os << c.name; }
};

// CommandTest already brings in the googletest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class PartwayFailureTest : public CommandTest, public ::testing::WithParamInterface<PartwayCase> {};

// Two runs over the same six numbers. The replies differ, "first" and then "second", so each
// slot's text tells which run wrote it last.
TEST_P(PartwayFailureTest, EarlierSlotsLoggedLaterSlotsKeepTheirResults) {
  const PartwayCase& c = GetParam();
  const bool send = c.command == Command::Send;
  // Points into the dialog's own table, so the checks at the end see what the second run left
  // there.
  const ResultSlot* table = send ? dlg_->m_SendResults : dlg_->m_QueryResults;
  const char* log = send ? kSendLog : kQueryLog;

  // First run: every slot answered with "first".
  SetScript([](const RequestFrame&, int) { return FakeAction::Status(0, "first"); });
  Fill("abc", "pw", kAllSix, "m");
  Run(c.command);
  ASSERT_EQ(TakeBoxes(), send ? SendDone() : QueryDone());
  // Kept so the final comparison also proves that the failing run appended to the log and did not
  // rewrite it.
  const std::string firstLog = ReadFile(log);

  // Second run: "second" until the failing slot, whose request goes unanswered.
  const int failAt = CSmsDlg::kSlots + c.failingSlot;
  // Captures by value: the script is called on the gateway's thread and stays stored in the
  // fixture after this scope has ended.
  SetScript([failAt](const RequestFrame&, int n) -> std::optional<FakeAction> {
    if (n == failAt) return FakeAction::Of(FakeAction::CloseWithoutReply);
    return FakeAction::Status(1, "second");
  });
  Run(c.command);

  EXPECT_EQ(TakeBoxes(), "socket receive error!");
  // Exactly failAt requests over both runs: nothing was sent for the slots after the failing one,
  // and the failing one was not retried.
  EXPECT_EQ(static_cast<int>(SlotRequests().size()), failAt);
  const int k = c.failingSlot - 1;
  for (int i = 0; i < k; ++i) EXPECT_EQ(TextOf(table[i]), "second") << "slot " << i + 1;
  // The failing slot is cleared before its request goes out, so it holds neither the old "first"
  // nor a partial reply.
  EXPECT_TRUE(IsZero(table[k]));
  for (int i = k + 1; i < CSmsDlg::kSlots; ++i)
    EXPECT_EQ(TextOf(table[i]), "first") << "slot " << i + 1;

  // The slots answered before the failure are logged; the failed one and the
  // stale ones after it are not.
  std::string expected = firstLog;
  // The first run's six lines took stamps 0 to 5, so the second run starts at 6. With a failure at
  // slot 4, the lines of slots 1 to 3 have stamps 6, 7 and 8. The query's reference column is
  // empty because no send ran in this test.
  for (int i = 0; i < k; ++i) {
    const int stamp = CSmsDlg::kSlots + i;
    expected += send ? SendLine(stamp, "abc", kAllSix[i], 1, "second", "m")
                     : QueryLine(stamp, "abc", kAllSix[i], "", 1, "second", "m");
  }
  EXPECT_EQ(ReadFile(log), expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, PartwayFailureTest,
                         ::testing::Values(PartwayCase{"SendAtSlot4", Command::Send, 4},
                                           PartwayCase{"QueryAtSlot2", Command::Query, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no slot answered there is nothing to record, and the log file is not even created.
TEST_F(SendTest, FailureAtTheFirstSlotWritesNoLog) {
  SetScript([](const RequestFrame&, int) { return FakeAction::Of(FakeAction::Reset); });
  Fill("abc", "pw", {kP1, kP2}, "m");
  Run(Command::Send);
  const std::string box = TakeBoxes();
  // A reset connection may surface in the client's send or in its receive, depending on timing, so
  // either message is accepted.
  EXPECT_TRUE(box == "socket receive error!" || box == "socket send error!") << box;
  // The second number is not tried once the connection has failed.
  EXPECT_EQ(SlotRequests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(kSendLog));
}

// ---- Login not accepted (send and query alike) --------------------------

struct LoginCase {
  const char* name;
  Command command;
  std::optional<FakeAction> answer;  // nullopt: the gateway refuses the connection
  std::string expected;              // UTF-8
  friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

class LoginFailureTest : public CommandTest, public ::testing::WithParamInterface<LoginCase> {};

// Unlike a request that fails part-way, a failed login must not clear or change any slot, in
// either table.
TEST_P(LoginFailureTest, ShowsWhyAndLeavesTablesAndLogsAlone) {
  const LoginCase& c = GetParam();
  // Marks both tables, since comparing zeroed tables would not reveal a command that cleared them.
  dlg_->m_SendResults[0].Store(4, "kept send");
  dlg_->m_QueryResults[0].Store(5, "kept query");
  const Table sendBefore = Copy(dlg_->m_SendResults), queryBefore = Copy(dlg_->m_QueryResults);
  if (c.answer)
    SetLoginAnswer(*c.answer);
  else
    gateway_.RefuseConnections();

  Fill("abc", "pw", {kP1}, "m");
  Run(c.command);

  EXPECT_EQ(TakeBoxes(), Ansi(c.expected.c_str()));
  ExpectNothingSentOrLogged(sendBefore, queryBefore);
}

// Any non-zero status is a refusal, as the 255 row shows. The gateway's own text is shown when it
// sent one, and a fixed text replaces an empty one. A refused connection and a login left without
// an answer each have their own message.
INSTANTIATE_TEST_SUITE_P(
    Commands, LoginFailureTest,
    ::testing::Values(
        LoginCase{"SendRefusedWithText", Command::Send, FakeAction::Status(1, "bad account"),
                  "bad account"},
        LoginCase{"SendRefusedWithoutText", Command::Send, FakeAction::Status(1, ""),
                  "連線成功，但帳號/密碼檢查錯誤。"},
        LoginCase{"QueryRefusedWithText", Command::Query, FakeAction::Status(255, "no"), "no"},
        LoginCase{"QueryRefusedWithoutText", Command::Query, FakeAction::Status(1, ""),
                  "連線成功，但帳號/密碼檢查錯誤。"},
        LoginCase{"SendCannotConnect", Command::Send, std::nullopt, "Socket Connect Error!"},
        LoginCase{"QueryNoAnswer", Command::Query, FakeAction::Of(FakeAction::CloseWithoutReply),
                  "Socket Receive Data Error!"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A log that cannot be written (send and query alike) -----------------

enum class Obstacle { ReadOnlyFile, Directory, FullDevice, Fifo };

struct LogCase {
  const char* name;
  Command command;
  Obstacle obstacle;
  friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class UnwritableLogTest : public CommandTest, public ::testing::WithParamInterface<LogCase> {};

// The log is a side product: when it cannot be written, the requests still go out, the replies are
// still stored, and the one completion box says that the log is missing.
TEST_P(UnwritableLogTest, CompletionSaysTheLogWasNotWritten) {
  const LogCase& c = GetParam();
  const bool send = c.command == Command::Send;
  const char* log = send ? kSendLog : kQueryLog;
  switch (c.obstacle) {
    case Obstacle::ReadOnlyFile:
      // The file has to exist before its permissions can be reduced, so it is created empty first.
      WriteFile(log, "");
      std::filesystem::permissions(log, std::filesystem::perms::owner_read);
#ifdef _WIN32
      if (!ReadOnlyRefusesWrites(log))
        GTEST_SKIP() << "the read-only attribute does not hold here (Wine run by root)";
#endif
      break;
    case Obstacle::Directory:
      // A directory under the log's name makes opening the log for writing fail.
      std::filesystem::create_directory(log);
      break;
    case Obstacle::FullDevice:
#ifdef _WIN32
      GTEST_SKIP() << "Windows has no full device to link the log to";
#endif
      // Opening /dev/full succeeds and writing to it fails for lack of space. The command
      // therefore has to notice errors from writing or flushing, not just from opening.
      std::filesystem::create_symlink("/dev/full", log);
      break;
    case Obstacle::Fifo:
#ifdef _WIN32
      GTEST_SKIP() << "Windows has no FIFOs in its directories";
#else
      // Opening a FIFO for writing blocks by default until a reader appears, and this test
      // provides none.
      ASSERT_EQ(mkfifo(log, 0600), 0);
#endif
      break;
  }
  Fill("abc", "pw", {kP1, kP2}, "m");
  {
    // Root may write to a read-only file: run that case as an ordinary user.
    std::optional<AsOrdinaryUser> ordinary;
    // Constructed inside this block, so its scope covers the command and ends before the results
    // are checked.
    if (c.obstacle == Obstacle::ReadOnlyFile) ordinary.emplace(dir_);
#ifndef _WIN32
    // The command must not wait for a reader of the FIFO.
    std::optional<planted::HangWatch> watch;
    // Must be in place before Run, which would otherwise hang the whole test program if the
    // command waited on the FIFO.
    if (c.obstacle == Obstacle::Fifo) watch.emplace(log);
    Run(c.command);
    if (watch) {
      EXPECT_TRUE(watch->Stop()) << "blocked on the FIFO";
    }
#else
    Run(c.command);
#endif
  }

  EXPECT_EQ(TakeBoxes(), send ? Ansi("傳送完成! 但無法寫入Sorvane1.txt")
                              : Ansi("查詢完成! 但無法寫入Sorvane2.txt"));
  const ResultSlot* table = send ? dlg_->m_SendResults : dlg_->m_QueryResults;
  const char* prefix = send ? "r" : "q";
  // Both replies are in the table although none of them could be logged.
  EXPECT_EQ(TextOf(table[0]), prefix + kP1);
  EXPECT_EQ(TextOf(table[1]), prefix + kP2);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnwritableLogTest,
    ::testing::Values(LogCase{"SendReadOnly", Command::Send, Obstacle::ReadOnlyFile},
                      LogCase{"SendDirectory", Command::Send, Obstacle::Directory},
                      LogCase{"SendDeviceFull", Command::Send, Obstacle::FullDevice},
                      LogCase{"SendFifo", Command::Send, Obstacle::Fifo},
                      LogCase{"QueryFifo", Command::Query, Obstacle::Fifo},
                      LogCase{"QueryReadOnly", Command::Query, Obstacle::ReadOnlyFile},
                      LogCase{"QueryDeviceFull", Command::Query, Obstacle::FullDevice}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Status query ---------------------------------------------------------

class QueryTest : public CommandTest {};

// With no send before it, the slots have no stored reference. The query still goes out for each
// filled slot, with an empty reference, and an empty message is accepted.
TEST_F(QueryTest, BeforeAnySendQueriesWithEmptyReferences) {
  Fill("abc", "pw", {kP1, "", kP3}, "");
  Run(Command::Query);

  EXPECT_EQ(TakeBoxes(), QueryDone());
  EXPECT_EQ(SlotRequests(),
            (std::vector<std::vector<std::string>>{Query(kP1, ""), Query(kP3, "")}));
  EXPECT_EQ(TextOf(dlg_->m_QueryResults[0]), "q" + kP1);
  // Slot 2 had no number, so it got no request and its result is zero.
  EXPECT_TRUE(IsZero(dlg_->m_QueryResults[1]));
  // Empty reference: two spaces after the number; empty message: a space at the end.
  EXPECT_EQ(ReadFile(kQueryLog), Stamp(0) + "      abc " + kP1 + "    0 q" + kP1 + " \r\n" +
                                     Stamp(1) + "      abc " + kP3 + "    0 q" + kP3 + " \r\n");
  // Each command writes to its own log; a query must not create the one for sending.
  EXPECT_FALSE(std::filesystem::exists(kSendLog));
}

// References belong to slots: slots 1 and 3 were sent and have one, while slot 2 is filled in only
// for the query and has none.
TEST_F(QueryTest, AfterASendUsesEachSlotsReferenceAndLeavesTheSendResultsAlone) {
  Fill("abc", "pw", {kP1, "", kP3}, "hello");
  Run(Command::Send);
  ASSERT_EQ(TakeBoxes(), SendDone());
  // Copied as raw bytes, so the later comparison covers the status and the whole text buffer of
  // each slot.
  const Table sent = Copy(dlg_->m_SendResults);
  const std::string sendLog = ReadFile(kSendLog);

  SetScript([](const RequestFrame& f, int) -> std::optional<FakeAction> {
    if (fake_frame::Kind(f) == 2 && fake_frame::FieldAt(f, 0) == kP2)
      return FakeAction::Status(2, "");  // answered, but nothing to log
    return std::nullopt;
  });
  // The message is changed between the two commands to show which one the query log records: the
  // text in the dialog at the time of the query, not the text that was sent.
  Fill("abc", "pw", {kP1, kP2, kP3}, "changed");
  Run(Command::Query);

  EXPECT_EQ(TakeBoxes(), QueryDone());
  const auto requests = SlotRequests();
  // Two submits and three queries. ASSERT, because the lines below index up to 4.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[2], Query(kP1, "r" + kP1));
  EXPECT_EQ(requests[3], Query(kP2, ""));
  EXPECT_EQ(requests[4], Query(kP3, "r" + kP3));
  EXPECT_TRUE(SameBytes(sent, dlg_->m_SendResults));
  // An answer without text is still stored, but it makes no log line and takes no stamp. The query
  // lines therefore have stamps 2 and 3, following the two of the send.
  EXPECT_EQ(dlg_->m_QueryResults[1].status, 2);
  EXPECT_EQ(ReadFile(kQueryLog), QueryLine(2, "abc", kP1, "r" + kP1, 0, "q" + kP1, "changed") +
                                     QueryLine(3, "abc", kP3, "r" + kP3, 0, "q" + kP3, "changed"));
  EXPECT_EQ(ReadFile(kSendLog), sendLog);
}

// A gateway's texts reach the logs with their control bytes as spaces, so
// they cannot forge a line or hold terminal controls; the results keep them
// byte for byte (the query sends the stored reference as it came), and the
// user's message keeps its line break.
TEST_F(QueryTest, GatewayTextsCannotForgeLogLines) {
  // A reply shaped to end its own log line and continue as a complete second one, with a stamp and
  // another number, followed by a terminal escape sequence.
  const std::string forged = "ok\r\n" + Stamp(9) + "      abc " + kP2 + "   0 x\x1b[2J";
  // One space for each control byte: \r\n becomes two spaces and \x1b one, so lengths and the
  // printable text stay as they were.
  const std::string shown = "ok  " + Stamp(9) + "      abc " + kP2 + "   0 x [2J";
  // Captures forged by reference, so it has to outlive both Run calls, during which the gateway's
  // thread reads it.
  SetScript([&](const RequestFrame& f, int) -> std::optional<FakeAction> {
    return fake_frame::Kind(f) == 1 ? FakeAction::Status(0, forged)
                                    : FakeAction::Status(1, "sent\n\x1b]0;x\a\x7f");
  });
  Fill("abc", "pw", {kP1}, "two\r\nlines");
  Run(Command::Send);
  Run(Command::Query);

  EXPECT_EQ(TakeBoxes(), SendDone() + " | " + QueryDone());
  EXPECT_EQ(TextOf(dlg_->m_SendResults[0]), forged);
  // The reference goes back to the gateway with its control bytes intact; a cleaned copy would no
  // longer match what the gateway issued.
  EXPECT_EQ(SlotRequests().back(), Query(kP1, forged));
  // Only the gateway's text is cleaned. The user's own message keeps its line break in the same
  // line of the log.
  EXPECT_EQ(ReadFile(kSendLog), SendLine(0, "abc", kP1, 0, shown, "two\r\r\nlines"));
  EXPECT_EQ(ReadFile(kQueryLog),
            QueryLine(1, "abc", kP1, shown, 1, "sent  ]0;x  ", "two\r\r\nlines"));
}

// ---- Checks and failed exchanges end a command before any connection -------

struct EarlyEndCase {
  const char* name;
  Command command;
  std::string account, password;
  std::vector<std::string> phones;
  std::string message;
  std::string expected;  // UTF-8; empty: only the framework's own message
  friend void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }
};

class EarlyEndTest : public CommandTest, public ::testing::WithParamInterface<EarlyEndCase> {};

// These commands end before the login, so not even a connection is made, which distinguishes them
// from a refused login.
TEST_P(EarlyEndTest, NothingIsSentOrLogged) {
  const EarlyEndCase& c = GetParam();
  // A marked slot in the middle of the send table, so that an early clearing of the results would
  // show.
  dlg_->m_SendResults[2].Store(1, "kept");
  const Table sendBefore = Copy(dlg_->m_SendResults), queryBefore = Copy(dlg_->m_QueryResults);
  Fill(c.account, c.password, c.phones, c.message);
  Run(c.command);

  if (c.expected.empty()) {
    // The exchange's own length message, and nothing after it.
    ASSERT_EQ(boxes_.size(), 1u);
    // The wording of the length message belongs to the framework, so the test checks just that
    // there is one box and that it is not the command's own password message.
    EXPECT_NE(boxes_[0], Ansi("請輸入密碼"));
  } else {
    EXPECT_EQ(TakeBoxes(), Ansi(c.expected.c_str()));
  }
  EXPECT_EQ(gateway_.Connections(), 0);
  EXPECT_TRUE(SameBytes(sendBefore, dlg_->m_SendResults));
  EXPECT_TRUE(SameBytes(queryBefore, dlg_->m_QueryResults));
  EXPECT_FALSE(std::filesystem::exists(kSendLog));
  EXPECT_FALSE(std::filesystem::exists(kQueryLog));
}

const std::string kTooLong = "123456789";  // one byte over the account limit

// The rows cover two ways to end early: a failed input check, with the command's own message, and
// an account too long for the dialog's data exchange. For the connection test, account and
// password are checked as in the other commands.
INSTANTIATE_TEST_SUITE_P(
    Commands, EarlyEndTest,
    ::testing::Values(
        EarlyEndCase{"SendMalformedPhone", Command::Send, "abc", "pw", {"", "12345678"}, "m",
                     "第2筆電話格式錯誤!"},
        EarlyEndCase{"SendNoMessage", Command::Send, "abc", "pw", {kP1}, "", "請輸入簡訊內容!"},
        EarlyEndCase{"QueryNoPhone", Command::Query, "abc", "pw", {}, "", "請輸入電話號碼!"},
        EarlyEndCase{"TestNoAccount", Command::ConnectionTest, "", "", {}, "", "請輸入帳號"},
        EarlyEndCase{"TestNoPassword", Command::ConnectionTest, "abc", "", {}, "", "請輸入密碼"},
        // The password is empty too: a command that went on after the failed
        // exchange would show the password message.
        EarlyEndCase{"SendFailedExchange", Command::Send, kTooLong, "", {kP1}, "m", ""},
        EarlyEndCase{"QueryFailedExchange", Command::Query, kTooLong, "", {kP1}, "m", ""},
        EarlyEndCase{"TestFailedExchange", Command::ConnectionTest, kTooLong, "", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- No gateway to try -----------------------------------------------------

// The site's settings left no gateway (a bad line), or name a host the
// resolver has no address for: each command shows why, connects nowhere
// and leaves both tables and both logs alone.
bool NoAddress(const std::string&, std::string*) { return false; }

struct NoGatewayCase {
  const char* name;
  Command command;
  // True: the settings produced no host, just a problem text. False: a host is configured but its
  // lookup fails.
  bool badSettings;  // else a name without an address
  friend void PrintTo(const NoGatewayCase& c, std::ostream* os) { *os << c.name; }
};

class NoGatewayTest : public CommandTest, public ::testing::WithParamInterface<NoGatewayCase> {
 protected:
  // The lookup and path set by the test live outside the fixture, so they are put back here for
  // the tests that follow, before the base class takes down the dialog and the gateway
  // redirection.
  void TearDown() override {
    siteconfig_test::Reset();
    CommandTest::TearDown();
  }
};

TEST_P(NoGatewayTest, ShowsWhyAndConnectsNowhere) {
  const NoGatewayCase& c = GetParam();
  dlg_->m_SendResults[0].Store(4, "kept send");
  dlg_->m_QueryResults[0].Store(5, "kept query");
  const Table sendBefore = Copy(dlg_->m_SendResults), queryBefore = Copy(dlg_->m_QueryResults);
  gateway_test::SetEndpoint("", nullptr);  // the site's choice, not the redirection
  // Any text would do: the command is expected to show it unchanged.
  const CString problem(Ansi("第 3 行有誤"));
  if (c.badSettings) {
    // Host and port stay empty and the problem alone is set; the command has to report it instead
    // of trying to connect.
    gateway::SetSiteTarget({{}, {}, problem});
  } else {
    // Uses the port of the running test gateway, with a host name that the replaced lookup refuses
    // to resolve.
    gateway::SetSiteTarget({"gw.office.example", CString(gateway_.Port()), {}});
    siteconfig_test::SetLookup(&NoAddress);
    // No such file is created here; the path matters because the expected message names it as the
    // place of the gateway setting.
    siteconfig_test::SetPath("/site.conf");
  }

  Fill("abc", "pw", {kP1}, "m");
  Run(c.command);

  EXPECT_EQ(TakeBoxes(), c.badSettings ? std::string(problem.View())
                                       : Ansi("找不到閘道主機 gw.office.example 的 IPv4 位址（/site.conf 的 "
                                              "gateway 設定），請檢查主機名稱與網路。"));
  // Zero connections, not just zero requests: a login attempt alone would already fail this.
  EXPECT_EQ(gateway_.Connections(), 0);
  ExpectNothingSentOrLogged(sendBefore, queryBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoGatewayTest,
    ::testing::Values(NoGatewayCase{"SendBadSettings", Command::Send, true},
                      NoGatewayCase{"QueryBadSettings", Command::Query, true},
                      NoGatewayCase{"TestBadSettings", Command::ConnectionTest, true},
                      NoGatewayCase{"SendUnknownName", Command::Send, false},
                      NoGatewayCase{"QueryUnknownName", Command::Query, false},
                      NoGatewayCase{"TestUnknownName", Command::ConnectionTest, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Connection test --------------------------------------------------------

struct OutcomeCase {
  const char* name;
  std::optional<FakeAction> answer;  // nullopt: the gateway refuses the connection
  std::string expected;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionTestTest : public CommandTest,
                           public ::testing::WithParamInterface<OutcomeCase> {};

// The connection test logs in and stops there. Its result is a single box, with no request, no
// change to a table and no log file.
TEST_P(ConnectionTestTest, ShowsOneOfThreeTextsAndTouchesNothingElse) {
  const OutcomeCase& c = GetParam();
  dlg_->m_SendResults[0].Store(4, "kept send");
  dlg_->m_QueryResults[5].Store(5, "kept query");
  const Table sendBefore = Copy(dlg_->m_SendResults), queryBefore = Copy(dlg_->m_QueryResults);
  if (c.answer)
    SetLoginAnswer(*c.answer);
  else
    gateway_.RefuseConnections();

  Fill("abc", "pw", {}, "");  // no numbers and no message needed
  Run(Command::ConnectionTest);
  // The cursor depth is recorded when a login frame arrives. With the connection refused there is
  // none, and the value stays at -1.
  if (c.answer) {
    EXPECT_EQ(cursorAtLogin_, 1);
  }

  EXPECT_EQ(TakeBoxes(), Ansi(c.expected.c_str()));
  ExpectNothingSentOrLogged(sendBefore, queryBefore);
}

// Status 0 is success and any other status a refusal, here 1 and 255. In contrast to sending and
// querying, the gateway's own text ("welcome", "bad") is not shown. A refused connection and one
// closed without an answer give the same network message.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConnectionTestTest,
    ::testing::Values(
        OutcomeCase{"Accepted", FakeAction::Status(0, "welcome"), "連線成功，帳號/密碼檢查正確。"},
        OutcomeCase{"Refused", FakeAction::Status(1, "bad"), "連線成功，但帳號/密碼檢查錯誤。"},
        OutcomeCase{"Refused255", FakeAction::Status(255, ""), "連線成功，但帳號/密碼檢查錯誤。"},
        OutcomeCase{"ConnectionRefused", std::nullopt, "連線失敗，請檢查網路狀態。"},
        OutcomeCase{"ClosedWithoutAnswer", FakeAction::Of(FakeAction::CloseWithoutReply),
                    "連線失敗，請檢查網路狀態。"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cmdtest
