#include "admin/ReadStore.h"

#include <chrono>

#include "common/DataDir.h"

namespace gw::admin {
namespace {

// Another process's write lock is short (a commit): wait this long for it.
constexpr auto kLockPatience = std::chrono::seconds(2);

}  // namespace

std::unique_ptr<sqlite::Connection> OpenReadStore(const std::filesystem::path& file,
                                                  std::string& error) {
  // Regular files only: a FIFO in the log's place would hang SQLite's read.
  // Checked before SQLite opens anything, so no lock of ours is dropped.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path companion = file;
    companion += suffix;
    if (!CheckDataFile(companion, error)) return nullptr;
  }
  auto db = sqlite::Connection::Open(file, sqlite::Connection::Mode::kReadOnly, error);
  if (!db) return nullptr;
  db->WaitAtMost(kLockPatience);
  if (!db->HasTable("messages")) {
    const std::string why = db->LastError().empty() ? "no table messages" : db->LastError();
    error = file.string() + ": no message store (" + why + ")";
    return nullptr;
  }
  return db;
}

}  // namespace gw::admin
