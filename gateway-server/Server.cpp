#include "Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Accounts.h"
#include "Cp950.h"
#include "DataDir.h"
#include "LoginWorkers.h"
#include "Messages.h"
#include "Protocol.h"
#include "Request.h"

namespace gw {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 128;
constexpr int kMaxEvents = 64;
constexpr rlim_t kSpareFiles = 32;  // listener, epoll, signals, store, accounts...
// After a malformed request the reply goes out, the sending side is shut and
// the rest of the input is read away for this long, so that closing does not
// reset the connection before the client has read the reply.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kScratchSize = 4096;

// Epoll tags below the first connection id.
constexpr std::uint64_t kListenerTag = 0;
constexpr std::uint64_t kSignalTag = 1;
constexpr std::uint64_t kLoginTag = 2;
constexpr std::uint64_t kFirstConnectionId = 16;

// Every phase that waits on the client has a deadline, one idle time-out
// long: from the last exchange to the next frame's first byte, from that
// byte to the frame's last, and from a reply's first write to its last. A
// silent or draining connection ends at its deadline too. The slow test
// number's wait is the gateway's own and counts against nobody. A login
// not answered within the login deadline is answered status 4 then.
enum class Phase {
  kReading,   // collecting the next 258-byte request
  kChecking,  // a login is being checked on a worker
  kStoring,   // a submit waits for this turn's commit
  kDelayed,   // a reply waits for its time (slow test number)
  kWriting,   // a reply is partly written
  kHanging,   // never answers again (silent test number); input is read away
  kDraining,  // answered a malformed request; waits for the client to close
  kClosed,
};

struct Connection {
  std::uint64_t id = 0;
  int fd = -1;
  RequestBytes in{};
  std::size_t filled = 0;
  std::optional<std::string> account;  // set by a successful login
  std::string account_hash;            // the account's hash at that login
  Phase phase = Phase::kReading;
  std::string out;
  std::size_t written = 0;
  bool close_after_reply = false;
  Clock::time_point deadline;
};

// Phases with a timer running; the others wait on the gateway's own work.
bool HasDeadline(Phase phase) {
  switch (phase) {
    case Phase::kReading:
    case Phase::kChecking:
    case Phase::kDelayed:
    case Phase::kWriting:
    case Phase::kHanging:
    case Phase::kDraining: return true;
    default: return false;
  }
}

struct PendingSubmit {
  std::uint64_t connection;
  Message message;
  bool slow;
};

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

std::optional<std::int64_t> ParseReference(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text[0] == '0') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The client's dotted address, for the login throttle and its log.
std::string PeerAddress(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  }
  return text;
}

std::string TryLaterReply() { return MakeReply(status::kStoreFailed, ReplyText(text::kStoreFailed)); }

bool ValidMessage(std::string_view text) {
  return !text.empty() && text.size() <= kMessageMaxBytes && cp950::IsValid(text);
}

class Gateway {
 public:
  Gateway(const ServeOptions& options, Store& store, LoginWorkers& logins, int listener,
          int signals, int epoll)
      : options_(options), store_(store), logins_(logins), listener_(listener),
        signals_(signals), epoll_(epoll) {}
  ~Gateway() {
    for (auto& [id, c] : connections_) Close(*c);
  }

  void Run();

 private:
  void Watch(int fd, std::uint64_t tag, std::uint32_t events);
  void SetPhase(Connection& c, Phase phase);
  Connection* Find(std::uint64_t id);
  void Close(Connection& c);
  void Sweep();

  void Accept();
  void OnEvent(Connection& c, std::uint32_t events);
  void ReadRequest(Connection& c);
  void ReadAway(Connection& c);
  void HandleRequest(Connection& c);
  void OnLogin(Connection& c, LoginRequest& r);
  void OnSubmit(Connection& c, SubmitRequest& r);
  void OnQuery(Connection& c, const QueryRequest& r);
  // A session whose account was removed or got a new password since its
  // login is logged out here.
  bool LoggedIn(Connection& c);
  // False when the number's test behaviour has taken the request over.
  bool ApplyTestNumber(Connection& c, const std::string& number, bool& slow);
  std::string QueryReply(const Connection& c, const QueryRequest& r);

  void Reply(Connection& c, std::string reply, bool slow = false);
  void Write(Connection& c, std::string reply);
  void ContinueWrite(Connection& c);

  void TakeLoginResults();
  void CommitSubmits();
  void RunTimers();
  int TimeoutMs() const;

  const ServeOptions& options_;
  Store& store_;
  LoginWorkers& logins_;
  int listener_, signals_, epoll_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::size_t open_ = 0;
  std::uint64_t next_id_ = kFirstConnectionId;
  std::vector<PendingSubmit> pending_;
  bool running_ = true;
};

void Gateway::Watch(int fd, std::uint64_t tag, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
}

void Gateway::SetPhase(Connection& c, Phase phase) {
  c.phase = phase;
  std::uint32_t events = 0;
  switch (phase) {
    case Phase::kReading:
    case Phase::kHanging:
    case Phase::kDraining: events = EPOLLIN; break;
    case Phase::kWriting: events = EPOLLOUT; break;
    default: break;  // busy: the next request waits in the socket
  }
  if (phase == Phase::kReading || phase == Phase::kWriting || phase == Phase::kHanging) {
    c.deadline = Clock::now() + Seconds(options_.idle_timeout);
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = c.id;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
}

Connection* Gateway::Find(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second->phase == Phase::kClosed) return nullptr;
  return it->second.get();
}

void Gateway::Close(Connection& c) {
  if (c.phase == Phase::kClosed) return;
  if (c.phase == Phase::kChecking) logins_.Cancel(c.id, LoginWorkers::Why::kClosed);
  close(c.fd);  // also takes it out of the epoll set
  c.phase = Phase::kClosed;
  --open_;
}

void Gateway::Sweep() {
  std::erase_if(connections_, [](const auto& e) { return e.second->phase == Phase::kClosed; });
}

void Gateway::Accept() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or out of files: the cap keeps this rare
    if (open_ >= static_cast<std::size_t>(options_.max_connections)) {
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->fd = fd;
    c->deadline = Clock::now() + Seconds(options_.idle_timeout);
    Watch(fd, c->id, EPOLLIN);
    ++open_;
    connections_.emplace(c->id, std::move(c));
  }
}

void Gateway::OnEvent(Connection& c, std::uint32_t events) {
  if (events & EPOLLERR) return Close(c);
  switch (c.phase) {
    case Phase::kReading: return ReadRequest(c);
    case Phase::kHanging:
    case Phase::kDraining: return ReadAway(c);
    case Phase::kWriting: return ContinueWrite(c);
    default:
      if (events & EPOLLHUP) Close(c);  // nobody left to answer
  }
}

void Gateway::ReadRequest(Connection& c) {
  ssize_t n = recv(c.fd, c.in.data() + c.filled, c.in.size() - c.filled, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Close(c);
  // The whole frame is due one idle time-out after its first byte; later
  // pieces do not move that, so a trickle cannot hold the connection.
  if (c.filled == 0) c.deadline = Clock::now() + Seconds(options_.idle_timeout);
  c.filled += static_cast<std::size_t>(n);
  if (c.filled == c.in.size()) {
    c.filled = 0;
    HandleRequest(c);
  }
}

void Gateway::ReadAway(Connection& c) {
  char scratch[kScratchSize];
  ssize_t n = recv(c.fd, scratch, sizeof scratch, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) Close(c);
}

void Gateway::HandleRequest(Connection& c) {
  Request request = ParseRequest(c.in);
  // A login frame holds a password, now in the request's own wiped store.
  sodium_memzero(c.in.data(), c.in.size());
  if (auto* login = std::get_if<LoginRequest>(&request)) return OnLogin(c, *login);
  if (auto* submit = std::get_if<SubmitRequest>(&request)) return OnSubmit(c, *submit);
  if (auto* query = std::get_if<QueryRequest>(&request)) return OnQuery(c, *query);
  c.close_after_reply = true;
  Write(c, MakeReply(status::kMalformed, ReplyText(text::kMalformed)));
}

void Gateway::OnLogin(Connection& c, LoginRequest& r) {
  c.account.reset();  // a new login ends the old one, whatever its outcome
  if (!logins_.Post({c.id, PeerAddress(c.fd), std::move(r.account), std::move(r.password)})) {
    return Write(c, TryLaterReply());
  }
  SetPhase(c, Phase::kChecking);
  c.deadline = Clock::now() + logins_.deadline();
}

bool Gateway::LoggedIn(Connection& c) {
  if (c.account && !logins_.SessionValid(*c.account, c.account_hash)) c.account.reset();
  return c.account.has_value();
}

bool Gateway::ApplyTestNumber(Connection& c, const std::string& number, bool& slow) {
  switch (AnswerFor(number)) {
    case Answer::kNever: SetPhase(c, Phase::kHanging); return false;
    case Answer::kHangUp: Close(c); return false;
    case Answer::kSlow: slow = true; return true;
    case Answer::kNow: slow = false; return true;
  }
  return true;
}

void Gateway::OnSubmit(Connection& c, SubmitRequest& r) {
  if (!LoggedIn(c)) return Reply(c, MakeReply(status::kNotLoggedIn, ReplyText(text::kNotLoggedIn)));
  bool slow = false;
  if (!ApplyTestNumber(c, r.number, slow)) return;
  if (!IsPhoneNumber(r.number)) {
    return Reply(c, MakeReply(status::kBadNumber, ReplyText(text::kBadNumber)), slow);
  }
  if (!ValidMessage(r.message)) {
    return Reply(c, MakeReply(status::kBadMessage, ReplyText(text::kBadMessage)), slow);
  }
  Message m;
  m.account = *c.account;
  m.number = std::move(r.number);
  m.text = std::move(r.message);
  m.option = r.option;
  m.extra = std::move(r.extra);
  m.submitted_ms = NowMs();
  m.due_ms = m.submitted_ms + static_cast<std::int64_t>(options_.deliver_after * 1000);
  m.undeliverable = IsUndeliverable(m.number);
  SetPhase(c, Phase::kStoring);
  pending_.push_back({c.id, std::move(m), slow});
}

std::string Gateway::QueryReply(const Connection& c, const QueryRequest& r) {
  auto reference = ParseReference(r.reference);
  Message m;
  Store::Found found = reference ? store_.Find(*reference, *c.account, r.number, m) : Store::Found::kNo;
  if (found == Store::Found::kError) {
    std::fprintf(stderr, "sorvane-gateway: message store: %s\n", store_.LastError().c_str());
    return MakeReply(status::kStoreFailed, ReplyText(text::kStoreFailed));
  }
  if (found == Store::Found::kNo) return MakeReply(status::kNotFound, ReplyText(text::kNotFound));
  switch (StateAt(m, NowMs())) {
    case State::kInTransit: return MakeReply(status::kInTransit, ReplyText(text::kInTransit));
    case State::kUndeliverable:
      return MakeReply(status::kUndeliverable, ReplyText(text::kUndeliverable));
    case State::kDelivered: break;
  }
  return MakeReply(status::kOk, ReplyText(text::kDelivered) + Stamp(m.due_ms));
}

void Gateway::OnQuery(Connection& c, const QueryRequest& r) {
  if (!LoggedIn(c)) return Reply(c, MakeReply(status::kNotLoggedIn, ReplyText(text::kNotLoggedIn)));
  bool slow = false;
  if (!ApplyTestNumber(c, r.number, slow)) return;
  Reply(c, QueryReply(c, r), slow);
}

void Gateway::Reply(Connection& c, std::string reply, bool slow) {
  if (!slow) return Write(c, std::move(reply));
  c.out = std::move(reply);
  SetPhase(c, Phase::kDelayed);
  c.deadline = Clock::now() + Seconds(options_.slow_reply);
}

void Gateway::Write(Connection& c, std::string reply) {
  c.out = std::move(reply);
  c.written = 0;
  ContinueWrite(c);
}

// A reply the client does not take within the idle time-out (counted from
// its first attempt, not from each piece) ends the connection.
void Gateway::ContinueWrite(Connection& c) {
  ssize_t n = send(c.fd, c.out.data() + c.written, c.out.size() - c.written,
                   MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    if (c.phase != Phase::kWriting) SetPhase(c, Phase::kWriting);
    return;
  }
  if (n < 0) return Close(c);
  c.written += static_cast<std::size_t>(n);
  if (c.written < c.out.size()) {
    if (c.phase != Phase::kWriting) SetPhase(c, Phase::kWriting);
    return;
  }
  if (c.close_after_reply) {
    shutdown(c.fd, SHUT_WR);
    SetPhase(c, Phase::kDraining);
    c.deadline = Clock::now() + kDrainTime;
    return;
  }
  SetPhase(c, Phase::kReading);
}

void Gateway::TakeLoginResults() {
  for (auto& result : logins_.TakeResults()) {
    Connection* c = Find(result.connection);
    if (!c || c->phase != Phase::kChecking) continue;
    switch (result.verdict) {
      case LoginWorkers::Verdict::kAccepted:
        c->account = std::move(result.account);
        c->account_hash = std::move(result.hash);
        Write(*c, MakeReply(status::kOk, ReplyText(text::kLoginOk)));
        break;
      case LoginWorkers::Verdict::kRefused:
        Write(*c, MakeReply(status::kLoginRefused, ReplyText(text::kLoginRefused)));
        break;
      case LoginWorkers::Verdict::kFailed: Write(*c, TryLaterReply()); break;
    }
  }
}

// All submits of one loop turn go into one transaction; each is answered
// only after the commit returned, so an acknowledged message is on disk.
void Gateway::CommitSubmits() {
  if (pending_.empty()) return;
  bool ok = store_.Begin();
  for (auto& p : pending_) {
    if (!ok) break;
    auto reference = store_.Insert(p.message);
    ok = reference.has_value();
    if (ok) p.message.reference = *reference;
  }
  ok = ok && store_.Commit();
  if (!ok) {
    std::fprintf(stderr, "sorvane-gateway: message store: %s\n", store_.LastError().c_str());
    store_.Rollback();
  }
  for (auto& p : pending_) {
    if (ok) std::printf("%s\n", OutboxLine(p.message).c_str());
    Connection* c = Find(p.connection);
    if (!c || c->phase != Phase::kStoring) continue;
    Reply(*c,
          ok ? MakeReply(status::kOk, std::to_string(p.message.reference))
             : MakeReply(status::kStoreFailed, ReplyText(text::kStoreFailed)),
          p.slow);
  }
  std::fflush(stdout);
  pending_.clear();
}

void Gateway::RunTimers() {
  auto now = Clock::now();
  for (auto& [id, c] : connections_) {
    if (c->deadline > now) continue;
    switch (c->phase) {
      case Phase::kDelayed: Write(*c, std::move(c->out)); break;
      case Phase::kChecking:  // no worker got to it in time
        logins_.Cancel(c->id, LoginWorkers::Why::kLate);
        Write(*c, TryLaterReply());
        break;
      case Phase::kReading:
      case Phase::kWriting:
      case Phase::kHanging:
      case Phase::kDraining: Close(*c); break;
      default: break;
    }
  }
}

int Gateway::TimeoutMs() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, c] : connections_) {
    if (HasDeadline(c->phase) && (!next || c->deadline < *next)) next = c->deadline;
  }
  if (!next) return -1;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void Gateway::Run() {
  Watch(listener_, kListenerTag, EPOLLIN);
  Watch(signals_, kSignalTag, EPOLLIN);
  Watch(logins_.NotifyFd(), kLoginTag, EPOLLIN);
  epoll_event events[kMaxEvents];
  while (running_) {
    int n = epoll_wait(epoll_, events, kMaxEvents, TimeoutMs());
    for (int i = 0; i < n; ++i) {
      std::uint64_t tag = events[i].data.u64;
      if (tag == kListenerTag) {
        Accept();
      } else if (tag == kSignalTag) {
        running_ = false;
      } else if (tag == kLoginTag) {
        TakeLoginResults();
      } else if (Connection* c = Find(tag)) {
        OnEvent(*c, events[i].events);
      }
    }
    CommitSubmits();
    RunTimers();
    Sweep();
  }
}

// Open files for every connection plus a few of our own.
bool EnsureFileLimit(int connections, std::string& error) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  rlim_t needed = static_cast<rlim_t>(connections) + kSpareFiles;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max >= needed) {
    limit.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
  }
  error = "--max-connections " + std::to_string(connections) + " needs " + std::to_string(needed) +
          " open files; the limit is " + std::to_string(limit.rlim_max);
  return false;
}

int Listen(const ServeOptions& o, std::string& error, std::uint16_t& port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(o.port);
  inet_pton(AF_INET, o.address.c_str(), &addr.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    error = "cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " +
            std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// SIGINT and SIGTERM arrive as readable data; blocked before any thread starts
// so that every thread inherits the mask.
int SignalFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "sorvane-gateway: %s\n", error.c_str());
  return 1;
}

// Closes a descriptor on scope exit.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int Serve(const ServeOptions& options) {
  std::string error;
  if (!PrepareDataDir(options.data, error)) return Fail(error);
  std::vector<Account> accounts;
  if (!LoadAccounts(AccountsFile(options.data), accounts, error)) return Fail(error);
  if (accounts.empty()) {
    std::fprintf(stderr,
                 "sorvane-gateway: no account yet; every login fails until one is added with "
                 "`sorvane-gateway add-account NAME`\n");
  }
  auto store = Store::Open(MessageStore(options.data), options.sync, Store::Mode::kCreate, error);
  if (!store) return Fail(error);
  if (!EnsureFileLimit(options.max_connections, error)) return Fail(error);

  FdGuard signals{SignalFd()};
  FdGuard epoll{epoll_create1(EPOLL_CLOEXEC)};
  if (signals.fd < 0 || epoll.fd < 0) return Fail(std::string("cannot start: ") + std::strerror(errno));
  std::uint16_t port = 0;
  FdGuard listener{Listen(options, error, port)};
  if (listener.fd < 0) return Fail(error);

  LoginWorkers logins(AccountsFile(options.data), options.login);
  if (!logins.ok()) return Fail(std::string("cannot start: ") + std::strerror(errno));

  std::printf("listening on %s:%u\n", options.address.c_str(), port);
  std::fflush(stdout);
  {
    Gateway gateway(options, *store, logins, listener.fd, signals.fd, epoll.fd);
    gateway.Run();
  }
  std::fprintf(stderr, "sorvane-gateway: stopped\n");
  return 0;
}

}  // namespace gw
