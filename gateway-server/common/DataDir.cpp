/*
 * Finds, creates and checks the data directory, opens and vets the files in it, and takes the
 * locks that keep processes apart. PrepareDataDir runs the directory checks in order, from
 * existence through owner and mode to write access, while Tighten does the mode work for both file
 * checks. Failures come back as a return value with a message in `error`. The two lock classes use
 * flock, which belongs to the open descriptor, so closing it in the destructor releases the lock.
 */
#include "common/DataDir.h"
#include "common/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gw {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;
// Masks for the group and other bits: 0640 & 077 leaves 040, so such a file counts as open, while
// 0700 & 077 leaves 0.
constexpr mode_t kOpenToOthers = 077;
constexpr mode_t kWritableByOthers = 022;

std::string Octal(mode_t mode) {
  char text[8];
  // Masks off the file type bits, so that a regular file's 0100644 shows as 0644.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Takes group and other rights away from a file or directory of ours.
bool Tighten(int fd, const fs::path& path, const struct stat& st, mode_t private_mode,
             std::string& error) {
  // A file without group or other rights passes here whoever owns it; the owner matters only once
  // the mode has to change.
  if ((st.st_mode & kOpenToOthers) == 0) return true;
  if (st.st_uid != geteuid()) {
    error = path.string() + ": belongs to another user and is open to others (mode " +
            Octal(st.st_mode) + "); refusing to use it";
    return false;
  }
  // Works on the descriptor, so the file changed is the one opened, whatever the path names by
  // now.
  if (fchmod(fd, private_mode) != 0) {
    error = path.string() + ": cannot make it private: " + std::strerror(errno);
    return false;
  }
  log::Warning(path.string() + " was open to others (mode " + Octal(st.st_mode) + "); now " +
               Octal(private_mode));
  return true;
}

// An existing data directory keeps its mode: it may be a directory others
// use as well (--data /tmp), whose mode is not the gateway's to change. One
// that others may write to is refused, since they could put files of their
// own in the gateway's place; one they may only read is used, with a line on
// standard error (its files are private all the same).
bool CheckDirectory(const fs::path& dir, const struct stat& st, std::string& error) {
  if ((st.st_mode & kOpenToOthers) == 0) return true;
  if (st.st_uid != geteuid()) {
    error = dir.string() + ": belongs to another user and is open to others (mode " +
            Octal(st.st_mode) + "); refusing to use it";
    return false;
  }
  if ((st.st_mode & kWritableByOthers) != 0) {
    error = dir.string() + ": others may write to it (mode " + Octal(st.st_mode) +
            "); the data directory must be the gateway's own: name a directory of its own "
            "(a new one is made " +
            Octal(kPrivateDir) + ")";
    return false;
  }
  log::Warning(dir.string() + " is open to others (mode " + Octal(st.st_mode) +
               "); its mode is left as it is, its files are private");
  return true;
}

}  // namespace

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
    // Missing parents get the default mode under the umask; only the last directory is made 0700.
    // An error here is not reported by itself: the mkdir below then fails and supplies the
    // message.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    // EEXIST is accepted because another process may have made the directory since the check
    // above; the checks below then judge whatever is there.
    if (mkdir(dir.c_str(), kPrivateDir) != 0 && errno != EEXIST) {
      error = dir.string() + ": cannot create: " + std::strerror(errno);
      return false;
    }
  }
  if (!ExistingDataDir(dir, error)) return false;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    error = dir.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!CheckDirectory(dir, st, error)) return false;
  // Creating files in a directory takes search permission as well as write permission.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = dir.string() + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

int OpenDataFile(const fs::path& file, std::string& error) {
  error.clear();
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) error = file.string() + ": cannot open: " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = file.string() + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = file.string() + ": not a regular file; refusing to use it (move it away)";
  } else if (Tighten(fd, file, st, kPrivateFile, error)) {
    // Non-blocking mode served only to get past the open; the caller receives an ordinary blocking
    // descriptor and must close it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  close(fd);
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take fewer bytes than asked, so the next round starts where this one ended. On a
    // false return, part of the data may already be in the file.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool CheckDataFile(const fs::path& file, std::string& error) {
  error.clear();
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = file.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = file.string() + ": not a regular file; refusing to use it (move it away)";
    return false;
  }
  if ((st.st_mode & kOpenToOthers) == 0) return true;
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  bool ok = fd >= 0 && Tighten(fd, file, st, kPrivateFile, error);
  // Tighten has not run when the open failed, so errno still belongs to open and no earlier
  // message is overwritten.
  if (fd < 0) error = file.string() + ": cannot open: " + std::strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

std::string FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

DirectoryLock::DirectoryLock(const std::filesystem::path& dir)
    : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // Waits until the lock is free. If flock fails, fd_ goes back to -1, which makes ok() false and
  // leaves the destructor nothing to close.
  if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);
}

// Creates the lock file when missing and leaves it in place afterwards. O_NOFOLLOW makes the open
// fail if the name is a symbolic link.
RunLock::RunLock(const std::filesystem::path& dir, Mode mode)
    : fd_(open((dir / kRunLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
  const int how = mode == Mode::kGateway ? LOCK_SH : LOCK_EX;
  // With LOCK_NB a conflicting lock fails at once. The descriptor stays open even then, so
  // opened() can tell a lock held elsewhere from a file that could not be opened.
  held_ = fd_ >= 0 && flock(fd_, how | LOCK_NB) == 0;
}

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace gw
