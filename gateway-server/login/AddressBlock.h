// The block of addresses a client address belongs to, for sharing out what
// unknown clients may use: one place that holds many addresses (a network
// of its own) gets a block's share, not one share per address. A /24 for
// IPv4; for IPv6 a /48, what one site is usually given, so that a site
// cannot take many shares by moving between its own subnets.
#pragma once

#include <string>
#include <string_view>

namespace gw {

// "192.0.2.0/24" for 192.0.2.7, "2001:db8:1::/48" for 2001:db8:1:2::5;
// anything else (not an address) is its own block.
std::string AddressBlock(std::string_view address);

}  // namespace gw
