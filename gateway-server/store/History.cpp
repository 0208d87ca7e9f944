/*
 * Finds the minute a time falls in and builds the numbered counters' stored names.
 */
#include "store/History.h"

namespace gw::history {

std::int64_t MinuteOf(std::int64_t at_ms) {
  // The second modulo rounds negative times down too: 61234 gives 60000, -1 gives -60000.
  return at_ms - ((at_ms % kMinuteMs) + kMinuteMs) % kMinuteMs;
}

std::string AttemptCounter(int verdict) { return "attempts_" + std::to_string(verdict); }
std::string ReportCounter(int kind) { return "reports_" + std::to_string(kind); }
std::string DeliveryBucketCounter(std::size_t bucket) {
  return "delivery_le_" + std::to_string(kDeliveryBucketsMs[bucket]);
}

}  // namespace gw::history
