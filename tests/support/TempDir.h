// Each test runs in a fresh directory of its own (the credentials file and
// the logs are written relative to it), with its own configuration directory
// (which holds the per-user key), and removes both afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sorvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    UseConfig("config");
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  // Points XDG_CONFIG_HOME at a directory of this test, made if missing.
  void UseConfig(const std::string& name) {
    config_ = dir_ / name;
    std::filesystem::create_directories(config_);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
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
