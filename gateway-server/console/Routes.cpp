/*
 * Decides whether a path fits a route pattern by comparing the text on both sides of the
 * placeholder and taking what is left as the segment.
 */
#include "console/Routes.h"

namespace gw::console {

bool PathMatches(std::string_view pattern, std::string_view path, std::string& segment) {
  constexpr std::string_view kAny = "{}";
  auto any = pattern.find(kAny);
  if (any == std::string_view::npos) return pattern == path;
  std::string_view before = pattern.substr(0, any), after = pattern.substr(any + kAny.size());
  // For "/a/{}/b", the path "/a//b" is 5 long, equal to 3 + 2, so an empty segment stops here and
  // the subtraction below cannot wrap.
  if (path.size() <= before.size() + after.size() || !path.starts_with(before) ||
      !path.ends_with(after)) {
    return false;
  }
  std::string_view middle = path.substr(before.size(), path.size() - before.size() - after.size());
  if (middle.find('/') != std::string_view::npos) return false;
  segment.assign(middle);
  return true;
}

}  // namespace gw::console
