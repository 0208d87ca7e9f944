// Seams for tests of the gateway client and the commands: they point the
// client at an in-test gateway and shorten its waits. Product code never
// calls these.
#pragma once

namespace gateway_test {

// Redirects the commands to another endpoint; an empty address restores the
// built-in one.
void SetEndpoint(const char* address, const char* port);
// Shortens the connect wait and each send and reply wait.
void SetTimeouts(int connectMs, int ioMs);
// Back to the built-in endpoint and waits, forgetting the site's choice.
void Reset();

}  // namespace gateway_test
