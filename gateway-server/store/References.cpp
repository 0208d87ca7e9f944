/*
 * Hands out increasing message references while keeping a durable upper bound of them in a file.
 * Open sets the start and reserves a block; Next counts up in memory and goes to Write when the
 * block is used up; Close lowers the file to the last one used. last_ never passes reserved_ once
 * Open has succeeded, so after a crash numbers may be skipped but not reused.
 */
#include "store/References.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/DataDir.h"

namespace gw {
namespace {

constexpr std::int64_t kBlock = 1000;  // references reserved per write of the file
constexpr std::size_t kMaxFileBytes = 32;

}  // namespace

bool References::Open(const std::filesystem::path& file, std::int64_t highest_stored,
                      std::string& error) {
  if (!OpenRecord(file, error)) return false;
  // With 1200 in the file and 1500 stored, last_ is 1500 and the file gets 2500: 1501 to 2500 need
  // no further write, and 2501 reserves up to 3500.
  last_ = std::max(reserved_, highest_stored);
  // The first block now, while descriptors and disk are surely there.
  return Write(last_ + kBlock, error);
}

bool References::OpenRecord(const std::filesystem::path& file, std::string& error) {
  file_ = file;
  std::int64_t recorded = 0;
  int fd = OpenDataFile(file, error);
  // A negative descriptor without an error means there is no file yet, and recorded stays 0.
  if (fd < 0 && !error.empty()) return false;
  if (fd >= 0) {
    char text[kMaxFileBytes];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' ')) --len;
    auto [end, ec] = std::from_chars(text, text + len, recorded);
    // The digits must fill the whole text: an empty, partly numeric, negative or overflowing
    // figure stops the start rather than restarting the references low.
    if (n < 0 || len == 0 || ec != std::errc() || end != text + len || recorded < 0) {
      error = file.string() + ": does not hold the highest message reference; restore it "
                              "from a backup (or remove it if the message store is complete)";
      return false;
    }
  }
  last_ = reserved_ = recorded;
  return true;
}

bool References::Record(std::int64_t highest, std::string& error) {
  return highest <= reserved_ || Write(highest, error);
}

std::optional<std::int64_t> References::Next(std::string& error) {
  std::int64_t next = last_ + 1;
  // last_ moves only after the write succeeds, so a failed call can be repeated and tries the same
  // reference.
  if (next > reserved_ && !Write(next + kBlock - 1, error)) return std::nullopt;
  last_ = next;
  return next;
}

void References::Close() {
  std::string ignored;
  if (last_ != reserved_) Write(last_, ignored);
}

// Written beside the file, synced, renamed over it and the directory synced,
// so the file always holds either the old figure or the new one.
bool References::Write(std::int64_t highest, std::string& error) {
  std::filesystem::path fresh = file_;
  fresh += ".new";
  // O_EXCL refuses an existing file, so one left by an interrupted write has to go first.
  unlink(fresh.c_str());
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && WriteAll(fd, std::to_string(highest) + "\n") && fsync(fd) == 0;
  // Kept at once, since the close below may change errno.
  int failure = errno;
  if (fd >= 0) close(fd);
  ok = ok && rename(fresh.c_str(), file_.c_str()) == 0;
  if (!ok) failure = errno;
  if (ok) {
    int dir = open(file_.parent_path().empty() ? "." : file_.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && fsync(dir) == 0;
    failure = errno;
    if (dir >= 0) close(dir);
  }
  if (!ok) {
    errno = failure;
    error = file_.string() + ": cannot record the highest reference: " + std::strerror(errno);
    unlink(fresh.c_str());
    return false;
  }
  reserved_ = highest;
  return true;
}

}  // namespace gw
