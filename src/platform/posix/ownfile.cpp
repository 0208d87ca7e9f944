#include "ownfile.h"

#include <climits>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A chain of links longer than this is refused (the kernel allows 40; the
// program's own files need one or two).
constexpr int kMaxLinkHops = 8;
constexpr mode_t kUserOnly = 0600;
constexpr mode_t kReadWriteAll = 0666;
constexpr std::size_t kNameRecordSize = 16384;  // getpwuid_r/getgrgid_r buffer
constexpr uid_t kRootUid = 0;
// Every open: never wait for a FIFO's other end or a device, never make a
// terminal ours, never pass the descriptor on.
constexpr int kOpenAlways = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct UseFlags {
  int open;
  mode_t create;
  const char* stdio;
};

UseFlags FlagsFor(OwnFileUse use) {
  switch (use) {
    case OwnFileUse::kRead:
      return {O_RDONLY, 0, "rb"};
    case OwnFileUse::kRewrite:
      // No O_TRUNC: the file is emptied only once it is known to be a
      // regular file.
      return {O_WRONLY | O_CREAT, kUserOnly, "wb"};
    case OwnFileUse::kAppend:
      return {O_WRONLY | O_CREAT | O_APPEND, kReadWriteAll, "ab"};
  }
  return {O_RDONLY, 0, "rb"};
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The user's private group (Debian's default: a group of the user's own
// name, the user's primary group, with nobody else listed in it). A
// directory only that group may write is still the user's alone.
bool IsPrivateGroup(gid_t gid, uid_t me) {
  if (gid != getegid()) return false;
  std::string buffer(kNameRecordSize, '\0');
  passwd pw{};
  passwd* user = nullptr;
  if (getpwuid_r(me, &pw, buffer.data(), buffer.size() / 2, &user) != 0 || !user) return false;
  group gr{};
  group* found = nullptr;
  char* second = buffer.data() + buffer.size() / 2;
  if (getgrgid_r(gid, &gr, second, buffer.size() / 2, &found) != 0 || !found) return false;
  if (std::string(found->gr_name) != user->pw_name) return false;
  for (char** member = found->gr_mem; *member; ++member) {
    if (std::string(*member) != user->pw_name) return false;
  }
  return true;
}

// The kernel's rule for sticky world-writable directories, applied to every
// directory: a link is followed only when the user owns it, and when nobody
// else can replace it, i.e. its directory belongs to the user (or root) and
// neither others nor a group shared with others may write there.
bool MayFollow(const std::string& path, const struct stat& link) {
  const uid_t me = geteuid();
  if (link.st_uid != me) return false;
  struct stat dir {};
  if (stat(DirectoryOf(path).c_str(), &dir) != 0) return false;
  if (dir.st_uid != me && dir.st_uid != kRootUid) return false;
  if (dir.st_mode & S_IWOTH) return false;
  return (dir.st_mode & S_IWGRP) == 0 || IsPrivateGroup(dir.st_gid, me);
}

// The path that `name` stands for once every link the rule allows has been
// followed; empty when a link is refused. The path returned is not a link
// when this looked (or does not exist yet).
std::string FollowAllowedLinks(const char* name) {
  std::string path = name;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hop == kMaxLinkHops || !MayFollow(path, st)) return std::string();
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::string();
    std::string next(target, static_cast<std::size_t>(n));
    // A relative target is relative to the link's own directory.
    path = next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
  }
}

bool IsRegular(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Regular files ignore O_NONBLOCK; it is cleared all the same so that the
// stream's writes are plain blocking writes.
bool MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

std::FILE* OpenOwnFile(const char* name, OwnFileUse use) {
  const std::string path = FollowAllowedLinks(name);
  if (path.empty()) return nullptr;
  // Something that is there and not a regular file is not even opened (a
  // device may act on an open).
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;

  const UseFlags flags = FlagsFor(use);
  // O_NOFOLLOW: a link put in place since the look above is refused.
  const int fd = open(path.c_str(), flags.open | kOpenAlways | O_NOFOLLOW, flags.create);
  if (fd < 0) return nullptr;
  bool ok = IsRegular(fd) && MakeBlocking(fd);
  if (ok && use == OwnFileUse::kRewrite) ok = ftruncate(fd, 0) == 0;
  std::FILE* file = ok ? fdopen(fd, flags.stdio) : nullptr;
  if (!file) close(fd);
  return file;
}
