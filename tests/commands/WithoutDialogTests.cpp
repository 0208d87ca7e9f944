// The three commands driven without a dialog, as Commands.h offers them: this
// program links the commands library and no part of the application. What a
// command asks of its dialog (its one message box, the busy cursor) must
// come through the DialogServices it is given, never from the framework
// behind the dialog's back, and it must hand back only the table it fills.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AfxTestSeams.h"
#include "Commands.h"
#include "FakeGateway.h"
#include "GatewayTestSeams.h"
#include "HeadlessTestSeams.h"
#include "TempDir.h"
#include "codepage.h"

namespace {

// Records what a command asks of its dialog, in order.
class RecordedServices final : public commands::DialogServices {
 public:
  void Show(const CString& text) override {
    events.push_back("box " + std::string(text.View()));
  }
  void BeginWaitCursor() override { events.push_back("busy"); }
  void EndWaitCursor() override { events.push_back("idle"); }

  std::vector<std::string> events;
};

enum class Command { Send, Query, ConnectionTest };

struct Case {
  const char* name;
  Command command;
  const char* account;
  const char* password;
  std::optional<FakeAction> login;  // nullopt: accepted with "OK"
  std::optional<FakeAction> slot;   // the answer to every submit or query; nullopt: "ans"
  std::vector<std::string> events;  // UTF-8
  bool answered = false;            // every filled slot answered: the table is handed back
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class WithoutDialogTest : public TempDirTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    afx_test::SetMessageBoxRecorder([this](const CString& text, const CString&, UINT) {
      frameworkBoxes_.emplace_back(text.View());
      return IDOK;
    });
    gateway_.SetHandler([this](const RequestFrame& f) { return Answer(f); });
    gateway_test::SetEndpoint("127.0.0.1", gateway_.Port().c_str());
    gateway_test::SetTimeouts(kWaitMs, kWaitMs);
  }
  void TearDown() override {
    gateway_test::Reset();
    afx_test::SetMessageBoxRecorder(nullptr);
    TempDirTest::TearDown();
  }

  // Runs on the gateway's thread while the command waits for it.
  FakeAction Answer(const RequestFrame& f) {
    frameworkCursor_ = std::max(frameworkCursor_.load(), headless_test::WaitCursorDepth());
    const Case& c = GetParam();
    if (fake_frame::Kind(f) == 0) return c.login ? *c.login : FakeAction::Status(0, "OK");
    return c.slot ? *c.slot : FakeAction::Status(0, "ans");
  }

  static constexpr int kWaitMs = 3000;
  std::vector<std::string> frameworkBoxes_;
  std::atomic<int> frameworkCursor_{0};
  FakeGateway gateway_;  // last: stopped first
};

// Fields of two filled slots, with both tables holding earlier answers.
commands::DialogFields Filled(const Case& c) {
  commands::DialogFields fields;
  fields.account = c.account;
  fields.password = c.password;
  fields.phones[0] = "0911111111";
  fields.phones[3] = "0944444444";
  fields.message = "hello";
  for (int i = 0; i < commands::kSlots; ++i) {
    fields.sendResults[i].Store(10 + i, "sent before");
    fields.queryResults[i].Store(20 + i, "asked before");
  }
  return fields;
}

bool SameTable(const ResultSlot (&a)[commands::kSlots], const ResultSlot (&b)[commands::kSlots]) {
  return std::memcmp(a, b, sizeof a) == 0;
}

TEST_P(WithoutDialogTest, AsksOnlyItsServicesAndHandsBackOnlyItsTable) {
  const Case& c = GetParam();
  const commands::DialogFields before = Filled(c);
  commands::DialogFields fields = before;
  RecordedServices dialog;
  switch (c.command) {
    case Command::Send:
      commands::Send(fields, dialog);
      break;
    case Command::Query:
      commands::QueryResults(fields, dialog);
      break;
    case Command::ConnectionTest:
      commands::ConnectionTest(fields, dialog);
      break;
  }

  std::vector<std::string> expected;
  for (const std::string& e : c.events) expected.push_back(Utf8ToAnsi(e.c_str()));
  EXPECT_EQ(dialog.events, expected);
  // Nothing went round the services to the framework's own box or cursor.
  EXPECT_TRUE(frameworkBoxes_.empty());
  EXPECT_EQ(frameworkCursor_, 0);
  EXPECT_EQ(headless_test::WaitCursorDepth(), 0);

  // The texts are read, never written; a table changes only in the command
  // that fills it.
  EXPECT_EQ(fields.account.View(), before.account.View());
  EXPECT_EQ(fields.message.View(), before.message.View());
  if (c.command != Command::Send) {
    EXPECT_TRUE(SameTable(fields.sendResults, before.sendResults));
  }
  if (c.command != Command::Query) {
    EXPECT_TRUE(SameTable(fields.queryResults, before.queryResults));
  }
  if (c.answered) {
    const ResultSlot* table = c.command == Command::Send ? fields.sendResults : fields.queryResults;
    for (int i = 0; i < commands::kSlots; ++i)
      EXPECT_STREQ(table[i].text, fields.phones[i].IsEmpty() ? "" : "ans") << "slot " << i + 1;
  }
  EXPECT_TRUE(gateway_.WaitForOpenConnections(0));
}

// The busy cursor while the gateway is asked, then the one box.
std::vector<std::string> BusyThen(const char* box) {
  return {"busy", "idle", std::string("box ") + box};
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WithoutDialogTest,
    ::testing::Values(
        // A failed input check shows its text with no busy cursor before it.
        Case{"SendNoAccount", Command::Send, "", "pw", {}, {}, {"box 請輸入帳號"}},
        Case{"QueryNoPassword", Command::Query, "abc", "", {}, {}, {"box 請輸入密碼"}},
        Case{"TestNoAccount", Command::ConnectionTest, "", "", {}, {}, {"box 請輸入帳號"}},
        Case{"SendDone", Command::Send, "abc", "pw", {}, {},
             BusyThen("傳送完成! 傳送結果紀錄在Sorvane1.txt"), true},
        Case{"QueryDone", Command::Query, "abc", "pw", {}, {},
             BusyThen("查詢完成! 查詢結果紀錄在Sorvane2.txt"), true},
        Case{"SendLoginRefused", Command::Send, "abc", "pw", FakeAction::Status(1, "bad"), {},
             BusyThen("bad")},
        Case{"QueryFailsPartway", Command::Query, "abc", "pw", {},
             FakeAction::Of(FakeAction::CloseWithoutReply), BusyThen("socket receive error!")},
        Case{"TestAccepted", Command::ConnectionTest, "abc", "pw", {}, {},
             BusyThen("連線成功，帳號/密碼檢查正確。")},
        Case{"TestRefused", Command::ConnectionTest, "abc", "pw", FakeAction::Status(1, "bad"), {},
             BusyThen("連線成功，但帳號/密碼檢查錯誤。")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
