// Each test runs in a fresh directory of its own (the credentials file and
// the logs are written relative to it), with its own configuration directory
// (which holds the per-user key), and removes both afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <cstdio>
#include <random>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#ifdef _WIN32
// The C runtime's name for setenv(); the tests set TZ and the configuration
// directory through it on every system.
inline int setenv(const char* name, const char* value, int /*overwrite*/) {
  return _putenv_s(name, value);
}
#endif

namespace temp_dir {
#ifdef _WIN32
constexpr int kNameAttempts = 100;
// A directory of a fresh random name under the user's temporary folder.
inline std::filesystem::path Make() {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int i = 0; i < kNameAttempts; ++i) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("sorvane-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir;
  }
  return {};
}
#else
// mkdtemp: private to the user, and a name nobody else holds.
inline std::filesystem::path Make() {
  char pattern[] = "/tmp/sorvane-test-XXXXXX";
  return mkdtemp(pattern) ? std::filesystem::path(pattern) : std::filesystem::path();
}
#endif
}  // namespace temp_dir

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir::Make();
    ASSERT_FALSE(dir_.empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    UseConfig("config");
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
#ifdef _WIN32
    // Windows deletes no read-only file: clear the attribute everywhere first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
#endif
    std::filesystem::remove_all(dir_, ignored);
  }

  // Points XDG_CONFIG_HOME at a directory of this test, made if missing.
  void UseConfig(const std::string& name) {
    config_ = dir_ / name;
    std::filesystem::create_directories(config_);
    setenv("XDG_CONFIG_HOME", config_.string().c_str(), 1);
  }

  static std::string ReadFile(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::filesystem::path& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  std::filesystem::path dir_;
  std::filesystem::path config_;
  std::filesystem::path previous_;
};

#ifdef _WIN32
// The read-only attribute binds every user on Windows, administrators too:
// nothing to drop.
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(const std::filesystem::path&) {}
};

// Whether opening the read-only `file` for appending fails, as it does on
// Windows. Wine run by root keeps the attribute as a Unix mode without write
// bits, which root's open() passes by: there the file takes writes.
inline bool ReadOnlyRefusesWrites(const std::filesystem::path& file) {
  std::FILE* f = _wfopen(file.c_str(), L"ab");
  if (!f) return true;
  std::fclose(f);
  return false;
}
#else
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// Acts as an ordinary user for a scope when the tests run as root, since
// root may write to a read-only file. The test's directories are handed over
// first so that the stand-in user can work in them.
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(const std::filesystem::path& dir) : m_dropped(geteuid() == 0) {
    if (!m_dropped) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      EXPECT_EQ(lchown(entry.path().c_str(), kNobodyUid, kNobodyGid), 0);
    }
    EXPECT_EQ(chown(dir.c_str(), kNobodyUid, kNobodyGid), 0);
    EXPECT_EQ(setegid(kNobodyGid), 0);
    EXPECT_EQ(seteuid(kNobodyUid), 0);
  }
  ~AsOrdinaryUser() {
    if (!m_dropped) return;
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
  }

 private:
  bool m_dropped;
};
#endif
