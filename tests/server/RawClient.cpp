/*
 * Frame lays out one fixed-size request, and the login, submit and query builders only join
 * NUL-ended fields and hand them to it. RawClient then moves such bytes over one blocking socket.
 * A negative fd_ is the shared sign of "not connected": the constructor leaves it so on failure,
 * Close sets it, and the calls that use the socket check it. Receive keeps bytes past the current
 * reply in pending_, so replies come out one by one in arrival order.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Frame.h"

namespace srvtest {

std::string Frame(std::uint8_t kind, const std::string& payload, std::uint8_t first,
                  std::optional<std::uint8_t> length) {
  std::string f(frame::kRequestSize, '\0');
  f[frame::kFirstByteOffset] = static_cast<char>(first);
  f[frame::kKindOffset] = static_cast<char>(kind);
  // The cast keeps the low eight bits, so a 300-byte payload gets 44 here unless a length is
  // passed.
  f[frame::kLengthOffset] = static_cast<char>(length.value_or(static_cast<std::uint8_t>(payload.size())));
  f.replace(frame::kPayloadOffset, payload.size(), payload);
  // replace lengthens the string when the payload runs past the end of the frame; this cuts it
  // back to the fixed size.
  f.resize(frame::kRequestSize);
  return f;
}

std::string LoginFrame(const std::string& account, const std::string& password) {
  return Frame(frame::kLogin, account + '\0' + password + '\0');
}

std::string SubmitFrame(const std::string& number, const std::string& message, std::uint8_t option,
                        const std::string& extra) {
  std::string payload = number + '\0' + message + '\0';
  payload += static_cast<char>(option);
  payload += '\0' + extra + '\0' + '\0';
  return Frame(frame::kSubmit, payload);
}

std::string QueryFrame(const std::string& number, const std::string& reference) {
  return Frame(frame::kQuery, number + '\0' + reference + '\0');
}

std::string Cp950(const std::string& utf8) {
  iconv_t cd = iconv_open("CP950", "UTF-8");
  // CP950 needs at most two bytes a character, so this has room to spare. iconv lowers room by
  // what it writes: "中" is 3 bytes, the buffer 10, room ends at 8 and 2 bytes remain.
  std::string out(utf8.size() * 2 + 4, '\0');
  char* src = const_cast<char*>(utf8.data());
  char* dst = out.data();
  std::size_t left = utf8.size(), room = out.size();
  iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

RawClient::RawClient(std::uint16_t port, const char* source, int receiveBuffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Before the connect, so that the window offered to the peer is small too.
  if (fd_ >= 0 && receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (fd_ >= 0 && source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) Close();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RawClient::Reset() {
  // Linger on with a zero time makes close drop unsent data and send RST.
  linger abort{1, 0};
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

bool RawClient::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

// Cuts after the first byte and at the middle: 200 bytes go out as 1, 99 and 100.
bool RawClient::SendInPieces(const std::string& bytes) {
  std::size_t cut1 = 1, cut2 = bytes.size() / 2;
  bool ok = Send(bytes.substr(0, cut1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ok = ok && Send(bytes.substr(cut1, cut2 - cut1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ok && Send(bytes.substr(cut2));
}

RawClient::Outcome RawClient::Receive(Reply& reply, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The search starts at 1 because the status byte may itself be 0. With 0, 'O', 'K', 0 pending,
    // the NUL is at 3, the text is "OK" and four bytes are erased.
    auto nul = pending_.size() > 1 ? pending_.find('\0', 1) : std::string::npos;
    if (nul != std::string::npos) {
      reply.status = static_cast<unsigned char>(pending_[0]);
      reply.text = pending_.substr(1, nul - 1);
      pending_.erase(0, nul + 1);
      return Outcome::kReply;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return fd_ < 0 ? Outcome::kClosed : Outcome::kTimeout;
    }
    char buffer[frame::kReplySize];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return Outcome::kClosed;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Takes the oldest unread reply, so earlier requests must have had theirs read first.
Reply RawClient::Ask(const std::string& request) {
  Reply r;
  if (!Send(request) || Receive(r) != Outcome::kReply) r.status = -1;
  return r;
}

RawClient::Flood RawClient::SendUntilStalled(const std::string& request, std::size_t limit,
                                             std::chrono::milliseconds stall) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < limit) {
    // Resumes inside the request after a partial send, so the peer still sees whole frames back to
    // back. The request must not be empty.
    const std::size_t at = sent % request.size();
    ssize_t n = send(fd_, request.data() + at, request.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EINTR) {
      pollfd p{fd_, POLLOUT, 0};
      int ready = poll(&p, 1, static_cast<int>(stall.count()));
      if (ready == 0) return Flood::kStalled;
      if (p.revents & (POLLERR | POLLHUP)) return Flood::kClosed;
    } else {
      return Flood::kClosed;
    }
  }
  return fd_ >= 0 ? Flood::kNeverStalled : Flood::kClosed;
}

bool RawClient::WaitClosed(std::chrono::milliseconds limit) {
  // POLLIN is left out, since waiting replies would end the poll at once. A reset still shows, as
  // poll reports errors and hang-ups unasked.
  pollfd p{fd_, POLLRDHUP, 0};
  return fd_ >= 0 && poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace srvtest
