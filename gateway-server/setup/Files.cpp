/*
 * Reads and writes the files and directories of a setup, with exact owner and mode, and reads
 * passwords from private files. ReadText and ReadSecretLine both go through OpenRegular and
 * ReadAll. WriteFile first reads the old text through ReadText, then either leaves the content
 * alone and calls SetOwnerAndMode, or replaces the file by a rename. Failures come back as text in
 * `error`; the writing functions also set `ok`, which callers must look at besides the returned
 * Change.
 */
#include "setup/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/DataDir.h"

namespace gw::setup {
namespace {

constexpr std::size_t kMaxSecretFileBytes = 4096;
constexpr mode_t kPermissionBits = 07777;

// Reads errno, so it must run before any other call that may change it; this is why the callers
// build the message before they unlink a temporary file.
std::string Failure(const std::string& what, const std::filesystem::path& file) {
  return what + " " + file.string() + ": " + std::strerror(errno);
}

// Reads all of `fd` (at most `max_bytes`); false when it is more.
bool ReadAll(int fd, std::string& out, std::size_t max_bytes) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after the append, so on overflow `out` is longer than max_bytes. ReadText uses that
    // length to tell a file that is too large from a failed read; exactly max_bytes still passes.
    if (out.size() > max_bytes) return false;
  }
}

// Opens a regular file for reading without following a link or waiting on
// a FIFO; -1 with `error` (empty when it does not exist).
int OpenRegular(const std::filesystem::path& file, struct stat& st, std::string& error) {
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) error = Failure("cannot read", file);
    return -1;
  }
  // Looks at the open descriptor, not the path, so the type and mode in `st` belong to the very
  // file that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = file.string() + " is no regular file (" + FileKind(st.st_mode) + ")";
    return -1;
  }
  return fd;
}

bool HasOwnerAndMode(const struct stat& st, mode_t mode, Owner owner) {
  // The mask drops the file type but keeps setuid, setgid and sticky, so a stray one of those
  // counts as a difference too.
  return (st.st_mode & kPermissionBits) == mode && st.st_uid == owner.uid && st.st_gid == owner.gid;
}

}  // namespace

void Wipe(std::string& secret) {
  // Clears the whole capacity, not just the size: a string that was shortened still has its old
  // characters behind the end. sodium_memzero is used because a plain memset before a clear may be
  // optimised away.
  sodium_memzero(secret.data(), secret.capacity());
  secret.clear();
}

std::optional<Owner> LookUpUser(const std::filesystem::path& root, const std::string& name) {
  // Reads the passwd file under `root` and not the running system's user database, so the ids fit
  // the tree being set up. A file that cannot be opened and an unknown name both give nothing.
  FILE* file = std::fopen((root / "etc/passwd").c_str(), "re");
  if (!file) return std::nullopt;
  std::optional<Owner> found;
  while (passwd* entry = fgetpwent(file)) {
    if (name == entry->pw_name) {
      found = Owner{entry->pw_uid, entry->pw_gid};
      break;
    }
  }
  std::fclose(file);
  return found;
}

std::optional<std::string> ReadText(const std::filesystem::path& file, std::string& error,
                                    std::size_t max_bytes) {
  // An empty `error` with no result means that the file does not exist; WriteFile relies on this
  // to tell a new file from an unreadable one.
  error.clear();
  struct stat st {};
  int fd = OpenRegular(file, st, error);
  if (fd < 0) return std::nullopt;
  std::string text;
  bool ok = ReadAll(fd, text, max_bytes);
  close(fd);
  if (!ok) {
    error = text.size() > max_bytes
                ? file.string() + " is larger than " + std::to_string(max_bytes) + " bytes"
                : Failure("cannot read", file);
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> ReadSecretLine(const std::filesystem::path& file, std::string& error) {
  error.clear();
  struct stat st {};
  int fd = OpenRegular(file, st, error);
  if (fd < 0) return std::nullopt;
  // Any permission bit for group or others is refused before a byte is read: 0600 and 0400 pass,
  // 0640 does not.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    error = file.string() +
            " holds a password but others may read or write it; make it private "
            "first: chmod 600 " +
            file.string();
    return std::nullopt;
  }
  std::string text;
  bool ok = ReadAll(fd, text, kMaxSecretFileBytes);
  close(fd);
  std::string line = text.substr(0, text.find('\n'));
  // Wiped ahead of the checks, so that each way out below has the full text already cleared and
  // just `line` left to deal with.
  Wipe(text);
  // A file with CRLF line ends would otherwise fail the control character check: "pass\r\n" gives
  // "pass".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  bool control = false;
  for (unsigned char c : line) control = control || c < 0x20 || c == 0x7f;
  if (!ok || line.empty() || control) {
    error = !ok ? file.string() + " cannot be read whole (at most " +
                      std::to_string(kMaxSecretFileBytes) + " bytes)"
                : file.string() + (line.empty() ? ": its first line, the password, is empty"
                                                : ": the password on its first line holds a "
                                                  "control character (a tab?)");
    Wipe(line);
    return std::nullopt;
  }
  return line;
}

// Sets `ok` to false on failure but never to true, so the caller must have set it before, as
// WriteFile and MakeDirectory do.
Change SetOwnerAndMode(const std::filesystem::path& file, mode_t mode, Owner owner, bool& ok,
                       std::string& error) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) {
    ok = false;
    error = Failure("cannot look at", file);
    return Change::kNone;
  }
  if (HasOwnerAndMode(st, mode, owner)) return Change::kNone;
  // The owner goes first because a chown can clear the setuid and setgid bits, which the chmod
  // below then sets as asked. That chmod leaves out symbolic links, since it would act on their
  // target.
  if ((st.st_uid != owner.uid || st.st_gid != owner.gid) &&
      lchown(file.c_str(), owner.uid, owner.gid) != 0) {
    ok = false;
    error = Failure("cannot give to uid " + std::to_string(owner.uid), file);
    return Change::kNone;
  }
  if (!S_ISLNK(st.st_mode) && chmod(file.c_str(), mode) != 0) {
    ok = false;
    error = Failure("cannot chmod", file);
    return Change::kNone;
  }
  return Change::kChanged;
}

Change WriteFile(const std::filesystem::path& file, std::string_view text, mode_t mode, Owner owner,
                 bool& ok, std::string& error, const std::filesystem::path& keep_old) {
  ok = true;
  std::string read_error;
  auto old = ReadText(file, read_error);
  // Something is there but cannot be read as a regular file, for example a symbolic link: stop and
  // leave it untouched.
  if (!old && !read_error.empty()) {
    ok = false;
    error = read_error;
    return Change::kNone;
  }
  if (old && *old == text) {
    Wipe(*old);
    return SetOwnerAndMode(file, mode, owner, ok, error);
  }
  if (old) Wipe(*old);
  // The new text in a file of its own, with its owner and mode before it
  // holds anything, then renamed over the old one.
  std::filesystem::path temporary = file;
  // A name beside the target keeps both on one file system, which rename needs to swap them in one
  // step. The unlink clears a leftover of an interrupted run, on which O_EXCL would fail.
  temporary += ".sorvane-new";
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ok = false;
    error = Failure("cannot write", temporary);
    return Change::kNone;
  }
  // The fsync comes before the rename, so that after a crash the final name does not point to text
  // that never reached the disk.
  bool written = fchown(fd, owner.uid, owner.gid) == 0 && fchmod(fd, mode) == 0 &&
                 WriteAll(fd, text) && fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written) {
    error = Failure("cannot write", temporary);
    unlink(temporary.c_str());
    ok = false;
    return Change::kNone;
  }
  // A hard link keeps the old content under a second name when the rename takes the first away.
  // link fails if keep_old already exists, so an earlier copy is not overwritten and the write
  // stops instead.
  if (old && !keep_old.empty() && link(file.c_str(), keep_old.c_str()) != 0) {
    error = Failure("cannot keep the old file as", keep_old);
    unlink(temporary.c_str());
    ok = false;
    return Change::kNone;
  }
  if (rename(temporary.c_str(), file.c_str()) != 0) {
    error = Failure("cannot write", file);
    unlink(temporary.c_str());
    ok = false;
    return Change::kNone;
  }
  // The rename itself on disk too.
  if (int dir = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return old ? Change::kChanged : Change::kMade;
}

Change MakeDirectory(const std::filesystem::path& dir, mode_t mode, Owner owner, bool& ok,
                     std::string& error) {
  ok = true;
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a directory is turned down as no directory.
  if (lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      ok = false;
      error = dir.string() + " is no directory (" + FileKind(st.st_mode) + ")";
      return Change::kNone;
    }
    return SetOwnerAndMode(dir, mode, owner, ok, error);
  }
  // Made private first and opened up to `mode` afterwards, once the owner is right; the chmod also
  // makes the result independent of the umask. The parent must exist, as mkdir makes one level.
  if (mkdir(dir.c_str(), 0700) != 0) {
    ok = false;
    error = Failure("cannot make", dir);
    return Change::kNone;
  }
  SetOwnerAndMode(dir, mode, owner, ok, error);
  // kMade is returned even when the owner or mode could not be set, because the directory now
  // exists; `ok` and `error` carry that failure.
  return Change::kMade;
}

}  // namespace gw::setup
