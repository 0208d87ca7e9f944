/*
 * Loads a configuration file's text and splits it into key and value entries. ReadConfigFile
 * bounds and reads the file; ParseConfig walks the text line by line and stops at the first
 * mistake. ParseConfig's messages begin with the bare line number, since it is not told the file's
 * name, whereas ReadConfigFile puts the name in its own. Neither keeps state between calls.
 */
#include "Config.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace gw {
namespace {

// Some editors (Windows' Notepad among them) begin a UTF-8 file with one.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Keys are the long options' names: lower-case letters, digits and dashes.
bool ValidKey(std::string_view key) {
  // A leading dash is refused, so "--listen" written as on the command line is reported instead of
  // becoming a key.
  if (key.empty() || key[0] == '-') return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string Printable(std::string_view s) {
  std::string out;
  // Taken as unsigned so that the bytes of UTF-8 text from 0x80 up do not count as below 0x20. A
  // tab comes out as \x09, four characters that fill hex together with the terminating zero.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t";
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For "  a b " first is 2 and the last non-blank is at 4, so 4 - 2 + 1 = 3 characters remain.
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool ParseConfig(std::string_view text, std::vector<ConfigEntry>& entries, std::string& error) {
  std::map<std::string, int, std::less<>> seen;  // key -> its line
  int number = 0;
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  while (!text.empty()) {
    ++number;
    auto eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    // Without a final line end the rest is the last line, and emptying the text ends the loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);  // written on Windows
    std::string_view line = TrimBlanks(raw);
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' divides: "a = b=c" gives the value "b=c", and "a =" an empty value, which
    // is accepted here.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = std::to_string(number) + ": expected \"key = value\", found '" + Printable(line) +
              "'";
      return false;
    }
    std::string_view key = TrimBlanks(line.substr(0, eq));
    std::string_view value = TrimBlanks(line.substr(eq + 1));
    if (!ValidKey(key)) {
      error = std::to_string(number) + ": '" + Printable(key) +
              "' is no key (keys are the long options without their dashes, e.g. listen)";
      return false;
    }
    if (auto it = seen.find(key); it != seen.end()) {
      error = std::to_string(number) + ": " + std::string(key) + " is given twice (also on line " +
              std::to_string(it->second) + ")";
      return false;
    }
    seen.emplace(std::string(key), number);
    entries.push_back({number, std::string(key), std::string(value)});
  }
  return true;
}

bool ReadConfigFile(const std::filesystem::path& file, std::string& text, std::string& error) {
  const std::string name = file.string();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read the configuration file " + name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Checked on the open descriptor, not the path, so that the file examined is the one read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "the configuration file " + name + " is no regular file";
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes) {
    close(fd);
    error = "the configuration file " + name + " is larger than " +
            std::to_string(kMaxConfigBytes) + " bytes";
    return false;
  }
  text.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is made before close, which may change errno.
      error = "cannot read the configuration file " + name + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxConfigBytes) {  // grew while being read
      close(fd);
      error = "the configuration file " + name + " is larger than " +
              std::to_string(kMaxConfigBytes) + " bytes";
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace gw
