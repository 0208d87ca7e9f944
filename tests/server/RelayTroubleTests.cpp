// The relay mode of the real gateway while Kannel is not set up or cannot be
// reached, against a stand-in smsbox on loopback: the gateway starts, takes
// messages and keeps them 傳送中, says once what is missing (not a line per
// message), and sends them once it is mended, on either store engine; and
// the test numbers are plain numbers there unless asked for.
#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"
#include "Smsbox.h"
#include "StoreEngines.h"

namespace srvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The last check searches everything the gateway printed for this word, so it must not turn up
// there by chance; the file name kannel-password does not contain it.
constexpr const char* kPassword = "kannel-pw-7";
// The body is exactly 32 bytes, as Content-Length says, and its words come back in the
// LoginRefused warning below, so the two change together.
constexpr const char* kLoginRefusal =
    "403 Forbidden\r\nContent-Length: 32\r\n\r\nAuthorization failed for sendsms";

// The search resumes one character past the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The stream is a temporary, closed at the end of its statement, so the text is on disk before the
// mode is set. Mode 0600 matters: the gateway refuses a password file that others can read, as the
// reload tests show.
void WritePassword(const fs::path& file) {
  std::ofstream(file) << kPassword << "\n";
  fs::permissions(file, fs::perms(0600));
}

// Waits (at most `limit`) until the gateway's standard output holds `text`.
bool OutputShows(const GatewayProcess& gateway, const std::string& text,
                 std::chrono::milliseconds limit = 30s) {
  // The deadline is tested only after a failed search, so the output is looked at at least once,
  // even with a limit of zero.
  auto end = std::chrono::steady_clock::now() + limit;
  while (gateway.Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What keeps messages from Kannel, and how it is mended.
struct TroubleCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  enum class Kind { kNoPasswordFile, kLoginRefused, kNothingListening } kind;
  // Each placeholder may stand here once at most, because only its first occurrence is replaced.
  const char* told;   // the warning's words; {url} and {file} filled in
  const char* ended;  // the line once it is mended
};

// The texts are compared word for word, including what the system and the HTTP library say about
// the error. Each stops just before the part that varies from run to run, such as the time after
// "since".
const TroubleCase kTroubles[] = {
    {"NoPasswordFile", TroubleCase::Kind::kNoPasswordFile,
     "relay: Kannel is not set up: cannot read the Kannel password file {file}: No such file or "
     "directory; messages go once the file can be read; ",
     "relay: the Kannel password file {file} is read (trouble since "},
    {"LoginRefused", TroubleCase::Kind::kLoginRefused,
     "relay: Kannel refuses the login of sendsms-user 'office' (403 Authorization failed for "
     "sendsms): the password in {file} is not the one Kannel has; ",
     "relay: Kannel at {url} answers again (trouble since "},
    {"NothingListening", TroubleCase::Kind::kNothingListening,
     "relay: nothing answers at {url} (Couldn't connect to server): Kannel's smsbox is not running "
     "or cannot be reached; ",
     "relay: Kannel at {url} answers again (trouble since "},
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

// The body shared by both engines. A failed ASSERT only leaves this function, which is enough
// because the tests calling it do nothing afterwards.
void MessagesWaitAndGoOnceMended(const TroubleCase& c, Engine engine) {
  using Kind = TroubleCase::Kind;
  TempDir dir;
  const fs::path data = dir.path() / "data", password = dir.path() / "kannel-password";
  if (c.kind != Kind::kNoPasswordFile) WritePassword(password);
  // The port is chosen before anything listens on it, so that the gateway can be given an address
  // that is dead now and a smsbox can appear there later.
  const std::uint16_t port = FreePort();
  std::unique_ptr<Smsbox> smsbox;
  // With nothing listening, smsbox stays null until the switch below mends the trouble; before
  // that, only the case without a password file may use it. That case gets an accepting smsbox, so
  // a message sent too early would be seen.
  if (c.kind != Kind::kNothingListening) {
    smsbox = std::make_unique<Smsbox>(c.kind == Kind::kLoginRefused ? kLoginRefusal : Smsbox::kAccepted, port);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cgi-bin/sendsms";
  auto fill = [&](std::string text) {
    for (auto [key, value] : {std::pair{"{url}", url}, {"{file}", password.string()}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, std::strlen(key), value);
    }
    return text;
  };
  // AddAccount and the gateway get the same list, so both work with the same store settings. Port
  // 0 lets the system pick a free port for the delivery reports.
  const std::vector<std::string> options =
      WithStoreOn(engine, {"--kannel", url, "--kannel-user", "office", "--kannel-password-file",
                           password.string(), "--dlr-listen", "127.0.0.1:0"});
  AddAccount(data, "alice", "secret1", options);
  GatewayProcess gateway(data, options);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();

  RawClient client(gateway.port());
  ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
  Reply one = client.Ask(SubmitFrame("0912345678", "one"));
  Reply two = client.Ask(SubmitFrame("0912345679", "two"));
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(two.status, 0);
  const std::string told = fill(c.told);
  // Waiting for the warning first makes the pause count from it: 2 s and 4 s are 6 s, so 7 s take
  // in both retries.
  ASSERT_TRUE(gateway.ErrorsShow(told)) << gateway.Errors();
  // Two retries later (after 2 s and 4 s more) still one line, and no line
  // per message.
  std::this_thread::sleep_for(7s);
  for (const Reply* r : {&one, &two}) {
    // A query names the number together with the reference from the submit's reply, so each
    // message is asked for under its own number.
    Reply answer = client.Ask(QueryFrame(r == &one ? "0912345678" : "0912345679", r->text));
    EXPECT_EQ(answer.status, 1) << "傳送中";
  }
  std::string errors = gateway.Errors();
  EXPECT_EQ(Count(errors, told), 1u) << errors;
  EXPECT_EQ(Count(errors, "message(s) wait (傳送中)"), 1u) << errors;
  // The space after the 1 keeps a line about relay 10 from matching.
  EXPECT_EQ(gateway.Output().find("relay 1 "), std::string::npos) << gateway.Output();
  if (c.kind == Kind::kNoPasswordFile) {
    EXPECT_EQ(smsbox->Requests(), "") << "sent without a password";
  }

  // Only the outside is mended: the gateway gets no signal and no restart, and has to notice by
  // itself. The new smsbox must take the old port, the only one the gateway knows.
  switch (c.kind) {
    case Kind::kNoPasswordFile: WritePassword(password); break;
    case Kind::kLoginRefused: smsbox->SetAnswer(Smsbox::kAccepted); break;
    case Kind::kNothingListening: smsbox = std::make_unique<Smsbox>(Smsbox::kAccepted, port); break;
  }
  EXPECT_TRUE(OutputShows(gateway, "relay " + one.text + " accepted by Kannel")) << gateway.Output();
  EXPECT_TRUE(OutputShows(gateway, "relay " + two.text + " accepted by Kannel")) << gateway.Output();
  EXPECT_TRUE(gateway.ErrorsShow(fill(c.ended))) << gateway.Errors();
  // Shows that the password came from the file and reached Kannel; by now every case has a smsbox.
  EXPECT_NE(smsbox->Requests().find("password=" + std::string(kPassword)), std::string::npos);
  EXPECT_EQ(gateway.Stop(), 0);
  // Checked after the stop, so that lines written while shutting down are searched as well.
  EXPECT_EQ((gateway.Output() + gateway.Errors()).find(kPassword), std::string::npos);
}

class RelayTrouble : public ::testing::TestWithParam<TroubleCase> {};
class PgRelayTrouble : public ::testing::TestWithParam<TroubleCase> {};

TEST_P(RelayTrouble, MessagesWaitAndGoOnceMended) {
  MessagesWaitAndGoOnceMended(GetParam(), Engine::kSqlite);
}
TEST_P(PgRelayTrouble, MessagesWaitAndGoOnceMended) {
  MessagesWaitAndGoOnceMended(GetParam(), Engine::kPostgres);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayTrouble, ::testing::ValuesIn(kTroubles),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Cases, PgRelayTrouble, ::testing::ValuesIn(kTroubles),
                         [](const auto& info) { return std::string(info.param.name); });

// In relay mode the test numbers are numbers like any other (a phone may
// have one): answered at once and sent, unless --test-numbers keeps their
// test behaviour (and keeps them from Kannel).
TEST(RelayTestNumbers, ArePlainNumbersUnlessAskedFor) {
  struct Case {
    const char* number;
    bool test_numbers;
    RawClient::Outcome outcome;  // of the submit, within 3 s
    bool sent;
  };
  const Case cases[] = {
      {"0900000111", false, RawClient::Outcome::kReply, true},
      {"0900000222", false, RawClient::Outcome::kReply, true},
      {"0900000333", false, RawClient::Outcome::kReply, true},
      {"0900000222", true, RawClient::Outcome::kTimeout, false},
      {"0900000333", true, RawClient::Outcome::kClosed, false},
  };
  // The switch is a start option, so each setting gets its own gateway, store and smsbox, and runs
  // only the rows that name it.
  for (bool test_numbers : {false, true}) {
    SCOPED_TRACE(test_numbers ? "--test-numbers" : "plain");
    TempDir dir;
    const fs::path data = dir.path() / "data", password = dir.path() / "kannel-password";
    AddAccount(data, "alice", "secret1");
    WritePassword(password);
    Smsbox smsbox;
    std::vector<std::string> options{"--kannel", smsbox.url(), "--kannel-user", "office",
                                     "--kannel-password-file", password.string(), "--dlr-listen",
                                     "127.0.0.1:0"};
    if (test_numbers) options.push_back("--test-numbers");
    GatewayProcess gateway(data, options);
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    for (const Case& c : cases) {
      if (c.test_numbers != test_numbers) continue;
      SCOPED_TRACE(c.number);
      // Each row needs a fresh login, because the silent number leaves its connection unanswered
      // and the hang-up number closes it.
      RawClient client(gateway.port());
      ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
      ASSERT_TRUE(client.Send(SubmitFrame(c.number, "test number")));
      Reply r;
      EXPECT_EQ(client.Receive(r, 3s), c.outcome);
      if (c.outcome == RawClient::Outcome::kReply) {
        EXPECT_EQ(r.status, 0) << r.text;
      }
      if (c.sent) {
        EXPECT_TRUE(smsbox.WaitFor(std::string("to=") + c.number)) << smsbox.Requests();
      }
    }
    if (test_numbers) {
      EXPECT_TRUE(gateway.ErrorsShow("test numbers on (--test-numbers)")) << gateway.Errors();
      EXPECT_EQ(smsbox.Requests().find("to=09000002"), std::string::npos) << smsbox.Requests();
    }
  }
}

}  // namespace
}  // namespace srvtest
