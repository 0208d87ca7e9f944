// The text of --help: the commands, the options, the replies and the test
// numbers. The manual page sorvane-gateway(1) is made from it by help2man
// (cmake/Install.cmake), so its layout is the page's.
#pragma once

namespace gw {

extern const char* const kUsage;

}  // namespace gw
