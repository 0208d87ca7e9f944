// One request to the console and its answer, apart from libmicrohttpd
// (ConsoleServer.h fills them in), so the console's rules can be tried
// without a socket.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw::console {

constexpr std::size_t kMaxBodyBytes = 16 * 1024;  // a sign-in or a cancel's reason fits many times
constexpr std::size_t kMaxUrlBytes = 4096;

struct HttpRequest {
  std::string method;                        // GET, POST, ...
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // decoded
  std::map<std::string, std::string> form;   // an application/x-www-form-urlencoded body, decoded
  std::string host;                          // the Host header, as sent
  std::string authorization;  // the Authorization header: "Bearer TOKEN" or "Basic ..."
  std::string csrf_header;    // X-CSRF-Token
  std::string
      fetch_mode;  // Sec-Fetch-Mode: a browser's "cors" or "same-origin" for a script's fetch
  std::string fetch_site;  // Sec-Fetch-Site: "same-origin", "same-site" (another port too), ...
  std::string origin;      // the Origin header
  std::string peer;        // the client's address
  bool tls = false;
  bool too_large = false;  // the body was over kMaxBodyBytes (and dropped)
};

struct HttpReply {
  unsigned status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Location, Retry-After, ...
  // Set for an answer written while it is read (a CSV export), in place of
  // `body`: each call puts the next piece into `chunk`.
  enum class Step { kMore, kEnd, kFailed };
  std::function<Step(std::string& chunk)> stream;
};

// Percent-decoding with '+' as a blank, as forms send it; false for a bad escape.
bool UrlDecode(std::string_view text, std::string& out);
// "a=1&b=2" into `out`; false when a part cannot be decoded.
bool ParseForm(std::string_view text, std::map<std::string, std::string>& out);

}  // namespace gw::console
