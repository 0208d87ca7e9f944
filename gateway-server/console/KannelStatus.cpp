/*
 * Fetches bearerbox's status page with libcurl and reads the links out of it by plain text search,
 * not with an XML parser. Links serves a cached list and calls Fetch when that is too old; Fetch
 * hands the body to ParseStatusXml, which cuts out each smsc block for LinkOf. A failed fetch
 * becomes a single entry made by Unavailable and is cached like a good one.
 */
#include "console/KannelStatus.h"

#include <curl/curl.h>

#include <charconv>

namespace gw::console {
namespace {

// Gives the text of the first `name` element after `from`, or nothing when it is missing or does
// not close by `to`. The opening tag is sought literally, so one with attributes does not match.
std::string Element(const std::string& xml, std::size_t from, std::size_t to, const char* name) {
  std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
  auto a = xml.find(open, from);
  if (a == std::string::npos || a >= to) return {};
  a += open.size();
  auto b = xml.find(close, a);
  if (b == std::string::npos || b > to) return {};
  return xml.substr(a, b - a);
}

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* text = static_cast<std::string*>(out);
  // A return value short of size * n makes libcurl fail with a write error, so an oversized page
  // ends up in Unavailable rather than half parsed.
  if (text->size() + size * n > kMaxStatusBytes) return 0;  // ends the transfer
  text->append(data, size * n);
  return size * n;
}

// A figure of the page: a number, 0 or above.
template <typename T>
std::optional<T> Figure(std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Written as !(v >= 0) so that a NaN, which from_chars can read into a double, is refused too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= 0)) {
    return std::nullopt;
  }
  return v;
}

// The first of bearerbox's three loads "A,B,C" (over the last minute, the
// last five, since its start), in messages per second.
std::optional<double> PerSecond(std::string_view loads) {
  return Figure<double>(loads.substr(0, loads.find(',')));
}

// One <smsc> element, between `from` and `to`. Its message figures are in
// its <sms> element; those of its reports, in <dlr>, have the same names.
LinkState LinkOf(const std::string& xml, std::size_t from, std::size_t to) {
  LinkState l;
  l.id = Element(xml, from, to, "id");
  if (l.id.empty()) l.id = Element(xml, from, to, "admin-id");
  l.status = Element(xml, from, to, "status");
  l.failed = Figure<std::int64_t>(Element(xml, from, to, "failed"));
  l.queued = Figure<std::int64_t>(Element(xml, from, to, "queued"));
  auto sms = xml.find("<sms>", from);
  // Without a complete sms element the message figures stay unset, while id, status, failed and
  // queued are kept.
  if (sms == std::string::npos || sms >= to) return l;
  auto sms_end = xml.find("</sms>", sms);
  if (sms_end == std::string::npos || sms_end > to) return l;
  l.sent = Figure<std::int64_t>(Element(xml, sms, sms_end, "sent"));
  l.received = Figure<std::int64_t>(Element(xml, sms, sms_end, "received"));
  l.outbound_per_s = PerSecond(Element(xml, sms, sms_end, "outbound"));
  l.inbound_per_s = PerSecond(Element(xml, sms, sms_end, "inbound"));
  return l;
}

std::vector<LinkState> Unavailable(std::string why) {
  LinkState l;
  l.id = kBearerboxEntry;
  l.status = std::move(why);
  return {std::move(l)};
}

}  // namespace

std::vector<LinkState> ParseStatusXml(const std::string& xml) {
  std::vector<LinkState> links;
  std::size_t at = 0;
  while ((at = xml.find("<smsc>", at)) != std::string::npos) {
    auto end = xml.find("</smsc>", at);
    // A block with no closing tag ends the scan; the links before it are still returned.
    if (end == std::string::npos) break;
    links.push_back(LinkOf(xml, at, end));
    at = end;
  }
  return links;
}

std::vector<LinkState> KannelStatus::Fetch() {
  std::string url = url_ + (url_.find('?') == std::string::npos ? "?" : "&") + "password=";
  url += password_();
  std::string body;
  CURL* curl = curl_easy_init();
  if (!curl) return Unavailable("無法查詢（記憶體不足）");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kStatusTimeoutMs);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  std::fill(url.begin(), url.end(), '\0');
  if (rc != CURLE_OK) return Unavailable(std::string("無法連線：") + curl_easy_strerror(rc));
  if (status != 200) return Unavailable("狀態頁回應 HTTP " + std::to_string(status));
  return ParseStatusXml(body);
}

std::vector<LinkState> KannelStatus::Links() {
  // Held through the fetch, so callers arriving meanwhile wait and then find its result in the
  // cache. `now` is read after the lock, so the age they test includes their wait.
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (!asked_once_ || now - asked_ >= kStatusEvery) {
    cached_ = Fetch();
    asked_ = now;
    asked_once_ = true;
  }
  return cached_;
}

}  // namespace gw::console
