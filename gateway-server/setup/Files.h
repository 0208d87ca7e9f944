// The file work of setup-kannel: every path lies under a root (/ on a
// server; a scratch directory in tests and for an image being prepared),
// files are written whole or not at all (a temporary file renamed over the
// old one), and a file that already holds what is wanted, with its owner
// and mode, is not written again.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw::setup {

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account `name` of the passwd file of `root` (/etc/passwd under it);
// nothing when it has none.
std::optional<Owner> LookUpUser(const std::filesystem::path& root, const std::string& name);

// What a step did to a file or directory.
enum class Change { kNone, kMade, kChanged };

// The text of a regular file of at most `max_bytes`; nothing, with `error`
// left empty, when it does not exist; nothing with `error` otherwise.
std::optional<std::string> ReadText(const std::filesystem::path& file, std::string& error,
                                    std::size_t max_bytes = 1 << 20);

// The first line of a file that holds a secret: refused (with `error`, which
// never shows the secret) when the file is no regular file, others may read
// or write it, or the line is empty or holds a control character. Nothing
// with `error` empty when the file does not exist.
std::optional<std::string> ReadSecretLine(const std::filesystem::path& file, std::string& error);

// Writes `text` to `file` with `mode` and `owner` unless it holds that
// already; a file that holds the text with another owner or mode only gets
// those. When `keep_old` is given, the old file (if any) stays there under
// that name (a hard link: its owner and mode kept). kNone, kMade or
// kChanged; false in `ok` with `error` on failure.
Change WriteFile(const std::filesystem::path& file, std::string_view text, mode_t mode, Owner owner,
                 bool& ok, std::string& error, const std::filesystem::path& keep_old = {});

// A directory with `mode` and `owner` (its parent must exist).
Change MakeDirectory(const std::filesystem::path& dir, mode_t mode, Owner owner, bool& ok,
                     std::string& error);

// Owner and mode set on an existing file; kNone when it had them.
Change SetOwnerAndMode(const std::filesystem::path& file, mode_t mode, Owner owner, bool& ok,
                       std::string& error);

// The bytes of `secret` wiped (its whole buffer) and the string emptied.
void Wipe(std::string& secret);

}  // namespace gw::setup
