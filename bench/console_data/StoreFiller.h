// A store of relayed messages for the console's benchmarks, filled fast:
// one message every 2 s (or as asked) up to now, most accepted and delivered
// (or, as asked, accepted and never reported), the newest still queued; raw
// rows in one transaction with prepared inserts, the running totals then filled by the gateway's own code from one scan, as for
// a store made before them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

constexpr int kFrequentEvery = 10;  // every tenth message goes to one number
constexpr const char* kFrequentNumber = "0911000000";

constexpr std::int64_t kDefaultSpacingMs = 2000;  // between two messages

// Makes `file` anew with `size` messages, one every `spacing_ms` up to now;
// false with `error` set. Without `reported`, no delivery report came for
// any of them (an SMS centre that sends none): every accepted one awaits it.
bool FillStore(const std::filesystem::path& file, int size, std::int64_t now_ms, std::string& error,
               std::int64_t spacing_ms = kDefaultSpacingMs, bool reported = true);

// The same in the PostgreSQL database of `uri` (empty, made for it), its
// running totals made from the rows as a gateway would have kept them.
bool FillPgStore(const std::string& uri, int size, std::int64_t now_ms, std::string& error,
                 std::int64_t spacing_ms = kDefaultSpacingMs, bool reported = true);

// The store sizes of a --sizes option, "1000,1000000".
std::vector<int> ParseSizes(const std::string& text);

}  // namespace bench
