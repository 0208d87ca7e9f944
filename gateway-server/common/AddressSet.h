// A set of peer addresses: single addresses and CIDR blocks, IPv4 and IPv6
// ("127.0.0.1", "192.0.2.0/24", "::1", "2001:db8::/32"), for the settings
// that name who may call a port. An IPv4 peer seen as an IPv4-mapped IPv6
// address (::ffff:192.0.2.7) matches its IPv4 entries.
#pragma once

#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace gw {

class AddressSet {
 public:
  // Adds "ADDR[,ADDR...]", each an address or ADDR/BITS, blanks around
  // each allowed; false, adding nothing, for anything else.
  bool AddList(std::string_view text);
  // Adds one address or block; false when it is neither.
  bool Add(std::string_view entry);
  void AddLoopback();  // 127.0.0.0/8 and ::1
  void Add(const sockaddr* address);

  bool Contains(const sockaddr* peer) const;
  bool Contains(std::string_view address) const;  // a literal address
  bool empty() const { return blocks_.empty(); }
  // The entries as "a, b/24, ...", for the log.
  std::string Text() const;

 private:
  struct Block {
    int family = 0;  // AF_INET or AF_INET6
    unsigned char bytes[16] = {};
    int bits = 0;
  };
  bool Matches(int family, const unsigned char* bytes) const;

  std::vector<Block> blocks_;
};

}  // namespace gw
