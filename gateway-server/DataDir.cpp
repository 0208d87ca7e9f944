/*
 * Picks the default data directory from the environment and checks or creates a given one;
 * failures come back as a message in error.
 */
#include "DataDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace gw {
namespace fs = std::filesystem;

std::optional<fs::path> DefaultDataDir(std::string& error) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "sorvane-gateway";  // relative ones are ignored
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return fs::path(home) / ".local" / "share" / "sorvane-gateway";
  error = "neither XDG_DATA_HOME nor HOME is set; give the data directory with --data DIR";
  return std::nullopt;
}

bool ExistingDataDir(const fs::path& dir, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  error = dir.string() + (fs::exists(dir, ec) ? ": not a directory" : ": no such directory");
  return false;
}

bool PrepareDataDir(const fs::path& dir, std::string& error) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    // A failure here needs no check of its own: mkdir then fails too, and its errno is reported.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    // EEXIST is let through because another process may have made it since the test;
    // ExistingDataDir then tells whether it is a directory.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error = dir.string() + ": cannot create: " + std::strerror(errno);
      return false;
    }
  }
  if (!ExistingDataDir(dir, error)) return false;
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = dir.string() + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace gw
