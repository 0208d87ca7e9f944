/*
 * Reads a site configuration file whole into memory, names the system-wide one, and resolves host
 * names to IPv4 text. The functions share no state, so they need no order of calls.
 */
#include "siteconfig.h"

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "siteconfig_layer.h"

namespace {

constexpr const char* kSystemPath = "/etc/sorvane/sorvane.conf";
constexpr std::size_t kReadChunk = 4096;

// Closes the descriptor on every return path; copying is deleted because two owners would close
// the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

namespace siteconfig_layer {

std::string SystemPath() { return kSystemPath; }

// Takes just the first address found, and leaves *dotted untouched on failure.
bool LookupIPv4(const std::string& host, std::string* dotted) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  char text[INET_ADDRSTRLEN];
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = found->ai_family == AF_INET &&
                  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  // The address points into this list, so it is freed only after the text has been made.
  freeaddrinfo(found);
  if (ok) *dotted = text;
  return ok;
}

}  // namespace siteconfig_layer

// Only kRead means complete contents: a failure partway leaves the bytes read so far in *bytes.
SiteConfigRead ReadSiteConfig(const std::string& path, std::string* bytes) {
  bytes->clear();
  // O_NONBLOCK: a FIFO in the file's place is opened without waiting for a
  // writer, then refused as no regular file.
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // ENOTDIR counts as missing too, as when /etc/sorvane is a plain file.
  if (fd.Get() < 0)
    return errno == ENOENT || errno == ENOTDIR ? SiteConfigRead::kMissing
                                               : SiteConfigRead::kUnreadable;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > kSiteConfigMaxBytes)
    return SiteConfigRead::kUnreadable;
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SiteConfigRead::kUnreadable;
    if (n == 0) return SiteConfigRead::kRead;
    bytes->append(chunk, static_cast<std::size_t>(n));
    // Checked after each append, so *bytes can pass the limit by at most one 4096-byte chunk.
    if (bytes->size() > kSiteConfigMaxBytes) return SiteConfigRead::kUnreadable;  // grew meanwhile
  }
}
