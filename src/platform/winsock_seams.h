// Seams for tests of the sockets shim's users. Product code never calls these.
#pragma once

namespace winsock_test {

// While set, WSAStartup fails (and takes no reference).
void SetStartupFails(bool fails);
// While set, socket() made through the gateway client fails.
void SetSocketFails(bool fails);
// References currently held on the sockets layer.
int ReferenceCount();

}  // namespace winsock_test
