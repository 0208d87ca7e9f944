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
// While set, ConnectWithTimeout calls hook with the socket's descriptor once
// connect() has been started and before its outcome is checked, so a test
// can make a peer act in that gap, or keep the descriptor to watch it.
// nullptr clears it. Over POSIX only.
void SetConnectHook(void (*hook)(int descriptor));
// The 16-byte address given to the last ConnectWithTimeout call.
std::array<std::uint8_t, 16> LastConnectAddress();
// closesocket() calls made so far.
int CloseSocketCalls();
// Clears every switch and hook above (the reference count is left alone).
void Reset();

}  // namespace winsock_test
