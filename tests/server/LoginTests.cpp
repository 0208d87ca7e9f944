// Logins against the real gateway as an attacker would try them: a flood of
// logins whose connections reset at once, more logins than the queue holds,
// checks that wait past their deadline, password guessing, accounts files
// that are no plain file, a planted link for add-account's temporary file,
// and sessions whose account changes underneath.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kTryLater = "系統錯誤，請稍後再試";
// How long the dialog waits for a reply before it gives up.
constexpr auto kDialogBound = 15s;
// Bound on waiting for the gateway to notice a changed accounts file.
constexpr auto kNoticeBound = 10s;
constexpr auto kPollStep = 50ms;
// An account whose check takes many times a normal one (Argon2id with this
// many passes over 64 MiB instead of 2), so that it holds a worker for a
// good while and the other logins meet a busy gateway.
constexpr unsigned long long kSlowPasses = 16;
constexpr std::size_t kSlowMemory = std::size_t{64} << 20;
constexpr int kFloodLogins = 200;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Adds an account with a costly hash straight to the accounts file.
void AddSlowAccount(const std::filesystem::path& data, const std::string& name,
                    const std::string& password) {
  ASSERT_GE(sodium_init(), 0);
  char hash[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(hash, password.data(), password.size(), kSlowPasses, kSlowMemory), 0);
  std::ofstream(data / "accounts", std::ios::app) << name << '\t' << hash << '\n';
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The replies of several clients in the order they came; -1 for a client
// that got none within `limit`.
struct Arrival {
  std::size_t client;
  Reply reply;
};
std::vector<Arrival> RepliesInOrder(std::vector<std::unique_ptr<RawClient>>& clients,
                                    Clock::duration limit) {
  std::vector<Arrival> order;
  std::vector<bool> done(clients.size(), false);
  auto end = Clock::now() + limit;
  while (order.size() < clients.size() && Clock::now() < end) {
    // The last first: were all replies there already, the ones that came at
    // once are still seen first.
    for (std::size_t i = clients.size(); i-- > 0;) {
      Reply r;
      if (!done[i] && clients[i]->Receive(r, 5ms) != RawClient::Outcome::kTimeout) {
        done[i] = true;
        order.push_back({i, r});
      }
    }
  }
  return order;
}

class Logins : public ::testing::Test {
 protected:
  void SetUp() override { AddAccount(data_.path(), "alice", "secret1"); }
  TempDir data_;
};

// What became of the logins, from the summary the gateway gives as it stops.
struct LoginCounts {
  long checked = -1, dropped = -1, late = -1, too_late = -1, shared = -1;
};
LoginCounts CountsAtStop(GatewayProcess& gateway) {
  gateway.Stop();
  std::smatch m;
  std::string log = gateway.Errors();
  LoginCounts counts;
  const std::regex summary(R"(logins: (\d+) checked \(\d+ accepted\), (\d+) dropped with their )"
                           R"(connection, \d+ refused with the queue full, (\d+) past their deadline)");
  if (std::regex_search(log, m, summary)) {
    counts.checked = std::stol(m[1]);
    counts.dropped = std::stol(m[2]);
    counts.late = std::stol(m[3]);
  }
  if (std::regex_search(log, m, std::regex(R"((\d+) refused as they could not be checked before)"))) {
    counts.too_late = std::stol(m[1]);
  }
  if (std::regex_search(log, m, std::regex(R"((\d+) answered by the check of the same login)"))) {
    counts.shared = std::stol(m[1]);
  }
  return counts;
}

// A gateway with one checking thread, busy with the slow account's login,
// and three more logins behind it.
class BusyLogins : public Logins {
 protected:
  void SetUp() override {
    Logins::SetUp();
    AddSlowAccount(data_.path(), "slow", "slowpw");
  }
  std::vector<Arrival> SlowLoginAndThreeMore(GatewayProcess& gateway) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<RawClient>(gateway.port()));
      clients.back()->Send(i == 0 ? LoginFrame("slow", "slowpw") : LoginFrame("alice", "secret1"));
    }
    return RepliesInOrder(clients, 60s);
  }
};

TEST_F(BusyLogins, BeyondTheQueueAreAnsweredAtOnce) {
  GatewayProcess gateway(data_.path(), {"--login-threads", "1", "--login-queue", "1",
                                        "--login-deadline", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  // One check runs and at most one waits; the rest are refused without
  // waiting for either, so a refusal comes before the slow check's answer.
  auto order = SlowLoginAndThreeMore(gateway);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_NE(order[0].client, 0u);
  EXPECT_EQ(order[0].reply.status, 4);
  EXPECT_EQ(order[0].reply.text, Cp950(kTryLater));
  for (const auto& a : order) {
    if (a.client == 0) {
      EXPECT_EQ(a.reply.status, 0);
    }
  }
  // At most one more could wait (none, if the worker had not yet taken the
  // slow one from the queue when the others came).
  EXPECT_GE(std::count_if(order.begin(), order.end(), [](const Arrival& a) { return a.reply.status == 4; }),
            2);
}

// Logins are admitted while they can be checked before their deadline, not
// up to a fixed count; one that could not be is refused at once (counted as
// such when the gateway stops). Logins come at once, each from an address of
// its own.
struct AdmissionCase {
  const char* name;
  std::vector<std::string> options;
  int clients;
  bool all_accepted;  // else: some accepted, the rest refused for their deadline
};

void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }

class Admission : public Logins, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, ByDeadline) {
  const AdmissionCase& c = GetParam();
  GatewayProcess gateway(data_.path(), c.options);
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < c.clients; ++i) {
    std::string from = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
    clients.push_back(std::make_unique<RawClient>(gateway.port(), from.c_str()));
    ASSERT_TRUE(clients.back()->Send(LoginFrame("alice", "secret1"))) << from;
  }
  auto order = RepliesInOrder(clients, 60s);
  EXPECT_EQ(order.size(), static_cast<std::size_t>(c.clients));
  auto accepted = std::count_if(order.begin(), order.end(),
                                [](const Arrival& a) { return a.reply.status == 0; });
  gateway.Stop();
  std::string log = gateway.Errors();
  std::smatch m;
  long too_late = -1;
  if (std::regex_search(log, m, std::regex(R"((\d+) refused as they could not be checked before)"))) {
    too_late = std::stol(m[1]);
  }
  if (c.all_accepted) {
    EXPECT_EQ(accepted, c.clients) << log;
    EXPECT_EQ(too_late, 0) << log;
  } else {
    EXPECT_GE(accepted, 1) << log;
    EXPECT_GE(too_late, 1) << log;
  }
}

// The first case takes a deadline beyond this machine's worst, so that it
// shows the fixed bound gone (200 were refused beyond 64 + the workers);
// the second a deadline that one worker cannot meet for them all.
INSTANTIATE_TEST_SUITE_P(Logins, Admission,
                         ::testing::Values(AdmissionCase{"TwoHundredOnTheDefaultWorkers",
                                                         {"--login-deadline", "60"}, 200, true},
                                           AdmissionCase{"BeyondWhatOneWorkerChecksInTime",
                                                         {"--login-threads", "1",
                                                          "--login-deadline", "1"},
                                                         40, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four logins that each take far longer than the deadline: the one being
// checked is answered at its deadline, and the three behind it are answered
// status 4 too, never checked: at their deadline, dropped then, or at once,
// refused as they could not be checked by then.
TEST_F(BusyLogins, NotCheckedByTheDeadlineAreAnsweredThen) {
  GatewayProcess gateway(data_.path(), {"--login-threads", "1", "--login-deadline", "0.1"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(gateway.port()));
    clients.back()->Send(LoginFrame("slow", "slowpw"));
  }
  auto order = RepliesInOrder(clients, 30s);
  ASSERT_EQ(order.size(), 4u);
  for (const auto& a : order) {
    EXPECT_EQ(a.reply.status, 4) << "client " << a.client;
    EXPECT_EQ(a.reply.text, Cp950(kTryLater)) << "client " << a.client;
  }
  LoginCounts counts = CountsAtStop(gateway);
  // (All four are late if the worker only woke after the deadline.)
  EXPECT_GE(counts.late + counts.too_late, 3) << gateway.Errors();
  EXPECT_LE(counts.checked, 1) << gateway.Errors();
}

// Logins whose connections reset once the gateway had read them used to
// stay queued and be checked one after another, the honest login behind
// them all; now they are dropped with their connections.
TEST_F(Logins, ResetFloodLeavesAnHonestLoginWithinTheDialogsBound) {
  // A queue long enough for the whole flood: each of its logins is taken
  // (and all its connections, though they come from one address).
  GatewayProcess gateway(data_.path(), {"--login-threads", "1", "--login-queue", "1000",
                                        "--login-deadline", "60", "--max-per-address", "1000"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < kFloodLogins; ++i) {
    flood.push_back(std::make_unique<RawClient>(gateway.port()));
    ASSERT_TRUE(flood.back()->Send(LoginFrame("alice", "secret1")));
  }
  // Answered at once from the event loop, after the frames that came before.
  ASSERT_EQ(RawClient(gateway.port()).Ask(QueryFrame("0912345678", "1")).status, 9);
  for (auto& c : flood) c->Reset();

  RawClient honest(gateway.port());
  ASSERT_TRUE(honest.Send(LoginFrame("alice", "secret1")));
  Reply r;
  ASSERT_EQ(honest.Receive(r, kDialogBound), RawClient::Outcome::kReply)
      << "no answer within the dialog's " << kDialogBound.count() << " s";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(honest.Ask(SubmitFrame("0912345678", "after the flood")).status, 0);
  LoginCounts counts = CountsAtStop(gateway);
  // The flood costs few checks: its logins are dropped with their
  // connections or, when the first check ends before the resets come (a
  // slow machine, a sanitizer build), answered by that one check.
  EXPECT_GE(counts.dropped + counts.shared, kFloodLogins / 2) << gateway.Errors();
  EXPECT_LE(counts.checked, kFloodLogins / 2) << gateway.Errors();
}

// A login that repeats one queued or under way (the same address, account
// and password) shares its check and its answer: a flood of one login costs
// a check at a time, so that an honest client from the flood's own address
// is answered within about one check. Another password or address is a
// login of its own.
TEST_F(Logins, RepeatsOfOneLoginShareItsCheck) {
  constexpr int kRepeats = 60;
  GatewayProcess gateway(data_.path(), {"--login-deadline", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  struct Row {
    const char* from;
    const char* password;
    int status;
  };
  std::vector<Row> rows(kRepeats, Row{"127.0.0.1", "secret1", 0});
  rows.push_back({"127.0.0.1", "wrong", 1});
  rows.push_back({"127.0.0.2", "secret1", 0});
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const Row& r : rows) {
    clients.push_back(std::make_unique<RawClient>(gateway.port(), r.from));
    ASSERT_TRUE(clients.back()->Send(LoginFrame("alice", r.password)));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Reply reply;
    ASSERT_EQ(clients[i]->Receive(reply, 60s), RawClient::Outcome::kReply) << i;
    EXPECT_EQ(reply.status, rows[i].status) << i;
  }
  EXPECT_EQ(clients.front()->Ask(SubmitFrame("0912345678", "shared")).status, 0);
  LoginCounts counts = CountsAtStop(gateway);
  // At most one check of the repeated login per worker's turn, and one each
  // for the other two.
  EXPECT_GE(counts.checked, 3) << gateway.Errors();
  EXPECT_LE(counts.checked, 10) << gateway.Errors();
}

TEST_F(Logins, GuessesForAnAccountAreThrottledAndLoggedWithoutPasswords) {
  AddAccount(data_.path(), "bob", "pw2");
  GatewayProcess gateway(data_.path(), {"--login-backoff", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const std::string guesses[] = {"guess1", "guess2", "guess3"};
  for (const auto& guess : guesses) {
    EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", guess)).status, 1);
  }
  // Now even the right password is refused unchecked, and said to be a
  // passing trouble, not a wrong password.
  Reply refused = RawClient(gateway.port()).Ask(LoginFrame("alice", "secret1"));
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.text, Cp950(kTryLater));
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("bob", "pw2")).status, 0);

  EXPECT_TRUE(gateway.ErrorsShow("logins for this account wait 60 s")) << gateway.Errors();
  std::string log = gateway.Errors();
  EXPECT_EQ(Count(log, " failed login from 127.0.0.1 for account 'alice'"), 3u) << log;
  EXPECT_NE(log.find("logins for this account wait 60 s"), std::string::npos) << log;
  for (const char* secret : {"guess1", "guess2", "guess3", "secret1", "pw2"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Guessing an account from elsewhere does not lock its owner out: the
// address she logged in from before passes the account's wait, while a new
// address is held by it, and so are the guessers.
TEST_F(Logins, TheOwnersKnownAddressPassesTheAccountsWait) {
  GatewayProcess gateway(data_.path(), {"--login-backoff", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  const char* const owner = "127.0.0.5";
  ASSERT_EQ(RawClient(gateway.port(), owner).Ask(LoginFrame("alice", "secret1")).status, 0);
  for (int i = 0; i < 6; ++i) {  // from two addresses, within their own free failures
    const char* guesser = i % 2 == 0 ? "127.0.0.2" : "127.0.0.3";
    RawClient(gateway.port(), guesser).Ask(LoginFrame("alice", "guess" + std::to_string(i)));
  }
  EXPECT_EQ(RawClient(gateway.port(), "127.0.0.2").Ask(LoginFrame("alice", "secret1")).status, 4);
  EXPECT_EQ(RawClient(gateway.port(), "127.0.0.7").Ask(LoginFrame("alice", "secret1")).status, 4);
  for (int i = 0; i < 3; ++i) {
    RawClient client(gateway.port(), owner);
    EXPECT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0) << "login " << i;
    EXPECT_EQ(client.Ask(SubmitFrame("0912345678", "still mine")).status, 0);
  }
  // Her logins did not end the wait for anybody else.
  EXPECT_EQ(RawClient(gateway.port(), "127.0.0.3").Ask(LoginFrame("alice", "guess9")).status, 4);
}

TEST_F(Logins, GuessesFromAnAddressAreThrottledForEveryAccount) {
  AddAccount(data_.path(), "bob", "pw2");
  GatewayProcess gateway(data_.path(), {"--login-backoff", "60"});
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  for (int i = 0; i < 10; ++i) {  // one try each for ten names: no name waits
    EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("user" + std::to_string(i), "x")).status, 1);
  }
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("bob", "pw2")).status, 4);
  EXPECT_EQ(RawClient(gateway.port(), "127.0.0.2").Ask(LoginFrame("bob", "pw2")).status, 0);
  EXPECT_TRUE(gateway.ErrorsShow("logins from this address wait 60 s")) << gateway.Errors();
}

// Submits and queries until the gateway says the session has ended.
bool SessionEnds(RawClient& session) {
  for (auto end = Clock::now() + kNoticeBound; Clock::now() < end;) {
    int status = session.Ask(QueryFrame("0912345678", "1")).status;
    if (status == 9) return true;
    if (status != 3) return false;  // not found: the session still holds
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

TEST_F(Logins, SessionsEndWhenTheirAccountChanges) {
  AddAccount(data_.path(), "bob", "pw2");
  AddAccount(data_.path(), "carol", "pw3");
  GatewayProcess gateway(data_.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient alice(gateway.port()), bob(gateway.port()), carol(gateway.port());
  ASSERT_EQ(alice.Ask(LoginFrame("alice", "secret1")).status, 0);
  ASSERT_EQ(bob.Ask(LoginFrame("bob", "pw2")).status, 0);
  ASSERT_EQ(carol.Ask(LoginFrame("carol", "pw3")).status, 0);

  AddAccount(data_.path(), "alice", "changed");  // a new password
  std::string kept;  // bob removed, as an administrator would edit the file
  std::ifstream in(data_.path() / "accounts");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("bob\t", 0) != 0) kept += line + '\n';
  }
  std::ofstream(data_.path() / "edited") << kept;
  std::filesystem::rename(data_.path() / "edited", data_.path() / "accounts");

  EXPECT_TRUE(SessionEnds(alice));
  EXPECT_TRUE(SessionEnds(bob));
  EXPECT_EQ(alice.Ask(SubmitFrame("0912345678", "after the change")).status, 9);
  EXPECT_EQ(carol.Ask(SubmitFrame("0912345678", "unchanged")).status, 0);
  EXPECT_EQ(alice.Ask(LoginFrame("alice", "changed")).status, 0);
  EXPECT_EQ(alice.Ask(SubmitFrame("0912345678", "logged in again")).status, 0);
}

TEST_F(Logins, AccountsFileThatIsNoPlainFileStopsEveryCommandWithAMessage) {
  std::filesystem::remove(data_.path() / "accounts");
  ASSERT_EQ(mkfifo((data_.path() / "accounts").c_str(), 0600), 0);
  const std::string data = data_.path().string();
  const std::vector<std::string> commands[] = {
      {"--data", data, "--listen", "127.0.0.1:0", "--simulate"},
      {"accounts", "--data", data},
      {"add-account", "bob", "--data", data},
  };
  for (const auto& args : commands) {
    RunResult r = RunGateway(args, "pw2\n", 10s);
    EXPECT_FALSE(r.signalled) << args[0] << ": hung on the FIFO";
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.err.find("accounts: not a regular file (a FIFO)"), std::string::npos) << r.err;
  }
}

TEST_F(Logins, AccountsFileSwappedAtRunTimeIsASystemErrorUntilRepaired) {
  const auto file = data_.path() / "accounts";
  const std::string good = ReadAll(file);
  GatewayProcess gateway(data_.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient session(gateway.port());
  ASSERT_EQ(session.Ask(LoginFrame("alice", "secret1")).status, 0);

  struct Swap {
    const char* name;
    void (*make)(const std::filesystem::path&);
  } swaps[] = {
      {"Fifo", [](const std::filesystem::path& p) { mkfifo(p.c_str(), 0600); }},
      {"Directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"BadLine", [](const std::filesystem::path& p) { std::ofstream(p) << "alice-without-hash\n"; }},
  };
  // The accounts read before stay in force while the file is broken, as a
  // broken configuration or password file keeps the settings in force.
  // Each swap is one step (a missing file would be a valid one: no accounts).
  const auto side = data_.path() / "swapped-out";
  for (const Swap& s : swaps) {
    s.make(side);
    ASSERT_EQ(renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE), 0)
        << s.name << ": " << std::strerror(errno);
    std::filesystem::remove_all(side);
    EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "secret1")).status, 0) << s.name;
    EXPECT_EQ(session.Ask(QueryFrame("0912345678", "1")).status, 3) << s.name;
  }
  EXPECT_TRUE(gateway.ErrorsShow("accounts: line 1 is not an account; the 1 account(s) read "
                                 "before stay in force until it is fixed"))
      << gateway.Errors();
  EXPECT_TRUE(gateway.ErrorsShow("accounts: not a regular file (a FIFO)")) << gateway.Errors();
  std::filesystem::remove_all(file);
  std::ofstream(file, std::ios::binary) << good;
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "secret1")).status, 0);
  EXPECT_TRUE(gateway.ErrorsShow("accounts reads again: its accounts are in force")) << gateway.Errors();
}

TEST_F(Logins, AddAccountNeverWritesThroughAPlantedLink) {
  TempDir elsewhere;
  const auto victim = elsewhere.path() / "victim";
  std::ofstream(victim) << "untouched";
  std::filesystem::create_symlink(victim, data_.path() / "accounts.new");
  RunResult r = RunGateway({"add-account", "bob", "--data", data_.path().string()}, "pw2\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadAll(victim), "untouched");
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "accounts.new"));
  EXPECT_EQ(RunGateway({"accounts", "--data", data_.path().string()}).out, "alice\nbob\n");
  struct stat st {};
  ASSERT_EQ(lstat((data_.path() / "accounts").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whether any writable memory of the process holds `needle`, from /proc.
// Regions beyond a reservation's size (a sanitizer's shadow) are skipped.
constexpr unsigned long kLargestRegion = 1ul << 30;
constexpr std::size_t kScanChunk = 1 << 20;
bool MemoryHolds(pid_t pid, const std::string& needle, std::size_t& scanned) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  std::string chunk;
  scanned = 0;
  for (std::string line; std::getline(maps, line);) {
    unsigned long begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' ||
        perms[1] != 'w' || end - begin > kLargestRegion) {
      continue;
    }
    // Chunks overlap by the needle's length, so none is missed at a seam.
    for (unsigned long at = begin; at < end; at += kScanChunk) {
      std::size_t size = std::min<unsigned long>(end - at, kScanChunk + needle.size());
      chunk.assign(size, '\0');
      mem.clear();
      mem.seekg(static_cast<std::streamoff>(at));
      if (!mem.read(chunk.data(), static_cast<std::streamsize>(size))) break;
      scanned += size;
      if (chunk.find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

// Once a login is answered, its password is nowhere in the gateway's memory:
// not in the connection's receive buffer, not in a queued job or the copy a
// worker checked, not in freed memory.
TEST_F(Logins, PasswordsLeaveNoCopyInTheGatewaysMemory) {
  const std::string right = "Qz8kW3jX", wrong = "Vb5nM2qL";
  AddAccount(data_.path(), "bob", right);
  GatewayProcess gateway(data_.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  RawClient session(gateway.port());
  ASSERT_EQ(session.Ask(LoginFrame("bob", right)).status, 0);
  ASSERT_EQ(RawClient(gateway.port()).Ask(LoginFrame("bob", wrong)).status, 1);
  ASSERT_EQ(session.Ask(QueryFrame("0912345678", "1")).status, 3);  // the loop moved on

  // The gateway makes itself not dumpable: only a tracer with CAP_SYS_PTRACE
  // (root) may read its memory.
  std::ifstream mem("/proc/" + std::to_string(gateway.pid()) + "/mem", std::ios::binary);
  if (!mem) GTEST_SKIP() << "the gateway's memory is not readable without CAP_SYS_PTRACE";
  for (const std::string& password : {right, wrong}) {
    std::size_t scanned = 0;
    EXPECT_FALSE(MemoryHolds(gateway.pid(), password, scanned)) << password;
    EXPECT_GT(scanned, std::size_t{1} << 20);
  }
}

}  // namespace
}  // namespace srvtest
