// Credentials tests: a fresh directory and key per test, and helpers to
// seal, open and inspect.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "dataprotect.h"

namespace fs = std::filesystem;

class CredentialsTest : public TempDirTest {
 protected:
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

  static mode_t ModeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

};

// Sets the process umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
  ~ScopedUmask() { umask(m_previous); }

 private:
  mode_t m_previous;
};
