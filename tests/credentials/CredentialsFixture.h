// Each test runs in a fresh directory of its own (the credentials file lies in
// the current directory) with its own configuration directory (which holds
// the per-user key), and removes both afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "dataprotect.h"

namespace fs = std::filesystem;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sorvane-credentials-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
    UseConfig("config");
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Points XDG_CONFIG_HOME at a directory of this test, made if missing.
  void UseConfig(const std::string& name) {
    config_ = dir_ / name;
    fs::create_directories(config_);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  fs::path AppDir() const { return config_ / "Sorvane"; }
  fs::path KeyPath() const { return AppDir() / "dataprotect.key"; }

  std::string Seal(const std::string& plain) {
    std::string word;
    EXPECT_TRUE(ProtectData(plain, &word));
    return word;
  }
  static bool Opens(const std::string& word, std::string* plain) {
    return UnprotectData(word, plain);
  }

  static std::string ReadFile(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const fs::path& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static mode_t ModeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path dir_;
  fs::path config_;
  fs::path previous_;
};

// Sets the process umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
  ~ScopedUmask() { umask(m_previous); }

 private:
  mode_t m_previous;
};
