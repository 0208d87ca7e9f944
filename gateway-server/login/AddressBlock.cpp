/*
 * Tries the text as IPv4, then as IPv6, and zeroes the bytes past the prefix, so different
 * spellings of one IPv6 address give the same block.
 */
#include "login/AddressBlock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace gw {
namespace {

constexpr int kIpv4BlockBytes = 3;  // /24
constexpr int kIpv6BlockBytes = 6;  // /48

}  // namespace

std::string AddressBlock(std::string_view address) {
  std::string text(address);
  unsigned char bytes[sizeof(in6_addr)] = {};
  int family = AF_INET, keep = kIpv4BlockBytes, size = sizeof(in_addr);
  if (inet_pton(AF_INET, text.c_str(), bytes) != 1) {
    family = AF_INET6;
    keep = kIpv6BlockBytes;
    size = sizeof(in6_addr);
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
  }
  std::fill(bytes + keep, bytes + size, 0);
  char out[INET6_ADDRSTRLEN];
  inet_ntop(family, bytes, out, sizeof out);
  return std::string(out) + "/" + std::to_string(keep * 8);
}

}  // namespace gw
