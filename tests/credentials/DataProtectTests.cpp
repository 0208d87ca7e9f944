// The per-user data protection: sealing and opening, what does not open, and
// the key file's place, modes and refusals.
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "CredentialsFixture.h"

namespace {

constexpr uid_t kNobody = kNobodyUid;
constexpr int kRacers = 8;
constexpr unsigned kChildAlarmSeconds = 20;  // a stuck child dies, so waitpid returns

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::string AllByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

using DataProtect = CredentialsTest;

TEST_F(DataProtect, SealsAndOpensAnyPasswordAsOneWord) {
  const std::string passwords[] = {"", "pw", "12345678", "\xb1\x4b\xbd\x58",  // Big5 密碼
                                   std::string(79, 'x'), AllByteValues()};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password.size());
    std::string word = Seal(password);
    ASSERT_FALSE(word.empty());
    EXPECT_TRUE(std::all_of(word.begin(), word.end(), IsWordChar)) << word;
    std::string opened = "previous";
    ASSERT_TRUE(Opens(word, &opened));
    EXPECT_EQ(opened, password);
    // A fresh nonce each time: the same password never seals the same way.
    EXPECT_NE(Seal(password), word);
  }
}

TEST_F(DataProtect, WordUnderAnotherKeyDoesNotOpen) {
  std::string word = Seal("s3cret");
  UseConfig("other-user");
  std::string plain = "untouched";
  EXPECT_FALSE(Opens(word, &plain));
  EXPECT_EQ(plain, "untouched");
  // Opening does not make a key; only sealing does.
  EXPECT_FALSE(fs::exists(KeyPath()));
  Seal("x");
  EXPECT_FALSE(Opens(word, &plain));
}

TEST_F(DataProtect, AlteredWordDoesNotOpen) {
  std::string word = Seal("s3cret");
  std::string plain;
  for (std::size_t i = 0; i < word.size(); ++i) {
    std::string changed = word;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(Opens(changed, &plain)) << "changed at " << i;
  }
  const std::string broken[] = {
      "",         word.substr(0, word.size() - 1), word.substr(1), word + "A", word + "=",
      word + " ", "plainpassword",                 "s3cret",       std::string(200, 'A')};
  for (const std::string& w : broken) EXPECT_FALSE(Opens(w, &plain)) << w;
  EXPECT_EQ(plain, "");
}

TEST_F(DataProtect, KeyFileAndDirectoryModesDoNotDependOnUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    UseConfig("config-" + std::to_string(mask));
    {
      ScopedUmask scoped(mask);
      Seal("pw");
    }
    EXPECT_EQ(ModeOf(AppDir()), 0700);
    EXPECT_EQ(ModeOf(KeyPath()), 0600);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(KeyPath())));
    EXPECT_EQ(fs::file_size(KeyPath()), 32u);
    // Nothing else is left behind (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(AppDir()), fs::directory_iterator()), 1);
  }
}

TEST_F(DataProtect, KeyIsMadeOnceAndKept) {
  Seal("a");
  std::string key = ReadFile(KeyPath());
  std::string word = Seal("b");
  EXPECT_EQ(ReadFile(KeyPath()), key);
  std::string plain;
  EXPECT_TRUE(Opens(word, &plain));
}

TEST_F(DataProtect, MakesConfigDirectoryWhenMissing) {
  UseConfig("absent");
  fs::remove(config_);
  std::string plain;
  EXPECT_TRUE(Opens(Seal("pw"), &plain));
  EXPECT_EQ(plain, "pw");
}

// Runs `body` in a child process, whose environment and user it may change
// freely; true when it returned true.
bool InChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(kChildAlarmSeconds);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Without XDG_CONFIG_HOME the key lies under $HOME, as desktop programs take
// the home; XDG_CONFIG_HOME still comes first.
TEST_F(DataProtect, KeyLiesUnderHomeUnlessXdgConfigHomeIsSet) {
  const fs::path home = dir_ / "home";
  const fs::path xdg = dir_ / "xdg";
  fs::create_directories(home);
  EXPECT_TRUE(InChild([&] {
    test_env::Unset("XDG_CONFIG_HOME");
    test_env::Set("HOME", home.c_str());
    std::string word, plain;
    return ProtectData("pw", &word) && UnprotectData(word, &plain) && plain == "pw";
  }));
  EXPECT_TRUE(fs::is_regular_file(home / ".config/Sorvane/dataprotect.key"));

  EXPECT_TRUE(InChild([&] {
    test_env::Set("XDG_CONFIG_HOME", xdg.c_str());
    test_env::Set("HOME", (dir_ / "other").c_str());
    std::string word;
    return ProtectData("pw", &word);
  }));
  EXPECT_TRUE(fs::is_regular_file(xdg / "Sorvane/dataprotect.key"));
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

// With no HOME, or a relative one, the password database's home is used: for
// the user nobody a directory that is not there, so nothing can be sealed,
// and nothing lands in the directory a relative HOME names.
TEST_F(DataProtect, WithoutAbsoluteHomeThePasswordDatabaseHomeIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as the user nobody";
  const passwd* nobody = getpwuid(kNobody);
  if (!nobody || !nobody->pw_dir || access(nobody->pw_dir, F_OK) == 0)
    GTEST_SKIP() << "the user nobody has a home directory here";
  fs::create_directories(dir_ / "relative");
  fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
  fs::permissions(dir_ / "relative", fs::perms::all, fs::perm_options::add);
  for (const char* home : {static_cast<const char*>(nullptr), "relative"}) {
    SCOPED_TRACE(home ? home : "no HOME");
    EXPECT_TRUE(InChild([&] {
      if (setgid(kNobodyGid) != 0 || setuid(kNobody) != 0) return false;
      test_env::Unset("XDG_CONFIG_HOME");
      if (home)
        test_env::Set("HOME", home);
      else
        test_env::Unset("HOME");
      std::string word;
      return !ProtectData("pw", &word);
    }));
  }
  EXPECT_FALSE(fs::exists(dir_ / "relative/.config"));
}

// Processes racing on the first use all end up with the one key that stands.
TEST_F(DataProtect, RacingFirstUsesEndWithOneKey) {
  std::vector<pid_t> children;
  for (int i = 0; i < kRacers; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(kChildAlarmSeconds);
      std::string word;
      bool ok = ProtectData("race", &word);
      std::ofstream(dir_ / ("word" + std::to_string(i))) << word;
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kRacers; ++i) {
    std::string plain;
    EXPECT_TRUE(Opens(ReadFile(dir_ / ("word" + std::to_string(i))), &plain)) << i;
    EXPECT_EQ(plain, "race");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(AppDir()), fs::directory_iterator()), 1);
}

// A key file that others could read or swap is not used, neither to seal nor
// to open, and it is not replaced either.
TEST_F(DataProtect, UnsafeKeyFileIsRefused) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& key, const fs::path& spare);
    bool needsRoot;
  };
  const Case cases[] = {
      {"group-readable", [](const fs::path& k, const fs::path&) { chmod(k.c_str(), 0640); }, false},
      {"others-readable", [](const fs::path& k, const fs::path&) { chmod(k.c_str(), 0604); }, false},
      {"group-writable", [](const fs::path& k, const fs::path&) { chmod(k.c_str(), 0620); }, false},
      {"symbolic link",
       [](const fs::path& k, const fs::path& spare) {
         fs::rename(k, spare);
         fs::create_symlink(spare, k);
       },
       false},
      {"wrong size", [](const fs::path& k, const fs::path&) { std::ofstream(k, std::ios::app) << 'x'; },
       false},
      {"directory",
       [](const fs::path& k, const fs::path&) {
         fs::remove(k);
         fs::create_directory(k);
       },
       false},
      {"not the user's", [](const fs::path& k, const fs::path&) { (void)!chown(k.c_str(), kNobody, kNobody); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can give a file away
    UseConfig(std::string("config-") + c.name);
    std::string word = Seal("s3cret");
    c.spoil(KeyPath(), config_ / "spare.key");
    fs::file_type spoiled = fs::symlink_status(KeyPath()).type();
    std::string plain = "untouched";
    EXPECT_FALSE(Opens(word, &plain));
    std::string sealed = "untouched";
    EXPECT_FALSE(ProtectData("s3cret", &sealed));
    EXPECT_EQ(plain, "untouched");
    EXPECT_EQ(sealed, "untouched");
    EXPECT_EQ(fs::symlink_status(KeyPath()).type(), spoiled);
  }
}

}  // namespace
