// backup: the store's own consistent copy (the gateway goes on writing
// meanwhile, and the copy is the store as it was at one commit). The copy is
// made in the data directory, as the directory's owner, checked, and then written to the file the
// caller opened (BackupFile.cpp): run by root, the data directory gets no
// file of root's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "admin/Admin.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "store/StoreEngine.h"

namespace gw::admin {
namespace {

constexpr std::size_t kCopyChunk = 1 << 16;

using gw::log::Fail;

// The highest reference messages.highest records; 0 when there is none.
bool ReadHighest(const std::filesystem::path& dir, std::int64_t& highest, std::string& error) {
  highest = 0;
  int fd = OpenDataFile(HighestReferenceFile(dir), error);
  if (fd < 0) return error.empty();
  char text[32];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  text[n > 0 ? n : 0] = '\0';
  char* end = nullptr;
  highest = std::strtoll(text, &end, 10);
  if (n <= 0 || end == text || highest < 0) {
    error = HighestReferenceFile(dir).string() + " does not hold a reference";
    return false;
  }
  return true;
}

bool CopyBytes(const std::filesystem::path& from, int to, std::string& error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = from.string() + ": " + std::strerror(errno);
    return false;
  }
  char buffer[kCopyChunk];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  if (!ok) error = std::strerror(errno);
  close(in);
  return ok && fsync(to) == 0;
}

}  // namespace

int BackupDatabase(const std::string& database) {
  std::string error;
  const auto engine = ChooseStoreEngine({}, database, error);
  auto store = engine ? engine->OpenReadOnly(error) : nullptr;
  if (store) store->CopyTo({}, error);
  return Fail(error);
}

int Backup(const std::filesystem::path& dir, int to, const std::filesystem::path& file) {
  // The caller, which made the file, takes it away again on a failure.
  std::string error;
  std::error_code ec;
  if (!std::filesystem::exists(MessageStore(dir), ec)) {
    return Fail("no message store in " + dir.string() + " to back up");
  }
  auto store = DefaultStoreEngine(dir)->OpenReadOnly(error);
  if (!store) return Fail(error);
  std::string pattern = (dir / "messages.db.backup-XXXXXX").string();
  int temp_fd = mkstemp(pattern.data());
  if (temp_fd < 0) {
    return Fail(dir.string() + ": cannot make a file for the copy: " + std::strerror(errno));
  }
  close(temp_fd);
  const std::filesystem::path temp = pattern;
  std::int64_t highest = 0;
  std::string check;
  // messages.highest is read after the copy: it covers every reference in
  // it. The copy then never hands out a reference up to it.
  bool ok = store->CopyTo(temp, error) && ReadHighest(dir, highest, error) &&
            store->SealCopy(temp, highest, check, error);
  if (ok && check != "ok") {
    ok = false;
    error = "the copy fails SQLite's integrity_check: " + check;
  }
  if (ok && !CopyBytes(temp, to, error)) {
    ok = false;
    error = file.string() + ": " + error;
  }
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(temp.string() + suffix, ec);
  }
  if (!ok) return Fail(error);
  std::printf("backed up %s to %s (integrity_check ok, highest reference %lld)\n",
              MessageStore(dir).string().c_str(), file.string().c_str(),
              static_cast<long long>(highest));
  return 0;
}

}  // namespace gw::admin
