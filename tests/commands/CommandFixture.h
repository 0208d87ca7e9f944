// A headless message dialog in a directory of its own, talking to the
// in-test gateway, with message boxes recorded and the clock fixed.
#pragma once

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AfxTestSeams.h"
#include "CSmsDlg.h"
#include "CommandsTestSeams.h"
#include "FakeGateway.h"
#include "GatewayTestSeams.h"
#include "HeadlessTestSeams.h"
#include "LogRecord.h"
#include "TempDir.h"
#include "codepage.h"

namespace cmdtest {

inline const char* const kSendLog = "Sorvane1.txt";
inline const char* const kQueryLog = "Sorvane2.txt";

// 2024-01-31 23:59:59 UTC; each timestamp taken is one second later.
constexpr std::time_t kStartTime = 1706745599;
inline std::atomic<int> g_ticks{0};
inline std::time_t TickingClock() { return kStartTime + g_ticks++; }

// The n-th timestamp taken (0-based), in UTC.
inline std::string Stamp(int n) {
  const std::time_t t = kStartTime + n;
  char buffer[80];
  std::strftime(buffer, sizeof buffer, "%Y%m%d.%H%M%S", std::gmtime(&t));
  return buffer;
}

inline std::string Ansi(const char* utf8) { return Utf8ToAnsi(utf8); }

inline std::string Pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
inline std::string Status3(int status) { return Pad(std::to_string(status), 3); }

// The lines as the log file holds them.
inline std::string SendLine(int stamp, const std::string& account, const std::string& phone,
                            int status, const std::string& reply, const std::string& message) {
  return Stamp(stamp) + " " + Pad(account, 8) + " " + Pad(phone, 10) + " " + Status3(status) +
         " " + reply + " " + message + "\r\n";
}
inline std::string QueryLine(int stamp, const std::string& account, const std::string& phone,
                             const std::string& reference, int status, const std::string& reply,
                             const std::string& message) {
  return Stamp(stamp) + " " + Pad(account, 8) + " " + Pad(phone, 10) + " " + reference + " " +
         Status3(status) + " " + reply + " " + message + "\r\n";
}

using Table = std::vector<ResultSlot>;

enum class Command { Send, Query, ConnectionTest };

// Answers by default: login accepted, a submit answered "r<number>", a query
// "q<number>". `script` may override any request; `n` counts the submits and
// queries (from 1) over the whole test.
using Script = std::function<std::optional<FakeAction>(const RequestFrame&, int n)>;

class CommandTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test_env::Set("TZ", "UTC0");
    tzset();
    g_ticks = 0;
    commands_test::SetTimeSource(&TickingClock);
    afx_test::SetMessageBoxRecorder([this](const CString& text, const CString&, UINT) {
      // The busy cursor is gone before any box is shown.
      EXPECT_EQ(headless_test::WaitCursorDepth(), 0) << text.GetString();
      boxes_.emplace_back(text.View());
      return IDOK;
    });
    gateway_.SetHandler([this](const RequestFrame& f) { return Answer(f); });
    gateway_test::SetEndpoint("127.0.0.1", gateway_.Port().c_str());
    gateway_test::SetTimeouts(kWaitMs, kWaitMs);
    dlg_ = std::make_unique<CSmsDlg>();
    ASSERT_TRUE(dlg_->Create());
  }
  void TearDown() override {
    if (dlg_) dlg_->DestroyWindow();
    dlg_.reset();
    gateway_test::Reset();
    afx_test::SetMessageBoxRecorder(nullptr);
    commands_test::SetTimeSource(nullptr);
    TempDirTest::TearDown();
  }

  FakeAction Answer(const RequestFrame& f) {
    const int kind = fake_frame::Kind(f);
    if (kind == 0) {
      // The command is blocked in Login now; its busy cursor is showing.
      cursorAtLogin_ = headless_test::WaitCursorDepth();
      std::lock_guard<std::mutex> lock(scriptMutex_);
      return loginAnswer_ ? *loginAnswer_ : FakeAction::Status(0, "OK");
    }
    const int n = ++slotRequests_;
    Script script;
    {
      std::lock_guard<std::mutex> lock(scriptMutex_);
      script = script_;
    }
    if (script)
      if (auto action = script(f, n)) return *action;
    const std::string phone = fake_frame::FieldAt(f, 0);
    return FakeAction::Status(0, (kind == 1 ? "r" : "q") + phone);
  }

  // Set before the command that it is for; read on the gateway's thread.
  void SetScript(Script script) {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    script_ = std::move(script);
  }
  void SetLoginAnswer(FakeAction action) {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    loginAnswer_ = std::move(action);
  }

  void Fill(const std::string& account, const std::string& password,
            const std::vector<std::string>& phones, const std::string& message) {
    dlg_->SetDlgItemText(IDC_EDIT_ACCOUNT, account.c_str());
    dlg_->SetDlgItemText(IDC_EDIT_PASSWORD, password.c_str());
    for (int i = 0; i < CSmsDlg::kSlots; ++i)
      dlg_->SetDlgItemText(IDC_EDIT_PHONE1 + i,
                           i < static_cast<int>(phones.size()) ? phones[i].c_str() : "");
    dlg_->SetDlgItemText(IDC_EDIT_MESSAGE, message.c_str());
  }

  // Clicks the command's button.
  void Run(Command command) {
    switch (command) {
      case Command::Send:
        headless_test::PressButton(*dlg_, IDOK);
        break;
      case Command::Query:
        headless_test::PressButton(*dlg_, IDC_QUERY_RESULTS);
        break;
      case Command::ConnectionTest:
        headless_test::PressButton(*dlg_, IDC_CONNECTION_TEST);
        break;
    }
  }

  // Every box shown so far, joined by " | "; forgets them.
  std::string TakeBoxes() {
    std::string all;
    for (const auto& b : boxes_) all += (all.empty() ? "" : " | ") + b;
    boxes_.clear();
    return all;
  }

  static Table Copy(const ResultSlot (&t)[CSmsDlg::kSlots]) {
    return Table(std::begin(t), std::end(t));
  }
  static bool SameBytes(const Table& a, const ResultSlot (&b)[CSmsDlg::kSlots]) {
    return std::memcmp(a.data(), b, sizeof b) == 0;
  }
  static bool IsZero(const ResultSlot& r) {
    static const ResultSlot zero{};
    return std::memcmp(&r, &zero, sizeof r) == 0;
  }
  static std::string TextOf(const ResultSlot& r) { return r.text; }

  // After a command that ended before any request: nothing sent, both
  // tables as they were, no log file, no connection left open.
  void ExpectNothingSentOrLogged(const Table& sendBefore, const Table& queryBefore) {
    EXPECT_TRUE(SlotRequests().empty());
    EXPECT_TRUE(SameBytes(sendBefore, dlg_->m_SendResults));
    EXPECT_TRUE(SameBytes(queryBefore, dlg_->m_QueryResults));
    EXPECT_FALSE(std::filesystem::exists(kSendLog));
    EXPECT_FALSE(std::filesystem::exists(kQueryLog));
    EXPECT_TRUE(gateway_.WaitForOpenConnections(0));
  }

  // The submits and queries the gateway received: kind and fields.
  std::vector<std::vector<std::string>> SlotRequests() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& f : gateway_.Requests())
      if (fake_frame::Kind(f) != 0) {
        auto fields = fake_frame::Fields(f);
        fields.insert(fields.begin(), std::to_string(fake_frame::Kind(f)));
        out.push_back(fields);
      }
    return out;
  }

  static constexpr int kWaitMs = 3000;

  std::mutex scriptMutex_;
  std::optional<FakeAction> loginAnswer_;
  Script script_;
  std::atomic<int> slotRequests_{0};
  std::atomic<int> cursorAtLogin_{-1};
  std::vector<std::string> boxes_;
  std::unique_ptr<CSmsDlg> dlg_;
  FakeGateway gateway_;  // last: stopped first, before what its handler uses
};

}  // namespace cmdtest
