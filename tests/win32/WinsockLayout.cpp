/*
 * Returns sizes, offsets and constants as winsock.h declares them in one flat list, where position
 * is the only label, so a list compared with it needs the same order.
 */
#include "winsock.h"

#include <cstddef>

#include "WinsockLayout.h"

std::vector<std::size_t> ShimWinsockLayout() {
  return {sizeof(SOCKET), static_cast<std::size_t>(INVALID_SOCKET), sizeof(WSADATA), offsetof(WSADATA, szSystemStatus),
          offsetof(WSADATA, iMaxSockets), offsetof(WSADATA, lpVendorInfo), sizeof(sockaddr_in),
          offsetof(sockaddr_in, sin_port), offsetof(sockaddr_in, sin_addr), sizeof(in_addr),
          sizeof(sockaddr), static_cast<std::size_t>(AF_INET), static_cast<std::size_t>(SOCK_STREAM),
          static_cast<std::size_t>(SOCKET_ERROR)};
}
