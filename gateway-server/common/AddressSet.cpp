/*
 * Keeps address prefixes in network byte order and tests peers against them by comparing leading
 * bits. Text and socket addresses alike become a Block of family, bytes and prefix length, and
 * both Contains overloads end in Matches, which scans the blocks in turn, so a lookup takes time
 * linear in their number. No lock is taken here, so a set must not be changed while another thread
 * reads it.
 */
#include "common/AddressSet.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <netinet/in.h>

namespace gw {
namespace {

constexpr int kIpv4Bits = 32, kIpv6Bits = 128;
constexpr int kLoopbackBits = 8;  // 127.0.0.0/8
// ::ffff:a.b.c.d holds the IPv4 address in its last four bytes.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Compares the whole bytes first, then the leading bits of the next: a /20 takes two bytes by
// memcmp and the third under the mask 0xf0. Zero bits match everything. The return on rest == 0
// also keeps a full-length prefix from reading one byte past the address.
bool SamePrefix(const unsigned char* a, const unsigned char* b, int bits) {
  const int whole = bits / 8, rest = bits % 8;
  if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool AddressSet::Add(std::string_view entry) {
  entry = Trim(entry);
  const auto slash = entry.find('/');
  // inet_pton needs a terminated string, hence the copy; without a slash, substr takes the whole
  // entry.
  const std::string address(entry.substr(0, slash));
  Block b;
  int most = kIpv4Bits;
  if (inet_pton(AF_INET, address.c_str(), b.bytes) == 1) {
    b.family = AF_INET;
  } else if (inet_pton(AF_INET6, address.c_str(), b.bytes) == 1) {
    b.family = AF_INET6;
    most = kIpv6Bits;
  } else {
    return false;
  }
  b.bits = most;
  if (slash != std::string_view::npos) {
    std::string_view bits = entry.substr(slash + 1);
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), b.bits);
    // The number must use up all that follows the slash, so "/24x", "/ 8" and a bare "/" are
    // refused, as is /33 on an IPv4 address.
    if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || b.bits < 0 ||
        b.bits > most) {
      return false;
    }
  }
  blocks_.push_back(b);
  return true;
}

bool AddressSet::AddList(std::string_view text) {
  // Entries gather in a set of their own, so a bad one late in the list leaves blocks_ untouched.
  // An empty text or a trailing comma yields an empty entry, which Add refuses.
  AddressSet added;
  while (true) {
    const auto comma = text.find(',');
    if (!added.Add(text.substr(0, comma))) return false;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  blocks_.insert(blocks_.end(), added.blocks_.begin(), added.blocks_.end());
  return true;
}

void AddressSet::AddLoopback() {
  Add("127.0.0.0/" + std::to_string(kLoopbackBits));
  Add("::1");
}

// Adds the one host at full prefix length, ignoring its port; other families are skipped silently.
// The pointer must not be null.
void AddressSet::Add(const sockaddr* address) {
  Block b;
  if (address->sa_family == AF_INET) {
    b.family = AF_INET;
    b.bits = kIpv4Bits;
    std::memcpy(b.bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6) {
    b.family = AF_INET6;
    b.bits = kIpv6Bits;
    std::memcpy(b.bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  } else {
    return;
  }
  blocks_.push_back(b);
}

bool AddressSet::Matches(int family, const unsigned char* bytes) const {
  for (const Block& b : blocks_) {
    if (b.family == family && SamePrefix(b.bytes, bytes, b.bits)) return true;
  }
  return false;
}

bool AddressSet::Contains(const sockaddr* peer) const {
  if (!peer) return false;
  if (peer->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
    return Matches(AF_INET, reinterpret_cast<const unsigned char*>(&v4->sin_addr));
  }
  if (peer->sa_family != AF_INET6) return false;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&v6->sin6_addr);
  // A mapped peer that fits no IPv4 entry goes on to the IPv6 ones, so a block such as
  // ::ffff:0:0/96 can still match it.
  if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0 &&
      Matches(AF_INET, bytes + sizeof kMappedPrefix)) {
    return true;
  }
  return Matches(AF_INET6, bytes);
}

bool AddressSet::Contains(std::string_view address) const {
  const std::string text(Trim(address));
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return Contains(reinterpret_cast<const sockaddr*>(&v4));
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return Contains(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

std::string AddressSet::Text() const {
  std::string out;
  for (const Block& b : blocks_) {
    char address[INET6_ADDRSTRLEN] = {};
    inet_ntop(b.family, b.bytes, address, sizeof address);
    if (!out.empty()) out += ", ";
    out += address;
    const int whole = b.family == AF_INET ? kIpv4Bits : kIpv6Bits;
    if (b.bits != whole) out += "/" + std::to_string(b.bits);
  }
  return out;
}

}  // namespace gw
