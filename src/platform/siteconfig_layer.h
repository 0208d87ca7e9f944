// What each system gives siteconfig_common.cpp: its own path of the site
// settings file and its resolver.
#pragma once

#include <string>

namespace siteconfig_layer {

// The site settings file's path on this system (UTF-8), or empty.
std::string SystemPath();

// One blocking lookup of host's IPv4 addresses; the first one as dotted
// text. Runs on a thread of its own.
bool LookupIPv4(const std::string& host, std::string* dotted);

}  // namespace siteconfig_layer
