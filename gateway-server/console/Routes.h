// The console's routes as a table: a method, a path or path pattern, who may
// call it and its handler. One lookup tells the handler, or that no route
// has the path (404), or that routes have it under other methods only (405,
// with the Allow header they make).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace gw::console {

// Who may call a route.
enum class Access {
  kAnyone,    // nobody signed in (pages, static files, the sign-in)
  kViewer,    // any operator signed in, a viewer too
  kOperator,  // an operator who may change messages; a viewer gets 403
  // Any operator, a viewer too, by HTTP Basic only, as a scraper (Prometheus)
  // sends it: no session, and a challenge when it is missing.
  kBasicViewer,
};

// A pattern is a path whose "{}" stands for one whole segment, not empty and
// without '/': "/api/messages/{}/retry".
bool PathMatches(std::string_view pattern, std::string_view path, std::string& segment);

template <typename Handler>
struct Route {
  std::string_view method;
  std::string_view pattern;
  Access access;
  Handler handler;
};

template <typename Handler>
struct Routed {
  const Route<Handler>* route = nullptr;  // null: 404, or 405 when `allow` is set
  std::string segment;                    // what the pattern's "{}" matched
  std::string allow;                      // the path's methods ("GET, POST") when none fits
};

template <typename Handler>
Routed<Handler> FindRoute(std::span<const Route<Handler>> table, std::string_view method,
                          std::string_view path) {
  Routed<Handler> found;
  std::string segment;
  for (const Route<Handler>& route : table) {
    if (!PathMatches(route.pattern, path, segment)) continue;
    if (route.method == method) {
      found.route = &route;
      found.segment = std::move(segment);
      found.allow.clear();
      return found;
    }
    if (found.allow.find(route.method) == std::string::npos) {
      if (!found.allow.empty()) found.allow += ", ";
      found.allow += route.method;
    }
  }
  return found;
}

}  // namespace gw::console
