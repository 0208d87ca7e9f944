// The console's web files (console/web/: the page templates, the script,
// the styles and the icon), built into the program byte for byte by
// console/EmbedFiles.cmake, so that the gateway serves them without reading
// anything from disk.
#pragma once

#include <string_view>

namespace gw::console {

// The bytes of web/`name` ("console.js"); empty for a name not built in.
std::string_view WebFile(std::string_view name);

}  // namespace gw::console
