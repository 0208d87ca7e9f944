// The dialog's site settings file, which an administrator uses to name the
// office's gateway without rebuilding the program: where it lies on this
// system, reading it whole, and turning the gateway's host name into the
// dotted IPv4 address the gateway client connects to. What the file says is
// read by the application (src/app/SiteConfig.h).
#pragma once

#include <cstddef>
#include <string>

// A larger file is no settings file of ours.
constexpr std::size_t kSiteConfigMaxBytes = 64 * 1024;

// The file's path in UTF-8: /etc/sorvane/sorvane.conf on POSIX; Sorvane.ini
// in the directory of the running program on Windows (not the current
// directory). Empty when the system cannot tell.
std::string SiteConfigPath();

enum class SiteConfigRead {
  kRead,        // *bytes holds the whole file
  kMissing,     // no such file (nor its directory)
  kUnreadable,  // there, but no regular file, not readable, or too large
};
// Never waits on a FIFO or a device in the file's place.
SiteConfigRead ReadSiteConfig(const std::string& path, std::string* bytes);

// The longest a name lookup may take: a name the system's resolver has not
// answered by then counts as not found (the lookup itself is left to end
// on its own).
constexpr int kResolveTimeoutMs = 10'000;

// A dotted IPv4 address (four decimal numbers 0-255) comes back as it is,
// with no lookup; a host name gives its first IPv4 address from the
// system's resolver (hosts file, DNS). False when it has none, the lookup
// fails or it takes longer than kResolveTimeoutMs.
bool ResolveIPv4(const std::string& host, std::string* dotted);

// Whether text is four decimal numbers 0-255 joined by dots, without
// leading zeros (which inet_addr would read as octal) or anything else.
bool IsDottedQuad(const std::string& text);
