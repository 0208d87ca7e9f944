/*
 * Tells IPv4 loopback addresses by their first byte; host names and IPv6 text give false.
 */
#include "console/ConsoleSettings.h"

#include <arpa/inet.h>

namespace gw::console {

bool IsLoopback(const std::string& address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace gw::console
