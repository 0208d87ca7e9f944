#include "console/KannelStatus.h"

#include <curl/curl.h>

#include "console/Json.h"

namespace gw::console {
namespace {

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
  if (text->size() + size * n > kMaxStatusBytes) return 0;  // ends the transfer
  text->append(data, size * n);
  return size * n;
}

std::string LinksOf(const std::vector<LinkState>& links) {
  Json j;
  j.Open('[');
  for (const auto& l : links) j.Open('{').Field("id", l.id).Field("status", l.status).Close('}');
  j.Close(']');
  return j.text();
}

}  // namespace

std::vector<LinkState> ParseStatusXml(const std::string& xml) {
  std::vector<LinkState> links;
  std::size_t at = 0;
  while ((at = xml.find("<smsc>", at)) != std::string::npos) {
    auto end = xml.find("</smsc>", at);
    if (end == std::string::npos) break;
    LinkState l{Element(xml, at, end, "id"), Element(xml, at, end, "status")};
    if (l.id.empty()) l.id = Element(xml, at, end, "admin-id");
    links.push_back(std::move(l));
    at = end;
  }
  return links;
}

std::string KannelStatus::Fetch() {
  std::string url = url_ + (url_.find('?') == std::string::npos ? "?" : "&") + "password=";
  url += password_();
  std::string body;
  CURL* curl = curl_easy_init();
  if (!curl) return LinksOf({{"bearerbox", "無法查詢（記憶體不足）"}});
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kStatusTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  std::fill(url.begin(), url.end(), '\0');
  if (rc != CURLE_OK) return LinksOf({{"bearerbox", std::string("無法連線：") + curl_easy_strerror(rc)}});
  if (status != 200) return LinksOf({{"bearerbox", "狀態頁回應 HTTP " + std::to_string(status)}});
  return LinksOf(ParseStatusXml(body));
}

std::string KannelStatus::LinksJson() {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (cached_.empty() || now - asked_ >= kStatusEvery) {
    cached_ = Fetch();
    asked_ = now;
  }
  return cached_;
}

}  // namespace gw::console
