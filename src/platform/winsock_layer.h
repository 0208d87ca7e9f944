// What each system's sockets layer (posix/winsock.cpp, win32/winsock.cpp)
// gives winsock_common.cpp, which builds the calls of winsock.h and the test
// seams of WinsockTestSeams.h on it once for both systems.
#pragma once

#include "winsock.h"

namespace winsock_layer {

// socket() kept from child processes; INVALID_SOCKET on failure.
SOCKET OpenSocket(int af, int type, int protocol);
// Switches the socket between blocking and non-blocking; true on success.
bool SetBlocking(SOCKET s, bool blocking);

enum class ConnectStart { Done, Pending, Failed };
// connect() on a non-blocking socket: done at once, still under way, or
// failed.
ConnectStart StartConnect(SOCKET s, const sockaddr* name, int namelen);
// Waits until a connect that StartConnect left pending has finished or
// timeoutMs has passed; true when it set up the connection.
bool AwaitConnect(SOCKET s, int timeoutMs);

enum class Direction { Send, Receive };
// Bounds each later send() or recv() on the socket to timeoutMs; 0 on
// success, SOCKET_ERROR on failure.
int SetTimeout(SOCKET s, Direction direction, int timeoutMs);

// Clears the seams only this system's layer has (winsock_test::Reset).
void ResetSystemSeams();

}  // namespace winsock_layer
