// What another user can leave where the program keeps its own files (POSIX
// tests only): a FIFO, or a symbolic link the program must not follow, each
// in a directory of its own that becomes the current directory. Every link
// points at a file of the user's, which must stay as it is.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace planted {

namespace fs = std::filesystem;

// How long an open may take before it counts as hanging: far beyond any
// open of a file, even on a loaded machine, and only ever waited for in full
// when the code under test blocks.
constexpr auto kHangBound = std::chrono::seconds(10);
constexpr auto kReleaseAgain = std::chrono::milliseconds(100);
constexpr char kVictimBytes[] = "the user's own file\r\n";
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kStickyWorldWritable = 01777;
constexpr mode_t kGroupWritable = 0770;

enum class Kind {
  kFifo,                    // nobody at the other end
  kFifoWithReader,          // a reader holds it open (writes would go through)
  kLinkOfAnotherUser,       // in the user's own directory
  kLinkInStickyDir,         // the user's link, in a sticky world-writable directory
  kLinkInGroupWritableDir,  // the user's link, where a group of others may write
  kLinkInDirOfAnotherUser,  // the user's link, in a directory another user owns
  kChainThroughStickyDir,   // the user's link to a link in a sticky world-writable directory
};

struct Case {
  const char* name;
  Kind kind;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

inline constexpr Case kCases[] = {
    {"Fifo", Kind::kFifo},
    {"FifoWithReader", Kind::kFifoWithReader},
    {"LinkOfAnotherUser", Kind::kLinkOfAnotherUser},
    {"LinkInStickyDir", Kind::kLinkInStickyDir},
    {"LinkInGroupWritableDir", Kind::kLinkInGroupWritableDir},
    {"LinkInDirOfAnotherUser", Kind::kLinkInDirOfAnotherUser},
    {"ChainThroughStickyDir", Kind::kChainThroughStickyDir},
};

inline bool IsFifo(Kind kind) { return kind == Kind::kFifo || kind == Kind::kFifoWithReader; }
inline bool NeedsRoot(Kind kind) {
  return kind == Kind::kLinkOfAnotherUser || kind == Kind::kLinkInDirOfAnotherUser ||
         kind == Kind::kLinkInGroupWritableDir;
}

inline std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fails the test when the code under test has not returned within kHangBound
// of the start, and then opens and closes the FIFO's other end until it has,
// which wakes each open blocked on it (a read then ends, a write fails, as
// SIGPIPE is ignored meanwhile).
class HangWatch {
 public:
  explicit HangWatch(fs::path fifo)
      : m_fifo(std::move(fifo)),
        m_previousPipe(std::signal(SIGPIPE, SIG_IGN)),
        m_thread([this] { Watch(); }) {}
  ~HangWatch() { Stop(); }
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

  // Whether the code returned before the bound.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    std::signal(SIGPIPE, m_previousPipe);
    return !m_released;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wake.wait_for(lock, kHangBound, [this] { return m_done; })) return;
    m_released = true;
    do {
      const int fd = open(m_fifo.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) close(fd);
    } while (!m_wake.wait_for(lock, kReleaseAgain, [this] { return m_done; }));
  }

  fs::path m_fifo;
  void (*m_previousPipe)(int);
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  bool m_released = false;
  std::thread m_thread;
};

// Plants `kind` under the name `name` in root/plant (the link's directory is
// the current directory afterwards); the victim is root/victim.
class Plant {
 public:
  Plant(const fs::path& root, const char* name, Kind kind)
      : m_kind(kind), m_dir(root / "plant"), m_name(name), m_victim(root / "victim") {
    if (NeedsRoot(kind) && geteuid() != 0) {
      m_skip = "only root can plant a file of another user here";
      return;
    }
    std::ofstream(m_victim, std::ios::binary) << kVictimBytes;
    fs::create_directory(m_dir);
    fs::current_path(m_dir);
    switch (kind) {
      case Kind::kFifo:
        EXPECT_EQ(mkfifo(name, 0600), 0);
        break;
      case Kind::kFifoWithReader:
        EXPECT_EQ(mkfifo(name, 0600), 0);
        m_reader = open(name, O_RDONLY | O_NONBLOCK);
        EXPECT_GE(m_reader, 0);
        break;
      case Kind::kLinkOfAnotherUser:
        fs::create_symlink(m_victim, name);
        EXPECT_EQ(lchown(name, kNobodyUid, kNobodyGid), 0);
        break;
      case Kind::kLinkInStickyDir:
        fs::create_symlink(m_victim, name);
        EXPECT_EQ(chmod(".", kStickyWorldWritable), 0);
        break;
      case Kind::kLinkInGroupWritableDir:
        fs::create_symlink(m_victim, name);
        EXPECT_EQ(chown(".", static_cast<uid_t>(-1), kNobodyGid), 0);  // nogroup: shared
        EXPECT_EQ(chmod(".", kGroupWritable), 0);
        break;
      case Kind::kLinkInDirOfAnotherUser:
        fs::create_symlink(m_victim, name);
        EXPECT_EQ(chown(".", kNobodyUid, kNobodyGid), 0);
        break;
      case Kind::kChainThroughStickyDir:
        fs::create_directory("shared");
        EXPECT_EQ(chmod("shared", kStickyWorldWritable), 0);
        fs::create_symlink(m_victim, "shared/hop");
        fs::create_symlink("shared/hop", name);
        break;
    }
    if (IsFifo(kind)) m_watch.emplace(m_dir / name);
  }
  ~Plant() {
    if (m_reader >= 0) close(m_reader);
  }
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  // Why this case cannot be planted here; empty when it was.
  const std::string& Skip() const { return m_skip; }

  // Call when the code under test has returned: whether it returned within
  // the bound, left the victim as it was, and (for a FIFO) wrote nothing
  // into it.
  void ExpectUntouched() {
    if (m_watch) {
      EXPECT_TRUE(m_watch->Stop()) << "blocked on the FIFO for " << kHangBound.count() << " s";
    }
    EXPECT_EQ(Contents(m_victim), kVictimBytes);
    if (IsFifo(m_kind)) {
      EXPECT_EQ(fs::status(m_dir / m_name).type(), fs::file_type::fifo);
    } else {
      EXPECT_TRUE(fs::is_symlink(m_dir / m_name));
    }
    if (m_reader >= 0) {
      char byte;
      EXPECT_LE(read(m_reader, &byte, 1), 0) << "bytes were written into the FIFO";
    }
  }

 private:
  Kind m_kind;
  fs::path m_dir;
  std::string m_name;
  fs::path m_victim;
  std::string m_skip;
  int m_reader = -1;
  std::optional<HangWatch> m_watch;
};

}  // namespace planted
