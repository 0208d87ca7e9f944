// The gateway's own process as Prometheus's client libraries describe one
// (process_cpu_seconds_total, process_resident_memory_bytes, ...), read from
// /proc at each scrape: a few small files, no state kept between scrapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gw::console {

struct ProcessFigures {
  double start_time_s = 0;          // Unix time the process started
  double cpu_s = 0;                 // user and system CPU time, all threads
  std::int64_t resident_bytes = 0;  // resident set size
  std::int64_t open_fds = 0;        // file descriptors open now
  std::int64_t max_fds = 0;         // the soft limit on them
};

// The figures of /proc/self/stat's text (`stat`): fields 14 and 15 (CPU
// ticks), 22 (start, in ticks since boot) and 24 (resident pages); `boot_s`
// is /proc/stat's btime. False when the text is not such a line.
bool ParseProcStat(const std::string& stat, long ticks_per_s, long page_bytes, std::int64_t boot_s,
                   ProcessFigures& out);

// This process's figures; none when /proc cannot be read.
std::optional<ProcessFigures> ReadProcessFigures();

}  // namespace gw::console
