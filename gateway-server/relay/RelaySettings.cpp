#include "relay/RelaySettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DataDir.h"

namespace gw {
namespace {

constexpr std::size_t kMaxPasswordFileBytes = 4096;

}  // namespace

std::int64_t ReportTimeoutMs(const RelaySettings& settings) {
  constexpr std::int64_t kMinuteMs = 60000;
  const int minutes = settings.report_timeout_minutes > 0
                          ? settings.report_timeout_minutes
                          : settings.kannel.validity_minutes + kReportSlackMinutes;
  return minutes * kMinuteMs;
}

std::shared_ptr<const kannel::Password> ReadPasswordFile(const std::filesystem::path& file,
                                                         std::string& error, bool* absent) {
  const std::string name = file.string();
  if (absent) *absent = false;
  // Without blocking: a FIFO put in the file's place would hold open() until
  // a writer came, and the start-up with it.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (absent) *absent = errno == ENOENT || errno == EACCES || errno == ENOTDIR;
    error = "cannot read the Kannel password file " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "the Kannel password file " + name + " is no regular file (" + FileKind(st.st_mode) +
            "); it must be a plain file";
    return nullptr;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    error = "the Kannel password file " + name +
            " can be read or written by others; make it private first: chmod 600 " + name;
    return nullptr;
  }
  // Read into guarded memory, so the plain password never sits in memory
  // that a core dump holds or that is given back unwiped.
  auto* buffer = static_cast<char*>(sodium_malloc(kMaxPasswordFileBytes));
  if (!buffer) {
    close(fd);
    error = "cannot read the Kannel password file " + name + ": out of locked memory";
    return nullptr;
  }
  ssize_t n;
  do {
    n = read(fd, buffer, kMaxPasswordFileBytes);
  } while (n < 0 && errno == EINTR);
  close(fd);
  std::string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  text = text.substr(0, text.find_first_of("\r\n"));
  // A line without its end within the bytes read is longer than them.
  const bool too_long = text.size() > kMaxKannelPasswordBytes;
  auto password = text.empty() || too_long ? nullptr : kannel::Password::FromPlain(text);
  sodium_free(buffer);  // wiped first
  if (text.empty()) {
    error = "the first line of the Kannel password file " + name + " is empty";
  } else if (too_long) {
    error = "the first line of the Kannel password file " + name + " is longer than " +
            std::to_string(kMaxKannelPasswordBytes) +
            " bytes; it must hold the password alone (Kannel's sendsms-user password)";
  } else if (!password) {
    error = "cannot keep the Kannel password: out of locked memory";
  }
  return password;
}

}  // namespace gw
