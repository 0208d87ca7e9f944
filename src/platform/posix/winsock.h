// Windows Sockets names over POSIX sockets, so the gateway client reads as it
// would on Windows. socket, connect, send, recv, shutdown, inet_addr and htons
// are the system's own; this adds the Windows-only names and the process-wide
// start/cleanup reference count.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;

typedef unsigned short WSAWORD;
struct WSADATA {
  WSAWORD wVersion;
  WSAWORD wHighVersion;
};

constexpr WSAWORD MAKEWORD(unsigned char low, unsigned char high) {
  return static_cast<WSAWORD>(low | (high << 8));
}

// 0 on success. Takes one reference on the sockets layer.
int WSAStartup(WSAWORD wVersionRequested, WSADATA* lpWSAData);
// Gives back one reference; 0 on success, SOCKET_ERROR when none was held.
int WSACleanup();
int closesocket(SOCKET s);

// Flags for send(): a send to a peer that has gone away raises SIGPIPE on
// POSIX, which would end the process; Windows has no such signal.
constexpr int SEND_NOSIGNAL = MSG_NOSIGNAL;

#include "winsock_common.h"
