// TempDir.h on Windows: the C runtime's environment, a random directory name
// under the user's temporary folder, and the read-only attribute.
#include <cstdlib>
#include <random>

#include "TempDir.h"

namespace test_env {
void Set(const char* name, const char* value) { _putenv_s(name, value); }
// An empty value removes the variable.
void Unset(const char* name) { _putenv_s(name, ""); }
}  // namespace test_env

namespace temp_dir {
namespace {
constexpr int kNameAttempts = 100;
}  // namespace

std::filesystem::path Make() {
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

void ClearReadOnly(const std::filesystem::path& dir) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
}
}  // namespace temp_dir

// Nothing to drop: the read-only attribute binds administrators too.
AsOrdinaryUser::AsOrdinaryUser(const std::filesystem::path&) {}
AsOrdinaryUser::~AsOrdinaryUser() = default;
