/*
 * Gathers the process's own CPU time, start time, memory and descriptor counts from /proc,
 * getrlimit and sysconf. ReadProcessFigures collects the boot time, the descriptors and the limit,
 * then passes the text of /proc/self/stat to ParseProcStat, which takes its units as arguments and
 * makes no system calls for them. If one source fails, the result is empty, not partly filled.
 */
#include "console/ProcessFigures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

namespace gw::console {
namespace {

constexpr std::size_t kFirstFieldAfterName = 3;  // the state, after "pid (comm)"
constexpr std::size_t kUserTicks = 14, kSystemTicks = 15, kStartTicks = 22, kResidentPages = 24;

// A file that cannot be opened yields an empty string, which the callers then fail to parse.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Whole(const std::string& text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// /proc/stat's "btime N": the boot time in Unix seconds.
std::optional<std::int64_t> BootTime() {
  std::istringstream in(ReadSmallFile("/proc/stat"));
  std::string key, value;
  // Takes the first two words of a line and drops the rest, so the long lines of numbers are not
  // gone through word by word.
  while (in >> key >> value) {
    std::int64_t n = 0;
    if (key == "btime" && Whole(value, n)) return n;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// Descriptors in /proc/self/fd, but for the one this listing holds.
std::optional<std::int64_t> OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  const std::string own = std::to_string(dirfd(dir));
  std::int64_t n = 0;
  while (dirent* e = readdir(dir)) {
    // The leading dot test drops "." and "..", which are not descriptors.
    if (e->d_name[0] != '.' && own != e->d_name) ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace

bool ParseProcStat(const std::string& stat, long ticks_per_s, long page_bytes, std::int64_t boot_s,
                   ProcessFigures& out) {
  // The command name is in parentheses and may hold spaces and ')': the
  // fields start after the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos || ticks_per_s <= 0 || page_bytes <= 0) return false;
  std::istringstream in(stat.substr(close + 1));
  std::vector<std::string> after;  // after[0] is field kFirstFieldAfterName
  // Field 24 sits at index 24 - 3 = 21, so 22 words are read and the lookups below stay in range;
  // a shorter line fails.
  while (after.size() <= kResidentPages - kFirstFieldAfterName) {
    std::string f;
    if (!(in >> f)) return false;
    after.push_back(std::move(f));
  }
  auto field = [&](std::size_t n, std::int64_t& v) {
    return Whole(after[n - kFirstFieldAfterName], v);
  };
  std::int64_t user = 0, system = 0, start = 0, pages = 0;
  if (!field(kUserTicks, user) || !field(kSystemTicks, system) || !field(kStartTicks, start) ||
      !field(kResidentPages, pages)) {
    return false;
  }
  const double ticks = static_cast<double>(ticks_per_s);
  // With 100 ticks per second, 250 user and 50 system ticks make 3.0 s.
  out.cpu_s = static_cast<double>(user + system) / ticks;
  // Field 22 counts ticks from boot, so adding the boot time turns it into Unix seconds.
  out.start_time_s = static_cast<double>(boot_s) + static_cast<double>(start) / ticks;
  out.resident_bytes = pages * page_bytes;
  return true;
}

std::optional<ProcessFigures> ReadProcessFigures() {
  ProcessFigures f;
  auto boot = BootTime();
  auto fds = OpenFds();
  rlimit limit{};
  // The order matters: `*boot` is read in the last operand, after a missing boot time has been
  // ruled out.
  if (!boot || !fds || getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      !ParseProcStat(ReadSmallFile("/proc/self/stat"), sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE),
                     *boot, f)) {
    return std::nullopt;
  }
  f.open_fds = *fds;
  f.max_fds = static_cast<std::int64_t>(limit.rlim_cur);
  return f;
}

}  // namespace gw::console
