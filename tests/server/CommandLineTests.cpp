// The gateway's command line and accounts: bad input gives a message and a
// non-zero exit, never a crash; passwords are kept only as Argon2id hashes.
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "RawClient.h"

namespace srvtest {
namespace {

// Runs the gateway executable as a child process and judges it from outside, by exit code,
// standard output, standard error and the files in its data directory. Tables of cases drive
// parameterised tests that pass one command line each to RunGateway and look for a part of the
// expected message. RunOnTerminal does the same for password prompts, which it answers over a
// pseudo-terminal. Tests that need a live server hold a GatewayProcess and log in through
// RawClient, after AddAccount has stored the account. Each test or terminal case works in a fresh
// TempDir, so cases do not depend on one another.
struct BadLine {
  const char* name;
  std::vector<std::string> args;  // "{data}" stands for a fresh data directory, "{file}" for a file
  // In the table below 2 goes with a line refused for its options or arguments. 1 goes with a
  // well-formed line that fails on what it names, such as a file where the data directory should
  // be or an account name that cannot be stored.
  int exit_code;
  // Null means that only the exit code and the program's prefix are checked, which is why short
  // rows can leave it out.
  const char* message = nullptr;  // a part of what is said on standard error
};

// Several rows sit just past a bound: port 65536 is one over the largest 16-bit number, 525601
// minutes is one over 365 * 24 * 60 = 525600, 3601 seconds is one over an hour, and /33 is one
// over the 32 bits of an IPv4 address. The Chinese account name has only five characters, but at
// two bytes each in CP950 it takes 10 bytes, more than the nine of "ninechars".
const BadLine kBadLines[] = {
    {"UnknownOption", {"--verbose"}, 2},
    {"UnknownCommand", {"send"}, 2},
    {"OptionWithoutValue", {"--listen"}, 2},
    {"ListenWithoutPort", {"--listen", "127.0.0.1"}, 2},
    {"ListenBadAddress", {"--listen", "localhost:8000"}, 2},
    {"ListenPortTooLarge", {"--listen", "127.0.0.1:65536"}, 2},
    {"DeliverAfterNotANumber", {"--deliver-after", "soon"}, 2},
    {"DeliverAfterNegative", {"--deliver-after", "-1"}, 2},
    {"DeliverAfterInfinite", {"--deliver-after", "inf"}, 2},
    {"IdleTimeoutZero", {"--idle-timeout", "0"}, 2},
    {"MaxConnectionsZero", {"--max-connections", "0"}, 2},
    {"MaxPerAddressZero", {"--max-per-address", "0"}, 2},
    {"MaxFilesTooFew", {"--max-files", "3"}, 2},
    {"OutboxBufferTooSmall", {"--outbox-buffer", "10"}, 2},
    {"StoreWaitNegative", {"--store-wait", "-1"}, 2},
    {"SyncUnknown", {"--sync", "sometimes"}, 2},
    {"AddAccountWithoutName", {"add-account"}, 2},
    {"ServeOptionOnList", {"list", "--sync", "off"}, 2},
    {"ExtraArgument", {"list", "now"}, 2},
    {"DataIsAFile", {"--data", "{file}", "--listen", "127.0.0.1:0", "--simulate"}, 1},
    {"DataUnderAFile", {"--data", "{file}/sub", "--listen", "127.0.0.1:0", "--simulate"}, 1},
    {"ListDataIsAFile", {"list", "--data", "{file}"}, 1},
    {"AddAccountNameTooLong", {"add-account", "ninechars", "--data", "{data}"}, 1},
    {"AddAccountChineseNameTooLong", {"add-account", "王小明先生", "--data", "{data}"}, 1},
    {"AddAccountNameWithBlank", {"add-account", "a b", "--data", "{data}"}, 1},
    {"AddAccountNoCp950Form", {"add-account", "😀", "--data", "{data}"}, 1},
    {"KannelWithoutUser", {"--kannel", "http://127.0.0.1:9/cgi-bin/sendsms",
                           "--kannel-password-file", "{file}"}, 2},
    {"KannelWithoutPasswordFile", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u"}, 2},
    {"KannelNotHttp", {"--kannel", "ftp://127.0.0.1/", "--kannel-user", "u",
                       "--kannel-password-file", "{file}"}, 2},
    {"SenderWithoutKannel", {"--sender", "Office"}, 2},
    {"DlrListenWithoutKannel", {"--dlr-listen", "127.0.0.1:0"}, 2},
    {"DlrListenBadAddress", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                             "--kannel-password-file", "{file}", "--dlr-listen", "any:80"}, 2},
    {"CountryCodeLetters", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                            "--kannel-password-file", "{file}", "--country-code", "TW"}, 2},
    {"CountryCodeLeadingZero", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                                "--kannel-password-file", "{file}", "--country-code", "0886"}, 2},
    {"KannelOptionOnList", {"list", "--kannel", "http://127.0.0.1:9/"}, 2},
    {"DlrListenWildcardWithoutUrlBase", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                                         "--kannel-password-file", "{file}", "--dlr-listen",
                                         "0.0.0.0:8001"}, 2, "--dlr-url-base"},
    {"DlrUrlBaseWithoutKannel", {"--dlr-url-base", "http://192.0.2.10:8001"}, 2},
    {"DlrUrlBaseNotHttp", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                           "--kannel-password-file", "{file}", "--dlr-url-base", "ftp://192.0.2.10"},
     2, "--dlr-url-base"},
    {"DlrUrlBaseWithoutHost", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                               "--kannel-password-file", "{file}", "--dlr-url-base", "http://"},
     2, "--dlr-url-base"},
    {"DlrUrlBaseWithQuery", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                             "--kannel-password-file", "{file}", "--dlr-url-base",
                             "http://192.0.2.10:8001/?a=1"}, 2, "--dlr-url-base"},
    {"DlrUrlBaseWithBlank", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                             "--kannel-password-file", "{file}", "--dlr-url-base",
                             "http://192.0.2.10 :8001"}, 2, "--dlr-url-base"},
    {"RepliesFromWithoutKannel", {"--replies-from", "192.0.2.1"}, 2, "--replies-from"},
    {"RepliesFromNotAnAddress", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                                 "--kannel-password-file", "{file}", "--replies-from",
                                 "192.0.2.1,kannel.example"}, 2, "--replies-from"},
    {"RepliesFromBlockTooWide", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                                 "--kannel-password-file", "{file}", "--replies-from",
                                 "192.0.2.0/33"}, 2, "--replies-from"},
    {"RepliesFromEmptyEntry", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                               "--kannel-password-file", "{file}", "--replies-from",
                               "192.0.2.1,"}, 2, "--replies-from"},
    {"ValidityWithoutKannel", {"--validity", "60"}, 2},
    {"ValidityZero", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                      "--kannel-password-file", "{file}", "--validity", "0"}, 2},
    {"ValidityOverAYear", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                           "--kannel-password-file", "{file}", "--validity", "525601"}, 2},
    {"ValidityNotMinutes", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                            "--kannel-password-file", "{file}", "--validity", "1.5"}, 2},
    {"RelayWindowWithoutKannel", {"--relay-window", "64"}, 2, "--relay-window"},
    {"StoreUriWithPassword", {"--simulate", "--store", "postgresql://gw:pw@db.example/sorvane"}, 2,
     "--store: the URI holds a password"},
    {"StoreNotAUri", {"--simulate", "--store", "/var/lib/sorvane-gateway/messages.db"}, 2,
     "--store takes a PostgreSQL connection URI"},
    {"CopyStoreWithoutTarget", {"copy-store", "--data", "{data}"}, 2, "copy-store needs --to"},
    {"CopyStoreTargetWithPassword",
     {"copy-store", "--to", "postgresql://gw:pw@db.example/sorvane", "--data", "{data}"}, 2,
     "--to: the URI holds a password"},
    {"ToOutsideCopyStore", {"status", "--to", "postgresql://db.example/sorvane"}, 2,
     "--to only applies to copy-store"},
    {"CopyStoreWithoutStore", {"copy-store", "--to", "postgresql://127.0.0.1:1/none", "--data",
                               "{data}"}, 1, "no such directory"},
    {"RelayWindowZero", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                         "--kannel-password-file", "{file}", "--relay-window", "0"}, 2, "--relay-window"},
    {"RelayWindowTooLarge", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                             "--kannel-password-file", "{file}", "--relay-window", "4097"}, 2,
     "--relay-window"},
    {"RelayLeaseWithoutKannel", {"--relay-lease", "30"}, 2, "--relay-lease"},
    {"RelayLeaseShorterThanATurnMayWait", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                                           "--kannel-password-file", "{file}", "--relay-lease", "9"},
     2, "--relay-lease"},
    {"RelayLeaseOverAnHour", {"--kannel", "http://127.0.0.1:9/", "--kannel-user", "u",
                              "--kannel-password-file", "{file}", "--relay-lease", "3601"},
     2, "--relay-lease"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadLine. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadLine& b, std::ostream* os) { *os << b.name; }

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, ExitsWithAMessage) {
  TempDir dir;
  // The file is made for every case, used or not, while "data" is only a path that nothing here
  // creates. The temporary stream is closed at the end of the statement, so the content is on disk
  // before the gateway starts.
  std::ofstream(dir.path() / "file") << "not a directory";
  std::vector<std::string> args;
  // Each argument is copied, because the placeholders are replaced in place and the table is
  // const.
  for (std::string a : GetParam().args) {
    // The first entry spells out std::pair and so fixes the type of the second. Only the first
    // occurrence of each key in an argument is replaced: "{file}/sub" becomes the path of the
    // plain file followed by "/sub", a directory that cannot exist.
    for (auto [key, value] : {std::pair{"{data}", dir.path() / "data"}, {"{file}", dir.path() / "file"}}) {
      if (auto at = a.find(key); at != std::string::npos) a.replace(at, std::strlen(key), value.string());
    }
    args.push_back(a);
  }
  // The input is a password that add-account accepts, so the add-account rows with a bad name can
  // fail only for the name. The other rows get the same input.
  RunResult r = RunGateway(args, "secret1\n");
  // Checked apart from the exit code, so that a crash is reported as a crash and not just as a
  // wrong number.
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exit_code, GetParam().exit_code);
  // The prefix shows that the gateway itself explained the refusal; a bare exit code would not be
  // enough.
  EXPECT_NE(r.err.find("sorvane-gateway: "), std::string::npos) << r.err;
  if (GetParam().message) {
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  }
}

// The name field becomes part of the test's name, so within a table it must be unique and made of
// letters and digits. GoogleTest rejects duplicates, blanks and dashes.
INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLine, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return std::string(info.param.name); });

// The help must go to standard output with exit code 0, unlike the refusals above, which speak on
// standard error. Each text is looked up on its own, so one run reports all that are missing.
TEST(CommandLine, HelpShowsStatusesAndTestNumbers) {
  RunResult r = RunGateway({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* text : {"登入成功", "帳號或密碼錯誤", "請先登入", "電話號碼格式錯誤", "簡訊內容錯誤",
                           "已送達", "傳送中", "無法送達", "查無此簡訊", "格式錯誤", "0900000111",
                           "0900000222", "0900000333", "0000", "add-account", "--kannel URL",
                           "--kannel-user", "--kannel-password-file", "--dlr-listen", "--dlr-url-base",
                           "--country-code", "--sender", "--validity MINUTES", "max-messages",
                           "--relay-window N", "--relay-lease SECS", "--replies-from"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

struct BadPassword {
  const char* name;
  // The bytes fed to standard input, with the newline written out. An empty string therefore means
  // that input ends before any line, which is a different case from an empty line.
  std::string input;
};

// Length is counted in CP950, not in characters: five Chinese characters take 5 * 2 = 10 bytes and
// are over the limit of 8, as are nine ASCII digits. The last row has a character that CP950
// cannot express at all.
const BadPassword kBadPasswords[] = {
    {"Empty", "\n"},
    {"NoInput", ""},
    {"NineBytes", "123456789\n"},
    {"FiveChineseCharacters", "一二三四五\n"},
    {"NoCp950Form", "😀\n"},
};

void PrintTo(const BadPassword& b, std::ostream* os) { *os << b.name; }

class AddAccountPassword : public ::testing::TestWithParam<BadPassword> {};

TEST_P(AddAccountPassword, IsRefusedAndNothingIsStored) {
  TempDir dir;
  // The name is a valid one, so the password is the only reason left for a refusal.
  RunResult r = RunGateway({"add-account", "alice", "--data", dir.path().string()}, GetParam().input);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
  // The listing prints one name per line, so empty output shows that the refused call left no
  // account behind.
  EXPECT_EQ(RunGateway({"accounts", "--data", dir.path().string()}).out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AddAccountPassword, ::testing::ValuesIn(kBadPasswords),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the gateway with `args` on a terminal of its own (a pseudo-terminal)
// and types `typed` at each password prompt; what the terminal showed, and
// the exit code (-1 when it had to be killed after 20 s).
std::pair<std::string, int> RunOnTerminal(const std::vector<std::string>& args,
                                          const std::string& typed) {
  // The strings here own the bytes that argv points to, so the vector must be complete before the
  // pointers are taken. A later push_back could move the strings and leave the pointers dangling.
  std::vector<std::string> all{SORVANE_GATEWAY_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error, so it sees a real
  // terminal and prompts as it would for a person. The parent keeps the other end in `terminal`.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which exit() would run and flush a second time. 127 is what shells return
    // for a command they cannot run.
    _exit(127);
  }
  std::string shown;
  std::size_t answered = 0;  // prompts answered so far
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid > 0 && std::chrono::steady_clock::now() < end) {
    pollfd p{terminal, POLLIN, 0};
    // The short wait of 100 ms brings control back to the loop's deadline even when the program
    // prints nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the program ended: EIO
    shown.append(buffer, static_cast<std::size_t>(n));
    // Prompts are counted afresh over all the text shown so far, because one prompt may arrive
    // split over two reads, as "Pass" and "word for ". Counting in the latest piece alone would
    // miss it and leave the program waiting.
    std::size_t prompts = 0;
    for (const char* prompt : {"Password for ", "Repeat it: "}) {
      for (auto at = shown.find(prompt); at != std::string::npos; at = shown.find(prompt, at + 1)) ++prompts;
    }
    // Writes one line for each prompt not yet answered. For a good password the count goes to 1 at
    // "Password for " and to 2 at "Repeat it: ", so the same text is typed twice; after a refusal
    // it stays at 1. The `(void)!` quiets the compiler's warning about an unused result.
    for (; answered < prompts; ++answered) (void)!write(terminal, (typed + "\n").data(), typed.size() + 1);
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; pid > 0 && i < 500 && !ended; ++i) {  // 5 s for it to exit after its last line
    // WNOHANG makes waitpid return 0 while the child still runs, so the loop can give up. The
    // terminal can report its end a moment before the process can be collected.
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (pid > 0 && !ended) {
    // SIGKILL cannot be caught, so the blocking waitpid after it returns and leaves no zombie. The
    // status is then overwritten with -1 to mark a killed run.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    status = -1;
  }
  // Closed only after the child has ended, since closing this end hangs up the terminal and could
  // stop the program with SIGHUP.
  if (terminal >= 0) close(terminal);
  // A child that died by a signal of its own also gives -1, because WIFEXITED is false for it.
  return {shown, status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// On a terminal, a password that breaks the rules is refused at its first
// entry, before the prompt to repeat it; a good one is asked twice.
TEST(PasswordOnATerminal, IsCheckedBeforeItIsAskedAgain) {
  struct Case {
    std::vector<std::string> args;  // {data} stands for the data directory
    std::string typed;
    int exit_code;
    const char* said;
  };
  // The two commands have different rules: "short" has 5 bytes, under an operator's minimum of 8,
  // while "123456789" has 9, over an account's maximum of 8. "long-enough-1", at 13 bytes, is good
  // for an operator but would be too long for an account.
  const Case cases[] = {
      {{"add-operator", "boss"}, "short", 1, "an operator's password is 8 to 128 bytes"},
      {{"add-account", "alice"}, "123456789", 1, "a password is 1 to 8 bytes in CP950"},
      {{"add-account", "alice"}, "😀", 1, "a password is 1 to 8 bytes in CP950"},
      {{"add-operator", "boss"}, "long-enough-1", 0, "added operator boss"},
      {{"add-account", "alice"}, "secret1", 0, "added account alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.typed);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--data", dir.path().string()});
    auto [shown, code] = RunOnTerminal(args, c.typed);
    EXPECT_EQ(code, c.exit_code) << shown;
    EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
    // Compares two truths: the second prompt must be there when the password is accepted and must
    // be missing when it is refused.
    EXPECT_EQ(shown.find("Repeat it: ") != std::string::npos, c.exit_code == 0) << shown;
    // The terminal shows what is typed unless the program turns echo off. This check needs
    // passwords that no prompt or message contains, which also holds for any row added to the
    // table.
    EXPECT_EQ(shown.find(c.typed), std::string::npos) << "echoed: " << shown;
  }
}

// `accounts` says on standard error that there is none; its list (standard
// output) stays empty for scripts.
TEST(Accounts, NoneIsSaid) {
  TempDir dir;
  // Nothing in this test has created the directory, yet listing it counts as a success and not as
  // an error.
  RunResult r = RunGateway({"accounts", "--data", (dir.path() / "not-yet").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no account yet in " + (dir.path() / "not-yet").string() +
                       ": sorvane-gateway add-account NAME"),
            std::string::npos)
      << r.err;
  // The same path as before now gets an account. After that the name alone is on standard output
  // and the notice is gone.
  AddAccount(dir.path() / "not-yet", "alice", "secret1");
  r = RunGateway({"accounts", "--data", (dir.path() / "not-yet").string()});
  EXPECT_EQ(r.out, "alice\n");
  EXPECT_EQ(r.err, "");
}

// The Kannel password file: only its owner may read or write it, only its
// first line counts, and the password never shows in a message.
struct PasswordFileCase {
  const char* name;
  std::string content;
  std::filesystem::perms perms;
  const char* message;
};

// The bound is tested one byte over: "kannel-pw-1" has 11 bytes, and 11 + 246 = 257. Mode 0620
// lets the group write but not read, so it tests the write bit alone. Each content holds the
// password text, in the second row from the end too, so the test can search the output for it; in
// EmptyFirstLine it stands on the second line, which must not be used instead.
const PasswordFileCase kPasswordFiles[] = {
    {"ReadableByOthers", "kannel-pw-1\n", std::filesystem::perms(0644), "chmod 600"},
    {"WritableByGroup", "kannel-pw-1\n", std::filesystem::perms(0620), "chmod 600"},
    {"EmptyFirstLine", "\nkannel-pw-1\n", std::filesystem::perms(0600), "empty"},
    {"FirstLineOverTheBound", "kannel-pw-1" + std::string(246, 'x') + "\n",
     std::filesystem::perms(0600), "longer than 256 bytes"},
    {"OneMegabyteLine", "kannel-pw-1" + std::string(1 << 20, 'x') + "\n",
     std::filesystem::perms(0600), "longer than 256 bytes"},
};

void PrintTo(const PasswordFileCase& c, std::ostream* os) { *os << c.name; }

class KannelPasswordFile : public ::testing::TestWithParam<PasswordFileCase> {};

TEST_P(KannelPasswordFile, IsRefusedWithoutShowingThePassword) {
  TempDir dir;
  auto file = dir.path() / "pw";
  std::ofstream(file) << GetParam().content;
  // Replaces the whole mode, so the result does not depend on the umask the file was created
  // under. It comes after the writing, when the stream is already closed.
  std::filesystem::permissions(file, GetParam().perms);
  // The rest of the line is well formed, with port 0 letting the system choose free ports. That
  // leaves the password file as the reason to stop, and the exit code is 1, not the 2 of a bad
  // command line.
  RunResult r = RunGateway({"--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0",
                            "--kannel", "http://127.0.0.1:9/cgi-bin/sendsms", "--kannel-user", "u",
                            "--kannel-password-file", file.string(), "--dlr-listen", "127.0.0.1:0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // Both streams are joined so that a password shown on either one fails the test.
  EXPECT_EQ((r.out + r.err).find("kannel-pw-1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, KannelPasswordFile, ::testing::ValuesIn(kPasswordFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Anything but a plain file in the password file's place is refused at once:
// a FIFO nobody writes to must not hold the start-up (open() would wait for
// a writer, with SIGTERM already held for the signal descriptor).
struct PasswordFileKind {
  const char* name;
  // Makes the object at the given path when the test runs, inside that test's own directory. The
  // lambdas in the table convert to this plain pointer only because they capture nothing.
  void (*make)(const std::filesystem::path&);
  const char* kind;
};

// The FIFO has mode 0600, so it passes the rule on owner-only access and must be refused for its
// kind.
const PasswordFileKind kPasswordFileKinds[] = {
    {"Fifo", [](const std::filesystem::path& p) { mkfifo(p.c_str(), 0600); }, "a FIFO"},
    {"Directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
     "a directory"},
};

void PrintTo(const PasswordFileKind& c, std::ostream* os) { *os << c.name; }

class KannelPasswordFileKind : public ::testing::TestWithParam<PasswordFileKind> {};

TEST_P(KannelPasswordFileKind, IsRefusedAtOnce) {
  TempDir dir;
  auto file = dir.path() / "pw";
  GetParam().make(file);
  // The explicit limit of 10 s turns a start-up stuck on the FIFO into a failed check below; the
  // test run itself does not hang.
  RunResult r = RunGateway({"--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0",
                            "--kannel", "http://127.0.0.1:9/cgi-bin/sendsms", "--kannel-user", "u",
                            "--kannel-password-file", file.string(), "--dlr-listen", "127.0.0.1:0"},
                           "", std::chrono::seconds(10));
  EXPECT_FALSE(r.signalled) << "still starting after 10 s";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(GetParam().kind), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, KannelPasswordFileKind, ::testing::ValuesIn(kPasswordFileKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Accounts, StoredOnlyAsArgon2idHashes) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "secret1");
  // Two Chinese characters and two letters make 2 * 2 + 2 = 6 bytes in CP950, within the limit of
  // 8.
  AddAccount(dir.path(), "王小明", "密碼ab");
  RunResult listed = RunGateway({"accounts", "--data", dir.path().string()});
  EXPECT_EQ(listed.out, "alice\n王小明\n");

  std::ifstream in(dir.path() / "accounts", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration. istreambuf_iterator takes every byte, blanks and newlines included.
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file.find("secret1"), std::string::npos);
  EXPECT_EQ(file.find("密碼"), std::string::npos);
  // The password could also have been written in CP950, where its bytes differ from the UTF-8
  // searched for above, so both forms must be missing.
  EXPECT_EQ(file.find(Cp950("密碼")), std::string::npos);
  EXPECT_NE(file.find("alice\t$argon2id$"), std::string::npos) << file;
}

// Roles: a viewer kept after its hash, an operator's line as before roles;
// a new password keeps the role unless --role is given again.
TEST(Accounts, OperatorsKeepTheirRolesInAFileOldGatewaysRead) {
  TempDir dir;
  // Puts the data directory and the command in front of the given arguments: add({"--role",
  // "viewer", "prom"}) runs `--data DIR add-operator --role viewer prom`. All calls share one
  // directory, so each step builds on the accounts left by those before it.
  auto add = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", dir.path().string(), "add-operator"});
    return RunGateway(args, "console-pw-1\n");
  };
  EXPECT_EQ(add({"boss"}).exit_code, 0);
  RunResult viewer = add({"--role", "viewer", "prom"});
  EXPECT_EQ(viewer.exit_code, 0) << viewer.err;
  EXPECT_EQ(viewer.out, "added operator prom as viewer\n");
  EXPECT_EQ(add({"prom"}).exit_code, 0);  // a new password only
  RunResult listed = RunGateway({"operators", "--data", dir.path().string()});
  EXPECT_EQ(listed.out, "boss\toperator\nprom\tviewer\n");
  std::ifstream in(dir.path() / "operators", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto boss = file.find("boss\t$argon2id$"), prom = file.find("prom\t$argon2id$");
  // These two must stop the test: with npos as the start, the substr calls below would throw.
  ASSERT_NE(boss, std::string::npos);
  ASSERT_NE(prom, std::string::npos);
  // Cuts out the operator's own line, from the name up to its newline. A search of the whole file
  // would find the viewer mark on prom's line and blame boss for it.
  EXPECT_EQ(file.substr(boss, file.find('\n', boss) - boss).find("\tviewer"), std::string::npos);
  EXPECT_NE(file.substr(prom, file.find('\n', prom) - prom).find("\tviewer"), std::string::npos);
  EXPECT_EQ(add({"--role", "operator", "prom"}).exit_code, 0);
  EXPECT_EQ(RunGateway({"operators", "--data", dir.path().string()}).out,
            "boss\toperator\nprom\toperator\n");
  // An unknown role and a missing value are both faults of the command line, hence exit code 2.
  // The first entry is spelled out in full to give the list its element type.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--role", "admin", "x"},
                                       {"--role"}}) {
    RunResult r = add(bad);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("--role"), std::string::npos) << r.err;
  }
  RunResult wrong =
      RunGateway({"--data", dir.path().string(), "add-account", "--role", "viewer", "x"}, "pw\n");
  EXPECT_NE(wrong.err.find("--role only applies to add-operator"), std::string::npos) << wrong.err;
}

TEST(Accounts, CorruptAccountsFileStopsTheGateway) {
  TempDir dir;
  // The line has neither a tab nor a hash after the name. The message must give the line's number,
  // so that whoever runs the gateway can find it in a long file.
  std::ofstream(dir.path() / "accounts") << "alice-without-a-hash\n";
  RunResult r = RunGateway({"--data", dir.path().string(), "--listen", "127.0.0.1:0", "--simulate"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
}

TEST(Accounts, NewPasswordTakesEffectInTheRunningGateway) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "old");
  GatewayProcess gateway(dir.path());
  ASSERT_TRUE(gateway.started()) << gateway.Errors();
  // Every login uses a new RawClient and so a new connection; status 0 is a login accepted, 1 a
  // login refused.
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "old")).status, 0);
  // Stores the new password while the gateway keeps running. The next two logins show that it is
  // used without a restart and that the old one no longer works.
  AddAccount(dir.path(), "alice", "new");
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "old")).status, 1);
  EXPECT_EQ(RawClient(gateway.port()).Ask(LoginFrame("alice", "new")).status, 0);
  // One line only: adding an existing name replaces its entry and does not add a second.
  EXPECT_EQ(RunGateway({"accounts", "--data", dir.path().string()}).out, "alice\n");
}

TEST(Accounts, PortInUseIsAClearFailure) {
  TempDir dir;
  GatewayProcess first(dir.path());
  ASSERT_TRUE(first.started()) << first.Errors();
  // The second gateway gets a data directory of its own, so the port is the only thing the two
  // share and the only cause of the failure. `first` stays in scope and keeps the port taken
  // during the run.
  TempDir other;
  RunResult r = RunGateway({"--data", other.path().string(), "--listen",
                            "127.0.0.1:" + std::to_string(first.port()), "--simulate"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
}

TEST(ListCommand, ShowsMessagesWithStates) {
  TempDir dir;
  AddAccount(dir.path(), "alice", "secret1");
  {
    // The inner block ends the gateway before the list command reads the same directory. With a
    // delay of 0 the messages need no waiting to reach their final state.
    GatewayProcess gateway(dir.path(), {"--deliver-after", "0"});
    ASSERT_TRUE(gateway.started()) << gateway.Errors();
    RawClient client(gateway.port());
    // The login and both submits use this one connection, and the login has to come first.
    ASSERT_EQ(client.Ask(LoginFrame("alice", "secret1")).status, 0);
    ASSERT_EQ(client.Ask(SubmitFrame("0912345678", Cp950("第一封"))).status, 0);
    // Uses a number ending in 0000, which the list below must show as undeliverable, and a text
    // with a line break in it.
    ASSERT_EQ(client.Ask(SubmitFrame("0912340000", "line\r\ntwo")).status, 0);
  }
  RunResult r = RunGateway({"list", "--data", dir.path().string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(" alice 0912345678 已送達 "), std::string::npos) << r.out;
  // The text was sent in CP950 and is expected here in UTF-8, the encoding of this source.
  EXPECT_NE(r.out.find("| 第一封\n"), std::string::npos) << r.out;
  // The line break comes out as the visible characters \r\n, so that a message always takes one
  // line of the list and its text cannot pass for another entry.
  EXPECT_NE(r.out.find(" alice 0912340000 無法送達 | line\\r\\ntwo\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace srvtest
