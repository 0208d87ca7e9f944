// Seams for tests of the sockets shim's users. Product code never calls these.
#pragma once

#include <array>
#include <cstdint>

namespace winsock_test {

// While set, WSAStartup fails (and takes no reference).
void SetStartupFails(bool fails);
// While set, socket() made through the gateway client fails.
void SetSocketFails(bool fails);
// References currently held on the sockets layer.
int ReferenceCount();

// While set, ConnectWithTimeout records the address and fails without
// connecting.
void SetConnectFails(bool fails);
// The 16-byte address given to the last ConnectWithTimeout call.
std::array<std::uint8_t, 16> LastConnectAddress();
// closesocket() calls made so far.
int CloseSocketCalls();
// Clears every switch above (the reference count is left alone).
void Reset();

}  // namespace winsock_test
