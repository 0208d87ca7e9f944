// The configuration file (gateway.conf): one setting per line as
// "key = value", the keys named as the long options without their dashes
// (`listen = 127.0.0.1:8000` is --listen 127.0.0.1:8000). A line whose first
// non-blank character is '#' is a comment; blank lines count for nothing.
// There is no comment after a value: a '#' there is part of it (a sender may
// hold one). The parser only reads the text; what a key means and whether its
// value is good is the command line's business (CommandLine.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

constexpr std::size_t kMaxConfigBytes = 64 * 1024;  // far above any real configuration

struct ConfigEntry {
  int line = 0;  // 1-based, for messages
  std::string key;
  std::string value;
};

// `s` without the blanks (spaces and tabs) at either end.
std::string_view TrimBlanks(std::string_view s);

// The entries of `text` in file order; false with `error` as "LINE: what is
// wrong" for a line that is no "key = value" or a key given twice.
bool ParseConfig(std::string_view text, std::vector<ConfigEntry>& entries, std::string& error);

// The text of the configuration file `file`: a regular file of at most
// kMaxConfigBytes, opened without blocking (a FIFO in its place must not hang
// the gateway). False with `error` as one line naming the file otherwise.
bool ReadConfigFile(const std::filesystem::path& file, std::string& text, std::string& error);

}  // namespace gw
