// bearerbox's own view of its links, from its status page (/status.xml,
// asked with the status password): each SMS centre link's id, state
// (online, re-connecting, dead...) and its message figures as bearerbox
// counts them since its start. Asked at most every kStatusEvery, within
// kStatusTimeout, so a dashboard poll or a scrape never waits long on Kannel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::console {

constexpr auto kStatusEvery = std::chrono::seconds(5);
constexpr long kStatusTimeoutMs = 2000;
constexpr std::size_t kMaxStatusBytes = 1 << 20;
// The id of the one entry that says why the status page could not be had.
constexpr const char* kBearerboxEntry = "bearerbox";

struct LinkState {
  std::string id, status;
  // Each figure only when the page gives it as a number.
  std::optional<std::int64_t> sent, received, failed, queued;
  // Messages per second over bearerbox's last minute, out to the SMS centre
  // and in from it.
  std::optional<double> outbound_per_s, inbound_per_s;
  // bearerbox says "online" (followed by how long) for a working link.
  bool up() const { return status.starts_with("online"); }
};

// The links in a status.xml text.
std::vector<LinkState> ParseStatusXml(const std::string& xml);

class KannelStatus {
 public:
  // `password` gives the status password as it goes into the query
  // (percent-encoded); the gateway read it from its file and keeps it.
  KannelStatus(std::string url, std::function<std::string_view()> password)
      : url_(std::move(url)), password_(std::move(password)) {}
  // bearerbox's links; when the page could not be had, one entry
  // kBearerboxEntry whose status says why (and which is not up).
  std::vector<LinkState> Links();

 private:
  std::vector<LinkState> Fetch();

  std::string url_;
  std::function<std::string_view()> password_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point asked_{};
  bool asked_once_ = false;
  std::vector<LinkState> cached_;
};

}  // namespace gw::console
