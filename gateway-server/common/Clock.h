// Wall-clock time as the gateway stores and shows it.
#pragma once

#include <cstdint>
#include <string>

namespace gw {

// Milliseconds since the Unix epoch.
std::int64_t NowMs();
// Local time in the log timestamp form "%Y%m%d.%H%M%S".
std::string Stamp(std::int64_t unix_ms);

}  // namespace gw
