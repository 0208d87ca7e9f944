// AfxSocketInit lives alone in this file so that a program that never starts
// the sockets layer does not link the sockets shim.
#include "AfxTestSeams.h"
#include "afxwin.h"
#include "winsock.h"

namespace {

constexpr WSAWORD kSocketsVersion = MAKEWORD(1, 1);

// The reference taken by the first successful start; held until the process
// ends.
bool g_socketsStarted = false;

}  // namespace

BOOL AfxSocketInit() {
  if (g_socketsStarted) return TRUE;
  WSADATA data{};
  if (WSAStartup(kSocketsVersion, &data) != 0) return FALSE;
  if (data.wVersion != kSocketsVersion) {
    WSACleanup();
    return FALSE;
  }
  g_socketsStarted = true;
  return TRUE;
}

namespace afx_test {

// Gives back the held reference too, so reference counts seen by later tests
// start from zero again.
void ResetSocketInit() {
  if (g_socketsStarted) WSACleanup();
  g_socketsStarted = false;
}

}  // namespace afx_test
