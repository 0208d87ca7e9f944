// TempDir.h on POSIX: mkdtemp, and the user nobody for AsOrdinaryUser.
#include <unistd.h>

#include <cstdlib>

#include "TempDir.h"

namespace test_env {
void Set(const char* name, const char* value) { setenv(name, value, 1); }
void Unset(const char* name) { unsetenv(name); }
}  // namespace test_env

namespace temp_dir {
// mkdtemp: private to the user, and a name nobody else holds.
std::filesystem::path Make() {
  char pattern[] = "/tmp/sorvane-test-XXXXXX";
  return mkdtemp(pattern) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// A writable directory's read-only files are removed like any other.
void ClearReadOnly(const std::filesystem::path&) {}
}  // namespace temp_dir

AsOrdinaryUser::AsOrdinaryUser(const std::filesystem::path& dir) : m_dropped(geteuid() == 0) {
  if (!m_dropped) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    EXPECT_EQ(lchown(entry.path().c_str(), kNobodyUid, kNobodyGid), 0);
  }
  EXPECT_EQ(chown(dir.c_str(), kNobodyUid, kNobodyGid), 0);
  EXPECT_EQ(setegid(kNobodyGid), 0);
  EXPECT_EQ(seteuid(kNobodyUid), 0);
}

AsOrdinaryUser::~AsOrdinaryUser() {
  if (!m_dropped) return;
  EXPECT_EQ(seteuid(0), 0);
  EXPECT_EQ(setegid(0), 0);
}
