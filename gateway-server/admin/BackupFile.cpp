// backup's FILE: made afresh, in the directory it names, by the one who may
// make files there. Run by root, a path through a directory someone else
// controls must not lead root to make a file where that someone could not
// (a symbolic link to /etc): the directory is reached without following a
// link, and the file is made as the directory's owner. The copy itself is
// taken in a child process that gives up root for the data directory's
// owner for good; the parent, which made the file, removes it if the copy
// fails, so a failed backup leaves nothing behind.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "admin/Admin.h"
#include "common/DataDir.h"
#include "common/Log.h"

namespace gw::admin {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kBackupMode = 0600;
using gw::log::kExitFailure;

using gw::log::Fail;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Root's identity traded for `uid`'s while it lives (effective IDs only, so
// that root comes back afterwards).
class ActingAs {
 public:
  // `gid` stands for the user's group when the user has no entry.
  ActingAs(uid_t uid, gid_t gid) {
    if (const passwd* owner = getpwuid(uid)) gid = owner->pw_gid;
    int n = getgroups(0, nullptr);
    if (n >= 0) {
      groups_.resize(static_cast<std::size_t>(n));
      n = getgroups(n, groups_.data());
    }
    ok_ = n >= 0 && setgroups(1, &gid) == 0 && setegid(gid) == 0 && seteuid(uid) == 0;
  }
  ~ActingAs() {
    // Back to root: each call can fail only for a process that never was.
    if (seteuid(0) == 0 && setegid(0) == 0) setgroups(groups_.size(), groups_.data());
  }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<gid_t> groups_;
  bool ok_ = false;
};

// The directory `dir` names, reached one component at a time without
// following a symbolic link (root's way), or as the system resolves it.
Descriptor OpenDirectory(const fs::path& dir, bool no_links, std::string& error) {
  if (!no_links) {
    Descriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
      error = "cannot open the directory " + dir.string() + ": " + std::strerror(errno);
    return fd;
  }
  Descriptor at(open(dir.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path reached = dir.is_absolute() ? fs::path("/") : fs::path();
  for (const auto& part : dir.relative_path()) {
    if (part.empty() || part == ".") continue;
    reached /= part;
    if (at.get() < 0) break;
    Descriptor next(
        openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int failure = errno;
      char target[PATH_MAX];
      const ssize_t n = readlinkat(at.get(), part.c_str(), target, sizeof target - 1);
      if (n >= 0) {
        error = reached.string() + " is a symbolic link (to " + std::string(target, n) +
                "); run by root, backup follows none on the way to its file: name the "
                "directory itself";
      } else {
        error = "cannot open the directory " + reached.string() + ": " + std::strerror(failure);
      }
      return Descriptor();
    }
    at = std::move(next);
  }
  if (at.get() < 0 && error.empty())
    error = "cannot open " + dir.string() + ": " + std::strerror(errno);
  return at;
}

// FILE made afresh, kept with the directory it lies in so that a failed
// backup removes that file and no other.
class BackupFile {
 public:
  bool Create(const fs::path& file, std::string& error) {
    name_ = file.filename();
    if (name_.empty() || name_ == "." || name_ == "..") {
      error = file.string() + " names no file to write";
      return false;
    }
    const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const bool root = geteuid() == 0;
    dir_ = OpenDirectory(parent, root, error);
    struct stat st {};
    if (dir_.get() < 0) return false;
    if (fstat(dir_.get(), &st) != 0) {
      error = parent.string() + ": " + std::strerror(errno);
      return false;
    }
    // In another user's directory, as that user: a file root could make
    // there but its owner could not is not made.
    std::optional<ActingAs> owner;
    if (root && st.st_uid != 0 && !owner.emplace(st.st_uid, st.st_gid).ok()) {
      error = "cannot act as the owner (uid " + std::to_string(st.st_uid) + ") of " +
              parent.string() + ": " + std::strerror(errno);
      return false;
    }
    file_ = Descriptor(openat(dir_.get(), name_.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kBackupMode));
    if (file_.get() < 0) {
      error = errno == EEXIST ? file.string() + " exists already; a backup never overwrites a file"
                              : "cannot create " + file.string() + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  int fd() const { return file_.get(); }

  // Takes the file away again, if its name still leads to it.
  bool Remove() {
    struct stat made {
    }, named{};
    if (fstat(file_.get(), &made) != 0 ||
        fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
      return false;
    }
    return unlinkat(dir_.get(), name_.c_str(), 0) == 0;
  }

 private:
  fs::path name_;
  Descriptor dir_;
  Descriptor file_;
};

// The copy, in this child process, as the data directory's owner for good.
[[noreturn]] void CopyAsOwner(const fs::path& dir, int to, const fs::path& file) {
  std::string error;
  int code = kExitFailure;
  if (!ActAsOwnerOf(dir, error)) {
    log::Error(error);
  } else if (std::error_code ec; fs::exists(dir, ec) && !ExistingDataDir(dir, error)) {
    log::Error(error);
  } else {
    code = Backup(dir, to, file);
  }
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

int BackupToFile(const fs::path& dir, const fs::path& file) {
  std::string error;
  BackupFile target;
  if (!target.Create(file, error)) return Fail(error);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child < 0) {
    target.Remove();
    return Fail(std::string("cannot start the copy: ") + std::strerror(errno));
  }
  if (child == 0) CopyAsOwner(dir, target.fd(), file);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailure;
  if (WIFSIGNALED(status)) {
    log::Error("the copy ended with signal " + std::to_string(WTERMSIG(status)));
  }
  if (code != 0 && !target.Remove()) {
    log::Error(file.string() + " is left behind; remove it");
  }
  return code;
}

}  // namespace gw::admin
