#include "relay/RelaySettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gw {
namespace {

constexpr std::size_t kMaxPasswordFileBytes = 4096;

}  // namespace

bool ReadPasswordFile(const std::filesystem::path& file, std::string& password, std::string& error) {
  const std::string name = file.string();
  // Without blocking: a FIFO in its place must not hang the start or a reload.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read the Kannel password file " + name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "the Kannel password file " + name + " is no regular file";
    return false;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    close(fd);
    error = "the Kannel password file " + name +
            " can be read or written by others; make it private first: chmod 600 " + name;
    return false;
  }
  char buffer[kMaxPasswordFileBytes];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  sodium_memzero(buffer, sizeof buffer);
  auto end = text.find_first_of("\r\n");
  password.assign(text, 0, end == std::string::npos ? text.size() : end);
  sodium_memzero(text.data(), text.size());
  if (password.empty()) {
    error = "the first line of the Kannel password file " + name + " is empty";
    return false;
  }
  return true;
}

}  // namespace gw
