// bearerbox's own view of its links, from its status page (/status.xml,
// asked with the status password): each SMS centre link's id and state
// (online, re-connecting, dead...). Asked at most every kStatusEvery, within
// kStatusTimeout, so a dashboard poll never waits long on Kannel.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gw::console {

constexpr auto kStatusEvery = std::chrono::seconds(5);
constexpr long kStatusTimeoutMs = 2000;
constexpr std::size_t kMaxStatusBytes = 1 << 20;

struct LinkState {
  std::string id, status;
};

// The links in a status.xml text.
std::vector<LinkState> ParseStatusXml(const std::string& xml);

class KannelStatus {
 public:
  // `password` gives the status password as it goes into the query
  // (percent-encoded); the gateway read it from its file and keeps it.
  KannelStatus(std::string url, std::function<std::string_view()> password)
      : url_(std::move(url)), password_(std::move(password)) {}
  // [{"id":..,"status":..}, ...]; one entry "bearerbox" saying why when the
  // page could not be had.
  std::string LinksJson();

 private:
  std::string Fetch();

  std::string url_;
  std::function<std::string_view()> password_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point asked_{};
  std::string cached_;
};

}  // namespace gw::console
