// The parts of the site settings that both systems share: the test seams,
// the dotted-address check and the bound on a name lookup, over each
// system's siteconfig_layer.h part.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "SiteConfigTestSeams.h"
#include "siteconfig.h"
#include "siteconfig_layer.h"

namespace {

constexpr int kQuadParts = 4;
constexpr int kPartMax = 255;
constexpr int kPartDigitsMax = 3;

std::mutex g_pathMutex;
std::string g_path;  // test redirection; empty means the system's own
std::atomic<siteconfig_test::Lookup> g_lookup{nullptr};
std::atomic<int> g_resolveTimeoutMs{0};

// One lookup's outcome, shared by the caller and the lookup's thread: a
// lookup that outlives its bound finishes into it after the caller has gone.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool found = false;
  std::string dotted;
};

}  // namespace

std::string SiteConfigPath() {
  {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (!g_path.empty()) return g_path;
  }
  return siteconfig_layer::SystemPath();
}

bool IsDottedQuad(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < kPartDigitsMax)
      value = value * 10 + (text[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || value > kPartMax || (digits > 1 && text[start] == '0')) return false;
    if (++parts == kQuadParts) return i == text.size();
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool ResolveIPv4(const std::string& host, std::string* dotted) {
  if (IsDottedQuad(host)) {
    *dotted = host;
    return true;
  }
  const siteconfig_test::Lookup seam = g_lookup;
  const siteconfig_test::Lookup lookup = seam ? seam : &siteconfig_layer::LookupIPv4;
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, host, lookup] {
      std::string found;
      const bool ok = lookup(host, &found) && IsDottedQuad(found);
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->done = true;
      pending->found = ok;
      pending->dotted = found;
      pending->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to look it up on
  }
  const int bound = g_resolveTimeoutMs > 0 ? g_resolveTimeoutMs.load() : kResolveTimeoutMs;
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->finished.wait_for(lock, std::chrono::milliseconds(bound),
                                  [&] { return pending->done; }) ||
      !pending->found)
    return false;
  *dotted = pending->dotted;
  return true;
}

namespace siteconfig_test {

void SetPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_path = path ? path : "";
}

void SetLookup(Lookup lookup) { g_lookup = lookup; }

void SetResolveTimeoutMs(int ms) { g_resolveTimeoutMs = ms; }

void Reset() {
  SetPath(nullptr);
  SetLookup(nullptr);
  SetResolveTimeoutMs(0);
}

}  // namespace siteconfig_test
