// Windows Sockets 1.1 as wsock32.dll exports it, plus the few calls the
// gateway client shares with the POSIX build.
//
// The system's <winsock.h> pulls in <windows.h>, whose typedefs (LPARAM,
// LRESULT) and function-name macros (LoadString, AppendMenu, SendMessage...)
// clash with the framework layer's own names. So the core sees only the
// handful of declarations below, each exactly as the system declares it; the
// files that include the system header (this folder's .cpp files) include it
// first, and then take only the shared extras from here.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef _WINSOCKAPI_
typedef std::uintptr_t SOCKET;
constexpr SOCKET INVALID_SOCKET = static_cast<SOCKET>(~static_cast<SOCKET>(0));
constexpr int SOCKET_ERROR = -1;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;

struct in_addr {
  unsigned long s_addr;  // network byte order
};
struct sockaddr {
  unsigned short sa_family;
  char sa_data[14];
};
struct sockaddr_in {
  short sin_family;
  unsigned short sin_port;
  in_addr sin_addr;
  char sin_zero[8];
};

constexpr std::size_t kWsaDescriptionLength = 256;
constexpr std::size_t kWsaStatusLength = 128;
struct WSADATA {
  unsigned short wVersion;
  unsigned short wHighVersion;
  char szDescription[kWsaDescriptionLength + 1];
  char szSystemStatus[kWsaStatusLength + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

constexpr unsigned short MAKEWORD(unsigned char low, unsigned char high) {
  return static_cast<unsigned short>(low | (high << 8));
}

extern "C" {
__declspec(dllimport) int __stdcall WSAStartup(unsigned short wVersionRequested,
                                               WSADATA* lpWSAData);
__declspec(dllimport) int __stdcall WSACleanup();
__declspec(dllimport) int __stdcall closesocket(SOCKET s);
__declspec(dllimport) int __stdcall shutdown(SOCKET s, int how);
__declspec(dllimport) int __stdcall send(SOCKET s, const char* buf, int len, int flags);
__declspec(dllimport) int __stdcall recv(SOCKET s, char* buf, int len, int flags);
__declspec(dllimport) unsigned short __stdcall htons(unsigned short hostshort);
__declspec(dllimport) unsigned long __stdcall inet_addr(const char* cp);
}
#endif  // _WINSOCKAPI_

typedef unsigned short WSAWORD;

// shutdown() directions; Windows Sockets 1.1 has no names for them.
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// Windows raises no signal on a send to a peer that has gone away.
constexpr int SEND_NOSIGNAL = 0;

// send() and recv() over byte buffers with size_t lengths, as on POSIX.
inline int send(SOCKET s, const void* buf, std::size_t len, int flags) {
  return send(s, static_cast<const char*>(buf), static_cast<int>(len), flags);
}
inline int recv(SOCKET s, void* buf, std::size_t len, int flags) {
  return recv(s, static_cast<char*>(buf), static_cast<int>(len), flags);
}

#include "winsock_common.h"
