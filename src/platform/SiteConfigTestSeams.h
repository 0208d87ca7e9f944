// Seams for tests of the site settings file and the gateway's name lookup.
// Product code never calls these.
#pragma once

#include <string>

namespace siteconfig_test {

// While set, SiteConfigPath() gives this path (UTF-8); nullptr restores the
// system's own.
void SetPath(const char* path);

// While set, ResolveIPv4 looks host names up with this instead of the
// system's resolver (it runs on the lookup's own thread); nullptr restores it.
using Lookup = bool (*)(const std::string& host, std::string* dotted);
void SetLookup(Lookup lookup);
// While above zero, the bound on a lookup instead of kResolveTimeoutMs.
void SetResolveTimeoutMs(int ms);

// Clears every switch above.
void Reset();

}  // namespace siteconfig_test
