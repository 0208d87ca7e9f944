// Each test runs in a fresh directory of its own (the credentials file and
// the logs are written relative to it), with its own configuration directory
// (which holds the per-user key), and removes both afterwards. The parts
// that differ between the systems are made in TempDirPosix.cpp and
// TempDirWin32.cpp.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

// The environment variables the tests set (TZ, the configuration directory,
// HOME): setenv() and unsetenv() on POSIX, _putenv_s() on Windows.
namespace test_env {
void Set(const char* name, const char* value);
void Unset(const char* name);
}  // namespace test_env

namespace temp_dir {
// A directory of a fresh name, private to the user; empty on failure.
std::filesystem::path Make();
// Readies the files under `dir` for removal: Windows deletes no read-only
// file, POSIX needs nothing.
void ClearReadOnly(const std::filesystem::path& dir);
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
    temp_dir::ClearReadOnly(dir_);
    std::filesystem::remove_all(dir_, ignored);
  }

  // Points XDG_CONFIG_HOME at a directory of this test, made if missing.
  void UseConfig(const std::string& name) {
    config_ = dir_ / name;
    std::filesystem::create_directories(config_);
    test_env::Set("XDG_CONFIG_HOME", config_.string().c_str());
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

// The user and group nobody, the stand-in for an ordinary user on POSIX.
constexpr unsigned kNobodyUid = 65534;
constexpr unsigned kNobodyGid = 65534;

// Acts as an ordinary user for a scope. On POSIX, when the tests run as
// root, since root may write to a read-only file; the test's directories are
// handed over first so that the stand-in user can work in them. The
// read-only attribute binds every user on Windows, administrators too: there
// it does nothing.
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(const std::filesystem::path& dir);
  ~AsOrdinaryUser();

 private:
  bool m_dropped = false;
};

// Whether opening the read-only `file` for appending fails, as it does on
// Windows. Wine run by root keeps the attribute as a Unix mode without write
// bits, which root's open() passes by: there the file takes writes.
inline bool ReadOnlyRefusesWrites(const std::filesystem::path& file) {
  return !std::ofstream(file, std::ios::binary | std::ios::app).is_open();
}
