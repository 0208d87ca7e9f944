// The data directory: the accounts file, the message store and the file that
// keeps the highest message reference handed out. The directory and every
// file in it are private to the gateway's user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// $XDG_DATA_HOME/sorvane-gateway, else ~/.local/share/sorvane-gateway.
std::optional<std::filesystem::path> DefaultDataDir(std::string& error);
// Creates the directory (mode 0700) when missing. An existing one keeps its
// mode: one of ours that others may only read is used with a line on
// standard error; one others may write to, one owned by another user and
// open to others, no directory, or one we cannot write is refused (false
// with `error`).
bool PrepareDataDir(const std::filesystem::path& dir, std::string& error);
// False with `error` when `dir` does not exist or is no directory.
bool ExistingDataDir(const std::filesystem::path& dir, std::string& error);

// Opens a data file for reading without blocking (a FIFO planted in its
// place must not hang the gateway) and keeps only a regular file: the open
// descriptor, or -1 with `error` set. A missing file is -1 with `error`
// empty. A regular file others may read is tightened to 0600, with a line on
// standard error.
int OpenDataFile(const std::filesystem::path& file, std::string& error);
// The same check where the file itself is opened by someone else (SQLite):
// true when it is missing or a regular file (tightened as above). It opens
// the file only to tighten it: closing a descriptor of a file drops every
// POSIX lock the process holds on it, SQLite's included.
bool CheckDataFile(const std::filesystem::path& file, std::string& error);

// Writes all of `bytes` to `fd`, going on after interruptions; false when the
// file takes no more (closed pipe, full disk...).
bool WriteAll(int fd, std::string_view bytes);
// What a file that should be a regular one is instead, for messages:
// "a FIFO", "a directory", "a socket", "a device".
std::string FileKind(mode_t mode);

// Holds the data directory's lock (flock on the directory) while an
// accounts or operators file is changed, so that two changes at once (two
// commands, or a command and the console) neither lose a line nor share
// the temporary file.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::filesystem::path& dir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Held while a gateway runs on the data directory (shared, by each one)
// and by copy-store alone (exclusive), on a file of its own (kRunLockFile):
// copy-store never copies a store a gateway still writes, and a gateway
// does not start on one being copied. Neither waits: ok() says whether the
// lock was had.
class RunLock {
 public:
  enum class Mode { kGateway, kAlone };
  RunLock(const std::filesystem::path& dir, Mode mode);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  bool ok() const { return fd_ >= 0 && held_; }
  // The file opened: a lock not had is another's.
  bool opened() const { return fd_ >= 0; }

 private:
  int fd_;
  bool held_ = false;
};
constexpr const char* kRunLockFile = "running.lock";

inline std::filesystem::path AccountsFile(const std::filesystem::path& dir) {
  return dir / "accounts";
}
inline std::filesystem::path MessageStore(const std::filesystem::path& dir) {
  return dir / "messages.db";
}
// SQLite's write-ahead log and shared-memory index beside the store.
inline std::filesystem::path StoreCompanion(const std::filesystem::path& dir, const char* suffix) {
  return dir / (std::string("messages.db") + suffix);
}
inline std::filesystem::path HighestReferenceFile(const std::filesystem::path& dir) {
  return dir / "messages.highest";
}

}  // namespace gw
