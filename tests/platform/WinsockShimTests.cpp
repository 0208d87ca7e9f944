// The sockets shim: start/cleanup reference count, the failure seams, the
// bounded connect and sends that never raise SIGPIPE. Loopback only.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "WinsockTestSeams.h"
#include "winsock.h"

namespace {

// Brackets each test with cleared failure seams and a reference count of zero, so that exact
// counts can be asserted whatever ran before.
class WinsockShim : public testing::Test {
 protected:
  void SetUp() override {
    winsock_test::Reset();
    ASSERT_EQ(winsock_test::ReferenceCount(), 0);
  }
  // Clears the seams, then gives back the references a test left behind, such as the four of the
  // version test; otherwise the next SetUp would fail its check.
  void TearDown() override {
    winsock_test::Reset();
    while (winsock_test::ReferenceCount() > 0) WSACleanup();
  }
};

// A loopback listener on an ephemeral port, owned by the test.
struct Listener {
  int fd = -1;
  sockaddr_in addr{};
  // The port stays 0 from the initializer, so bind picks a free one and getsockname then writes
  // the real port into addr for clients to use. On failure fd becomes -1, which tests must check
  // before using the address and which keeps the destructor from closing twice.
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  const sockaddr* Addr() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

struct VersionCase {
  WSAWORD requested;
  WSAWORD granted;
};

// A request above 2.2 is granted as 2.2, while 0.9 or a null data pointer is refused. The four
// successes are left without cleanups so that the count shows the refusals took no reference.
TEST_F(WinsockShim, GrantsTheRequestedVersionUpToTheHighest) {
  const VersionCase cases[] = {{MAKEWORD(1, 1), MAKEWORD(1, 1)},
                               {MAKEWORD(2, 0), MAKEWORD(2, 0)},
                               {MAKEWORD(2, 2), MAKEWORD(2, 2)},
                               {MAKEWORD(3, 0), MAKEWORD(2, 2)}};
  for (const VersionCase& c : cases) {
    WSADATA data{};
    EXPECT_EQ(WSAStartup(c.requested, &data), 0);
    EXPECT_EQ(data.wVersion, c.granted) << std::hex << c.requested;
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  }
  EXPECT_EQ(winsock_test::ReferenceCount(), 4);

  WSADATA data{};
  EXPECT_NE(WSAStartup(MAKEWORD(0, 9), &data), 0);
  EXPECT_NE(WSAStartup(MAKEWORD(1, 1), nullptr), 0);
  EXPECT_EQ(winsock_test::ReferenceCount(), 4);
}

TEST_F(WinsockShim, CleanupGivesBackOneReferenceAndNeverGoesBelowZero) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(winsock_test::ReferenceCount(), 1);
  EXPECT_EQ(WSACleanup(), 0);
  // The count is already zero, so the third cleanup reports an error and changes nothing.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(winsock_test::ReferenceCount(), 0);
}

// Each thread cleans up only after its own start, so the 4 * 5000 pairs must cancel out; a lost
// update would leave a remainder or let a cleanup meet zero.
TEST_F(WinsockShim, CountIsExactUnderConcurrentUse) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      WSADATA data;
      for (int i = 0; i < kRounds; ++i) {
        WSAStartup(MAKEWORD(1, 1), &data);
        WSACleanup();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(winsock_test::ReferenceCount(), 0);
}

TEST_F(WinsockShim, SeamsMakeStartupAndSocketFail) {
  WSADATA data{};
  winsock_test::SetStartupFails(true);
  EXPECT_NE(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(winsock_test::ReferenceCount(), 0);

  winsock_test::SetSocketFails(true);
  EXPECT_EQ(CreateSocket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  winsock_test::Reset();
  SOCKET s = CreateSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  // Close-on-exec keeps the descriptor from leaking into a program started by exec.
  EXPECT_TRUE(::fcntl(s, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinsockShim, ConnectSucceedsAndLeavesTheSocketBlocking) {
  Listener listener(4);
  ASSERT_GE(listener.fd, 0);
  SOCKET s = CreateSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(ConnectWithTimeout(s, listener.Addr(), sizeof(sockaddr_in), 2000), 0);
  // No accept is needed, as the kernel completes the handshake into the backlog. A leftover
  // O_NONBLOCK would make later receives return at once instead of waiting for their time-out.
  EXPECT_FALSE(::fcntl(s, F_GETFL) & O_NONBLOCK);
  closesocket(s);
}

TEST_F(WinsockShim, ConnectToAClosedPortFails) {
  sockaddr_in addr;
  {
    Listener gone(1);
    ASSERT_GE(gone.fd, 0);
    addr = gone.addr;
  }
  SOCKET s = CreateSocket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(ConnectWithTimeout(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr, 2000), SOCKET_ERROR);
  closesocket(s);
}

// A listener whose accept queue is full drops new handshakes, so a connect
// to it only ends through the time-out.
TEST_F(WinsockShim, ConnectGivesUpAfterTheTimeout) {
  Listener full(0);
  ASSERT_GE(full.fd, 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because connects that no longer fit in the queue would otherwise hang here.
    // Their results don't matter; they only have to fill the queue, and they stay open until the
    // timed connect has ended.
    int q = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(q, full.Addr(), sizeof(sockaddr_in));
    queued.push_back(q);
  }
  SOCKET s = CreateSocket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(ConnectWithTimeout(s, full.Addr(), sizeof(sockaddr_in), 200), SOCKET_ERROR);
  closesocket(s);
  for (int q : queued) ::close(q);
}

TEST_F(WinsockShim, SendToAResetPeerReturnsAnErrorAndRaisesNoSignal) {
  struct sigaction old {};
  struct sigaction dfl {};
  // The default action is set explicitly because an inherited "ignore" would hide a raised signal
  // and let the test pass for the wrong reason.
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);  // a SIGPIPE would end this test process

  Listener listener(4);
  ASSERT_GE(listener.fd, 0);
  SOCKET s = CreateSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(ConnectWithTimeout(s, listener.Addr(), sizeof(sockaddr_in), 2000), 0);
  int peer = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Linger on with zero seconds makes close send a reset instead of an orderly shutdown.
  linger l{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(peer);  // reset

  const char byte = 'x';
  int results[3];
  // Several sends are needed: the first may only collect the pending reset error, and it is a
  // later write on the broken connection that would raise SIGPIPE.
  for (int& r : results) r = static_cast<int>(::send(s, &byte, 1, SEND_NOSIGNAL));
  for (int r : results) EXPECT_EQ(r, SOCKET_ERROR);
  closesocket(s);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(WinsockShim, ReceiveTimeoutEndsASilentWait) {
  Listener listener(4);
  ASSERT_GE(listener.fd, 0);
  SOCKET s = CreateSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(ConnectWithTimeout(s, listener.Addr(), sizeof(sockaddr_in), 2000), 0);
  // The peer stays open and silent until the end; if it closed early, recv would return 0 for end
  // of stream instead of timing out.
  int peer = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_EQ(SetReceiveTimeout(s, 100), 0);
  // Only the setting of the send limit is checked here; the wait below is ended by the receive
  // limit of 100 ms.
  ASSERT_EQ(SetSendTimeout(s, 100), 0);
  char buf[4];
  EXPECT_EQ(::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  closesocket(s);
  ::close(peer);
}

}  // namespace
