// The sockets calls the gateway client shares across systems, made once in
// winsock_common.cpp. Each system's winsock.h ends by including this header,
// after its SOCKET and sockaddr.
#pragma once

#include "winsock.h"

// socket() with the descriptor kept from child processes. Tests can make it
// fail (WinsockTestSeams.h); INVALID_SOCKET on failure.
SOCKET CreateSocket(int af, int type, int protocol);
// connect() that gives up after timeoutMs; 0 on success, SOCKET_ERROR on
// failure or time-out. The socket is blocking again afterwards.
int ConnectWithTimeout(SOCKET s, const sockaddr* name, int namelen, int timeoutMs);
// Bound each later send() / recv() on the socket: a call that waits longer
// than timeoutMs returns SOCKET_ERROR. 0 on success.
int SetSendTimeout(SOCKET s, int timeoutMs);
int SetReceiveTimeout(SOCKET s, int timeoutMs);
