#include "Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "ConsoleOperators.h"
#include "Deadlines.h"
#include "Session.h"
#include "Sockets.h"
#include "Strangers.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "common/Request.h"
#include "console/Console.h"
#include "console/ConsoleServer.h"
#include "console/Live.h"
#include "login/Accounts.h"
#include "login/AddressBlock.h"
#include "login/LoginWorkers.h"
#include "relay/Relay.h"
#include "relay/RelayMode.h"
#include "relay/ReportListener.h"
#include "store/Messages.h"
#include "store/References.h"
#include "store/StoreEngine.h"
#include "store/StoreWorker.h"

namespace gw {
namespace {

// The login workers' figures where the console reads them.
void ShowLoginFigures(const LoginWorkers::Figures& f, console::Live& live) {
  auto set = [](std::atomic<std::int64_t>& figure, std::uint64_t n) {
    figure.store(static_cast<std::int64_t>(n), std::memory_order_relaxed);
  };
  set(live.logins_waiting, f.waiting);
  set(live.logins_accepted, f.accepted);
  set(live.logins_refused, f.refused);
  set(live.logins_throttled, f.throttled);
  set(live.accounts_waiting, f.accounts_held);
  set(live.addresses_waiting, f.addresses_held);
}

using Clock = std::chrono::steady_clock;

constexpr int kMaxEvents = 64;
// After a malformed request the reply goes out, the sending side is shut and
// the rest of the input is read away for this long, so that closing does not
// reset the connection before the client has read the reply.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kScratchSize = 4096;
constexpr std::size_t kMaxBatch = 256;  // submits per transaction
constexpr std::size_t kMaxStoreQueue = 8192;
// Out of descriptors even with the spare one given up: accepting rests this long.
constexpr auto kAcceptPause = std::chrono::seconds(1);
// At the connection limit, a connection that is logged in gives way to a
// newcomer only once its half-sent frame is this old.
constexpr auto kStaleFrame = std::chrono::seconds(3);
constexpr int kPerAddressShare = 4;     // one address gets a quarter of the cap,
constexpr int kPerAddressMinimum = 16;  // or this many when the cap allows

// Epoll tags below the first connection id.
constexpr std::uint64_t kListenerTag = 0;
constexpr std::uint64_t kSignalTag = 1;
constexpr std::uint64_t kLoginTag = 2;
constexpr std::uint64_t kWriterTag = 3;
constexpr std::uint64_t kReaderTag = 4;
constexpr std::uint64_t kFirstConnectionId = 16;

// A connection's life, one phase at a time (SetPhase moves it on). Every
// phase that waits on the client has a deadline, one idle time-out long:
// from the last exchange to the next frame's first byte, from that byte to
// the frame's last, and from a reply's first write to its last. A silent or
// draining connection ends at its deadline too. A login not answered within
// the login deadline is answered status 4 then. The store phases have none
// here: the store threads end a wait for the store's lock themselves
// (--store-wait).
enum class Phase {
  kReading,   // collecting the next 258-byte request
  kChecking,  // a login is being checked on a worker
  kStoring,   // a submit waits for the store writer
  kQuerying,  // a query waits for the store reader
  kDelayed,   // a reply waits for its time (slow test number)
  kWriting,   // a reply is partly written
  kHanging,   // never answers again (silent test number); input is read away
  kDraining,  // answered a malformed request; waits for the client to close
  kClosed,
};

struct Connection {
  std::uint64_t id = 0;
  int fd = -1;
  in_addr_t peer = 0;  // the client's IPv4 address, network order
  // No account logged in from its address recently, nor on it: its place
  // at the connection limit goes first (its entry in the loop's `strangers_`).
  bool stranger = false;
  std::string block;  // its address block, while a stranger
  RequestBytes in{};
  std::size_t filled = 0;
  Session session;
  Phase phase = Phase::kReading;
  std::string out;
  std::size_t written = 0;
  bool close_after_reply = false;
  std::optional<Clock::time_point> deadline;  // its entry in the loop's Deadlines
  // Since when it has waited without a complete request, while it may give
  // way at the connection limit: before its login, or in a frame of a
  // logged-in session (its entry in the loop's `waiting_`).
  std::optional<Clock::time_point> waiting_since;
  std::uint32_t events = EPOLLIN;  // what epoll watches for now
};

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The client's dotted address, for the login throttle and its log.
std::string PeerAddress(in_addr_t peer) {
  in_addr addr{peer};
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

// The threads the event loop hands work to.
struct Workers {
  LoginWorkers& logins;
  StoreWorker& writer;
  StoreWorker& reader;
  RelayMode* relay = nullptr;
  console::Live* live = nullptr;  // what the console reads of the loop
};

class Gateway {
 public:
  Gateway(const ServeOptions& options, Workers workers, int listener, int signals, int epoll)
      : options_(options),
        workers_(workers),
        listener_(listener),
        signals_(signals),
        epoll_(epoll),
        per_address_limit_(options.max_per_address > 0
                               ? options.max_per_address
                               : DefaultPerAddress(options.max_connections)),
        spare_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    rules_.deliver_after_ms = static_cast<std::int64_t>(options.deliver_after * 1000);
    rules_.test_numbers = TestNumbersOn(options);
    rules_.session_valid = [this](const std::string& account, const std::string& hash) {
      return workers_.logins.SessionValid(account, hash);
    };
  }
  ~Gateway() {
    for (auto& [id, c] : connections_) Close(*c);
    if (spare_ >= 0) close(spare_);
  }

  // Watches the listener, the signals and the workers' results; false, with
  // `error` set, when one of them cannot be watched.
  bool Start(std::string& error);
  void Run();

 private:
  bool Watch(int fd, std::uint64_t tag, std::uint32_t events);
  // False when the connection could not be watched for its new phase and
  // has been closed.
  bool SetPhase(Connection& c, Phase phase);
  void SetDeadline(Connection& c, Clock::time_point when);
  Connection* Find(std::uint64_t id);
  void Close(Connection& c);
  void EndTurn();
  void Expire(Connection& c);

  void Accept();
  bool Admit(in_addr_t peer, bool stranger, const std::string& block);
  // At the connection limit: closes a connection to make room for a
  // newcomer (a stranger or not, of `block`); false when none may give way.
  bool MakeRoom(bool stranger, const std::string& block);
  // The stranger's connection that gives way to a newcomer: for one that
  // is no stranger any of them, for a stranger one of the block holding
  // the most when its own holds fewer.
  std::optional<std::uint64_t> StrangerGivingWay(bool stranger, const std::string& block);
  void NoLongerStranger(Connection& c);
  void TurnAway();
  void PauseAccepting(bool paused);
  void OnEvent(Connection& c, std::uint32_t events);
  void ReadRequest(Connection& c);
  void ReadAway(Connection& c);
  void HandleRequest(Connection& c);
  void CarryOut(Connection& c, Decision& d);
  void CheckLogin(Connection& c, LoginRequest& r);
  void Post(Connection& c, StoreWorker& worker, Phase phase, StoreJob job);

  void Reply(Connection& c, std::string reply, bool slow = false);
  void Write(Connection& c, std::string reply);
  void ContinueWrite(Connection& c);

  void TakeLoginResults();
  void TakeStoreResults(StoreWorker& worker, Phase waiting);
  void TakeSignals();
  void RunTimers();
  int TimeoutMs() const;

  const ServeOptions& options_;
  Workers workers_;
  int listener_, signals_, epoll_;
  int per_address_limit_;
  Rules rules_;  // what the decisions depend on besides session and request
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::unordered_map<in_addr_t, int> per_address_;  // open connections by client address
  Strangers strangers_;
  std::vector<std::uint64_t> closed_;  // closed this turn, freed at its end
  Deadlines deadlines_;
  Deadlines waiting_;  // connections by how long they have waited for a request
  std::size_t open_ = 0;
  std::uint64_t next_id_ = kFirstConnectionId;
  int spare_;  // a descriptor kept for turning connections away when out of them
  std::optional<Clock::time_point> accept_resumes_;
  bool out_of_files_ = false;
  bool running_ = true;
};

bool Gateway::Watch(int fd, std::uint64_t tag, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Gateway::SetDeadline(Connection& c, Clock::time_point when) {
  deadlines_.Set(c.id, c.deadline, when);
}

bool Gateway::SetPhase(Connection& c, Phase phase) {
  c.phase = phase;
  std::uint32_t events = 0;
  switch (phase) {
    case Phase::kReading:
    case Phase::kHanging:
    case Phase::kDraining: events = EPOLLIN; break;
    case Phase::kWriting: events = EPOLLOUT; break;
    default: break;  // busy: the next request waits in the socket
  }
  auto now = Clock::now();
  switch (phase) {
    case Phase::kReading:
      SetDeadline(c, now + Seconds(options_.idle_timeout));
      if (!c.session.account && !c.waiting_since) waiting_.Set(c.id, c.waiting_since, now);
      break;
    case Phase::kWriting:
    case Phase::kHanging: SetDeadline(c, now + Seconds(options_.idle_timeout)); break;
    case Phase::kDelayed: SetDeadline(c, now + Seconds(options_.slow_reply)); break;
    case Phase::kDraining: SetDeadline(c, now + kDrainTime); break;
    default: deadlines_.Clear(c.id, c.deadline); break;
  }
  if (events == c.events) return true;  // most replies go out at once: reading goes on
  c.events = events;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = c.id;
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev) == 0) return true;
  // Unwatched, the connection would never be served or noticed again.
  log::Error(std::string("cannot watch a connection: ") + std::strerror(errno) + "; closing it");
  Close(c);
  return false;
}

Connection* Gateway::Find(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second->phase == Phase::kClosed) return nullptr;
  return it->second.get();
}

void Gateway::Close(Connection& c) {
  if (c.phase == Phase::kClosed) return;
  if (c.phase == Phase::kChecking) workers_.logins.Cancel(c.id, LoginWorkers::Why::kClosed);
  close(c.fd);  // also takes it out of the epoll set
  c.phase = Phase::kClosed;
  deadlines_.Clear(c.id, c.deadline);
  waiting_.Clear(c.id, c.waiting_since);
  auto it = per_address_.find(c.peer);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  NoLongerStranger(c);
  closed_.push_back(c.id);
  --open_;
  workers_.live->open_connections.store(static_cast<std::int64_t>(open_),
                                        std::memory_order_relaxed);
}

// Ends a connection that broke a time-out, with a reset. The client may have
// stopped reading: a FIN would then wait behind the replies it has not
// taken, or be refused by its full receive window, and the client would
// never see it while the kernel went on holding the replies. The drain
// after a last reply is the exception: its FIN is out already and the input
// has been read away, so it closes, unless that reply is still unsent.
void Gateway::Expire(Connection& c) {
  int unsent = 0;
  if (c.phase != Phase::kDraining || (ioctl(c.fd, SIOCOUTQ, &unsent) == 0 && unsent > 0)) {
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  Close(c);
}

// Connections closed during the turn are freed only now, so that no event of
// the turn meets a freed one.
void Gateway::EndTurn() {
  for (auto id : closed_) connections_.erase(id);
  closed_.clear();
}

// An address at its share is turned away before anybody else gives way.
bool Gateway::Admit(in_addr_t peer, bool stranger, const std::string& block) {
  auto it = per_address_.find(peer);
  if (it != per_address_.end() && it->second >= per_address_limit_) return false;
  if (open_ >= static_cast<std::size_t>(options_.max_connections) && !MakeRoom(stranger, block)) {
    return false;
  }
  ++per_address_[peer];
  return true;
}

// Strangers may take every place while nobody else needs one: a client
// whose address logged in before takes the place of a stranger, the one
// that has waited longest without a request, else the newest, its login
// dropped unchecked. Among strangers the block holding the most gives way
// to a newcomer from a block with fewer, so that a flood from a few blocks
// cannot keep the others out.
std::optional<std::uint64_t> Gateway::StrangerGivingWay(bool stranger, const std::string& block) {
  std::optional<std::string> from = strangers_.Largest();
  if (!from) return std::nullopt;
  if (stranger && (*from == block || strangers_.InBlock(block) + 1 >= strangers_.InBlock(*from))) {
    return std::nullopt;
  }
  auto waited = waiting_.FirstWhere([&](Clock::time_point, std::uint64_t id) {
    Connection* c = Find(id);
    return c && c->stranger && (!stranger || c->block == *from);
  });
  return waited ? waited : strangers_.NewestOf(*from);
}

// Connections that hold a place without asking anything (never logging in,
// or trickling a frame) must not keep newcomers out: the one that has
// waited longest gives way, with a reset. A logged-in session only once its
// frame has been under way for a while; its quiet time between requests is
// the idle time-out's business. A stranger never takes the place of one
// that is none but for such a frame.
bool Gateway::MakeRoom(bool stranger, const std::string& block) {
  auto victim = StrangerGivingWay(stranger, block);
  auto stale = Clock::now() - kStaleFrame;
  if (!victim) {
    victim = waiting_.FirstWhere([&](Clock::time_point since, std::uint64_t id) {
      Connection* c = Find(id);
      return c && (c->session.account ? since <= stale : !stranger || c->stranger);
    });
  }
  if (!victim) return false;
  Expire(*Find(*victim));
  return true;
}

void Gateway::NoLongerStranger(Connection& c) {
  if (!c.stranger) return;
  strangers_.Remove(c.block, c.id);
  c.stranger = false;
  c.block.clear();
}

void Gateway::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) TurnAway();
      return;
    }
    out_of_files_ = false;
    std::string address = PeerAddress(peer.sin_addr.s_addr);
    bool stranger = !workers_.logins.KnownAddress(address);
    std::string block = stranger ? AddressBlock(address) : std::string();
    if (!Admit(peer.sin_addr.s_addr, stranger, block)) {
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->fd = fd;
    c->peer = peer.sin_addr.s_addr;
    if (stranger) {
      c->stranger = true;
      c->block = std::move(block);
      strangers_.Add(c->block, c->id);
    }
    ++open_;
    workers_.live->open_connections.store(static_cast<std::int64_t>(open_),
                                          std::memory_order_relaxed);
    if (!Watch(fd, c->id, EPOLLIN)) {
      log::Error(std::string("cannot watch a new connection: ") + std::strerror(errno) +
                 "; closing it");
      Close(*c);
      closed_.pop_back();  // never entered in connections_
      continue;
    }
    auto now = Clock::now();
    SetDeadline(*c, now + Seconds(options_.idle_timeout));
    waiting_.Set(c->id, c->waiting_since, now);
    connections_.emplace(c->id, std::move(c));
  }
}

// Out of descriptors, a connection left waiting at the listener would keep it
// readable and the loop spinning. The spare descriptor is given up to take
// each waiting connection and close it at once, then taken back; when even
// that fails, accepting rests a while. Open connections are served all along.
void Gateway::TurnAway() {
  if (!out_of_files_) {
    log::Error("out of file descriptors; new connections are closed until some end");
    out_of_files_ = true;
  }
  for (;;) {
    if (spare_ < 0) return PauseAccepting(true);
    close(spare_);
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != EMFILE && errno != ENFILE) return;  // none left waiting
      return PauseAccepting(true);
    }
  }
}

// A failed change of the listener's watch is tried again after the pause:
// a listener that stays unwatched would never take a connection again.
void Gateway::PauseAccepting(bool paused) {
  epoll_event ev{};
  ev.events = paused ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  ev.data.u64 = kListenerTag;
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &ev) != 0) {
    log::Error(std::string("cannot ") + (paused ? "pause" : "resume") +
               " accepting connections: " + std::strerror(errno) + "; trying again shortly");
    accept_resumes_ = Clock::now() + kAcceptPause;
    return;
  }
  if (paused) {
    accept_resumes_ = Clock::now() + kAcceptPause;
  } else {
    accept_resumes_.reset();
  }
}

// SIGINT and SIGTERM stop the loop (the signal descriptor holds them).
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
  if (c.filled == 0) {
    auto now = Clock::now();
    SetDeadline(c, now + Seconds(options_.idle_timeout));
    if (c.session.account) waiting_.Set(c.id, c.waiting_since, now);
  }
  c.filled += static_cast<std::size_t>(n);
  if (c.filled == c.in.size()) {
    c.filled = 0;
    waiting_.Clear(c.id, c.waiting_since);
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
  Decision d = Decide(c.session, request, rules_, NowMs());
  CarryOut(c, d);
}

void Gateway::CarryOut(Connection& c, Decision& d) {
  switch (d.action) {
    case Decision::Action::kReply: return Reply(c, std::move(d.reply), d.slow);
    case Decision::Action::kReplyAndClose:
      c.close_after_reply = true;
      return Write(c, std::move(d.reply));
    case Decision::Action::kCheckLogin: return CheckLogin(c, d.login);
    case Decision::Action::kStore:
      return Post(c, workers_.writer, Phase::kStoring, std::move(d.job));
    case Decision::Action::kQuery:
      return Post(c, workers_.reader, Phase::kQuerying, std::move(d.job));
    case Decision::Action::kHang: SetPhase(c, Phase::kHanging); return;
    case Decision::Action::kHangUp: return Close(c);
  }
}

void Gateway::CheckLogin(Connection& c, LoginRequest& r) {
  if (!workers_.logins.Post(
          {c.id, PeerAddress(c.peer), std::move(r.account), std::move(r.password)})) {
    return Write(c, TryLaterReply());
  }
  if (!SetPhase(c, Phase::kChecking)) return;
  SetDeadline(c, Clock::now() + workers_.logins.deadline());
}

// Hands a job to a store thread; a full queue is answered status 4 at once.
void Gateway::Post(Connection& c, StoreWorker& worker, Phase phase, StoreJob job) {
  job.connection = c.id;
  job.deadline = Clock::now() + Seconds(options_.store_wait);
  bool slow = job.slow;
  if (!worker.Post(std::move(job))) return Reply(c, TryLaterReply(), slow);
  SetPhase(c, phase);
}

void Gateway::Reply(Connection& c, std::string reply, bool slow) {
  if (!slow) return Write(c, std::move(reply));
  c.out = std::move(reply);
  SetPhase(c, Phase::kDelayed);
}

void Gateway::Write(Connection& c, std::string reply) {
  c.out = std::move(reply);
  c.written = 0;
  ContinueWrite(c);
}

// A reply the client does not take within the idle time-out (counted from
// its first attempt, not from each piece) ends the connection.
void Gateway::ContinueWrite(Connection& c) {
  ssize_t n =
      send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL | MSG_DONTWAIT);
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
    return;
  }
  SetPhase(c, Phase::kReading);
}

void Gateway::TakeLoginResults() {
  for (auto& result : workers_.logins.TakeResults()) {
    Connection* c = Find(result.connection);
    if (!c || c->phase != Phase::kChecking) continue;
    std::string reply = LoginAnswered(c->session, result);
    if (c->session.account) NoLongerStranger(*c);
    Write(*c, std::move(reply));
  }
}

// A stored message gets its outbox line even when its client has gone.
void Gateway::TakeStoreResults(StoreWorker& worker, Phase waiting) {
  for (auto& result : worker.TakeResults()) {
    if (result.outcome == StoreResult::Outcome::kStored) {
      log::MessageOutput(OutboxLine(result.message));
    }
    Connection* c = Find(result.connection);
    if (!c || c->phase != waiting) continue;
    Reply(*c, waiting == Phase::kStoring ? SubmitReply(result) : QueryReply(result, NowMs()),
          result.slow);
  }
}

void Gateway::TakeSignals() {
  for (;;) {
    switch (TakeSignal(signals_)) {
      case Signal::kNone: return;
      case Signal::kStop: running_ = false; break;
      case Signal::kReload:
        if (options_.reload) {
          options_.reload(workers_.logins, workers_.relay);
        } else {
          workers_.logins.RefreshAccounts();
        }
        break;
    }
  }
}

void Gateway::RunTimers() {
  auto now = Clock::now();
  if (accept_resumes_ && *accept_resumes_ <= now) PauseAccepting(false);
  while (auto id = deadlines_.TakeDue(now)) {
    Connection* c = Find(*id);
    if (!c) continue;
    c->deadline.reset();
    switch (c->phase) {
      case Phase::kDelayed: Write(*c, std::move(c->out)); break;
      case Phase::kChecking:  // no worker got to it in time
        workers_.logins.Cancel(c->id, LoginWorkers::Why::kLate);
        Write(*c, TryLaterReply());
        break;
      default: Expire(*c);  // the other phases with a deadline wait on the client
    }
  }
}

int Gateway::TimeoutMs() const {
  std::optional<Clock::time_point> next = deadlines_.Next();
  if (accept_resumes_ && (!next || *accept_resumes_ < *next)) next = accept_resumes_;
  if (!next) return -1;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

bool Gateway::Start(std::string& error) {
  const std::pair<int, std::uint64_t> fixed[] = {
      {listener_, kListenerTag},
      {signals_, kSignalTag},
      {workers_.logins.NotifyFd(), kLoginTag},
      {workers_.writer.NotifyFd(), kWriterTag},
      {workers_.reader.NotifyFd(), kReaderTag},
  };
  for (auto [fd, tag] : fixed) {
    if (!Watch(fd, tag, EPOLLIN)) {
      error = std::string("cannot start: cannot watch the gateway's descriptors: ") +
              std::strerror(errno);
      return false;
    }
  }
  return true;
}

void Gateway::Run() {
  epoll_event events[kMaxEvents];
  while (running_) {
    int n = epoll_wait(epoll_, events, kMaxEvents, TimeoutMs());
    for (int i = 0; i < n; ++i) {
      std::uint64_t tag = events[i].data.u64;
      switch (tag) {
        case kListenerTag: Accept(); break;
        case kSignalTag: TakeSignals(); break;
        case kLoginTag: TakeLoginResults(); break;
        case kWriterTag: TakeStoreResults(workers_.writer, Phase::kStoring); break;
        case kReaderTag: TakeStoreResults(workers_.reader, Phase::kQuerying); break;
        default:
          if (Connection* c = Find(tag)) OnEvent(*c, events[i].events);
      }
    }
    RunTimers();
    EndTurn();
  }
}

using gw::log::Fail;

// Closes a descriptor on scope exit.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
};

// Opens the store for writing, refuses a damaged one, and sets up the
// references above everything it holds and everything handed out before.
std::unique_ptr<Store> OpenStore(const ServeOptions& o, const StoreEngine& engine,
                                 std::unique_ptr<ReferenceSource>& references, std::string& error) {
  auto store = engine.OpenWriter(o.sync, error);
  if (!store) return nullptr;
  std::string problem;
  if (!store->QuickCheck(problem)) {
    error = engine.Name() + " is damaged (" + problem +
            "); move it away and restore a copy, or start with an empty store";
    return nullptr;
  }
  auto highest = store->HighestReference();
  if (!highest) {
    error = engine.Name() + ": " + store->LastError();
    return nullptr;
  }
  references = engine.OpenReferences(*store, HighestReferenceFile(o.data), *highest, error);
  if (!references) return nullptr;
  return store;
}

// A store of its own keeps the accounts: the data directory's file, which
// the gateway read before, is not read any more.
void TellOfAccountsFile(const std::filesystem::path& data) {
  std::vector<Account> accounts;
  std::string error;
  if (!LoadAccounts(AccountsFile(data), accounts, error) || accounts.empty()) return;
  log::Warning(AccountsFile(data).string() + " holds " + std::to_string(accounts.size()) +
               " account(s), which a gateway on a PostgreSQL store does not read: add them "
               "with `sorvane-gateway add-account --store URI NAME`, or move the whole store "
               "with copy-store");
}

// A console nobody can sign in to says how to add the first operator.
void TellWhenNoOperator(AccountsSource& source) {
  std::vector<Account> operators;
  std::string error;
  if (source.Load(operators, error) && operators.empty()) {
    log::Warning("console: no operator yet: sorvane-gateway add-operator NAME");
  }
}

// An operator's action as a job of the store's one writer, on its
// connection; the console's thread waits for what came of it.
class ActionJob : public WriteJob {
 public:
  ActionJob(console::ConsoleData& data, const console::Action& action,
            std::promise<console::ActionResult>& done)
      : data_(data), action_(action), done_(done) {}
  bool Write() override {
    result_ = action_(data_);
    return result_ != console::ActionResult::kError;
  }
  void Done(bool stored) override {
    done_.set_value(stored ? result_ : console::ActionResult::kError);
  }

 private:
  console::ConsoleData& data_;
  const console::Action& action_;
  std::promise<console::ActionResult>& done_;
  console::ActionResult result_ = console::ActionResult::kError;
};

// The console, on its own threads; it says where it listens before the
// gateway's "listening on" line, so whoever waits for that finds both. Its
// actions go through `writer` on `actions`, the writer's connection.
std::unique_ptr<console::ConsoleServer> StartConsole(
    const ServeOptions& o, std::shared_ptr<const StoreEngine> store, console::Live& live,
    RelayMode* relay, StoreWorker& writer, console::ConsoleData& actions, std::string& error) {
  console::ConsoleRun run;
  run.store = std::move(store);
  run.through_writer = [&writer, &actions](const console::Action& action) {
    std::promise<console::ActionResult> done;
    auto result = done.get_future();
    writer.PostWrite(std::make_unique<ActionJob>(actions, action, done));
    return result.get();
  };
  auto source = run.store->OpenLogins(LoginList::kOperators, error);
  if (!source) return nullptr;
  AccountsSource& operators_source = *source;
  auto operators = std::make_shared<ConsoleOperators>(std::move(source));
  if (!operators->ok()) {
    error = "console: cannot start: out of memory";
    return nullptr;
  }
  run.operators = operators;
  if (!o.console->kannel_status_url.empty()) {
    // Read as Kannel's own password is: a file of the gateway's user alone.
    auto password = ReadPasswordFile(o.console->kannel_status_password_file, error);
    if (!password) return nullptr;
    run.kannel_status_password = [password] { return password->Encoded(); };
  }
  run.live = &live;
  if (relay) {
    run.wake_relay = [relay] { relay->Wake(); };
    run.claimed.withdraw = [relay](std::int64_t reference) { return relay->Withdraw(reference); };
    run.claimed.give_back = [relay](std::int64_t reference) { relay->GiveBack(reference); };
  }
  run.version = o.version;
  run.login_backoff_s = o.login.backoff;
  run.simulated = o.simulate;
  // Also outside the relay mode: the store may hold messages relayed before.
  run.report_timeout_ms = ReportTimeoutMs(o.relay.value_or(RelaySettings{}));
  if (o.relay) run.country_code = o.relay->kannel.country_code;
  auto console = console::StartConsole(*o.console, run, error);
  if (!console) return nullptr;
  TellWhenNoOperator(operators_source);
  log::Output(std::string("console on ") + (console->tls() ? "https://" : "http://") +
              o.console->address + ":" + std::to_string(console->port()));
  return console;
}

// Said at warning priority: a gateway that sends nothing, or that keeps
// messages to a few numbers from being sent, must not pass for one that
// relays everything.
void TellMode(const ServeOptions& o) {
  if (o.simulate) {
    char after[32];
    std::snprintf(after, sizeof after, "%g", o.deliver_after);
    log::Warning(std::string("simulation (--simulate): no message is sent; each counts as "
                             "delivered ") +
                 after + " s after it was accepted");
  } else if (o.test_numbers) {
    log::Warning("test numbers on (--test-numbers): 0900000111, 0900000222 and 0900000333 get "
                 "their test answers and are not sent");
  }
}

}  // namespace

int DefaultPerAddress(int max_connections) {
  return std::max(max_connections / kPerAddressShare,
                  std::min(max_connections, kPerAddressMinimum));
}

int Serve(const ServeOptions& options) {
  // From here on no thread waits for standard output or error, start-up's
  // own lines included; the logger goes last, after every other thread.
  log::Logger logger(options.outbox_buffer);
  std::string error;
  if (!PrepareDataDir(options.data, error)) return Fail(error);
  const std::shared_ptr<const StoreEngine> engine =
      ChooseStoreEngine(options.data, options.store, error);
  if (!engine) return Fail(error);
  std::optional<RunLock> running;
  if (!options.store) {
    running.emplace(options.data, RunLock::Mode::kGateway);
    if (!running->opened()) {
      return Fail((options.data / kRunLockFile).string() +
                  ": cannot open: " + std::strerror(errno));
    }
    if (!running->ok()) {
      return Fail(options.data.string() +
                  ": copy-store is copying this store; start the gateway once it is done");
    }
  }
  std::unique_ptr<AccountsSource> accounts_source = engine->OpenLogins(LoginList::kAccounts, error);
  std::vector<Account> accounts;
  if (!accounts_source || !accounts_source->Load(accounts, error)) return Fail(error);
  if (accounts.empty()) {
    log::Warning("no account yet; every login fails until one is added with "
                 "`sorvane-gateway add-account NAME`");
    if (options.store) TellOfAccountsFile(options.data);
  }
  std::unique_ptr<ReferenceSource> references;
  auto store = OpenStore(options, *engine, references, error);
  if (!store) return Fail(error);
  auto query_store = engine->OpenReader(options.sync, error);
  if (!query_store) return Fail(error);
  const int other_files =
      (options.relay ? static_cast<int>(kReportConnections) + options.relay->window : 0) +
      (options.console ? static_cast<int>(console::kConsoleConnections) : 0);
  if (!SetFileLimit(options.max_files, options.max_connections, other_files, error))
    return Fail(error);

  // Every file named on the command line is read before the signals are
  // held for the signalfd: until then SIGTERM still ends a start-up that
  // waits. Nothing after this point can wait on another process.
  // A password file not there yet leaves the password unset: messages are
  // taken and wait until the relay finds the file.
  std::optional<RelaySettings> relay_settings = options.relay;
  if (relay_settings) {
    bool absent = false;
    relay_settings->kannel.password =
        ReadPasswordFile(relay_settings->password_file, error, &absent);
    if (!relay_settings->kannel.password && !absent) return Fail(error);
    if (!relay_settings->replies_secret_file.empty()) {
      relay_settings->replies_secret =
          ReadPasswordFile(relay_settings->replies_secret_file, error, &absent);
      if (!relay_settings->replies_secret && !absent) return Fail(error);
    }
  }
  FdGuard signals{SignalFd()};
  FdGuard epoll{epoll_create1(EPOLL_CLOEXEC)};
  if (signals.fd < 0 || epoll.fd < 0)
    return Fail(std::string("cannot start: ") + std::strerror(errno));
  std::uint16_t port = 0;
  FdGuard listener{Listen(options.address, options.port, error, port)};
  if (listener.fd < 0) return Fail(error);

  console::Live live;
  live.start_ms = NowMs();
  {
    LoginWorkers logins(std::move(accounts_source), options.login);
    live.refresh_logins = [&logins](console::Live& l) { ShowLoginFigures(logins.Report(), l); };
    std::unique_ptr<RelayMode> relay;
    if (relay_settings &&
        !(relay = RelayMode::Open(*relay_settings, *store, *query_store, error))) {
      return Fail(error);
    }
    // The store's one writer: submits, and the relay's, the reports' and the
    // operators' writes.
    StoreWorker writer(StoreSubmits(*store, *references, relay.get()), kMaxBatch, kMaxStoreQueue);
    StoreWorker reader(FindMessages(*query_store, relay.get()), kMaxBatch, kMaxStoreQueue);
    if (!logins.ok() || !writer.ok() || !reader.ok()) {
      return Fail(std::string("cannot start: ") + std::strerror(errno));
    }
    // The relay and the report port hand their writes to the writer: they
    // stop before it (this is destroyed first).
    struct RelayStop {
      RelayMode* mode;
      ~RelayStop() {
        if (mode) mode->Stop();
      }
    } relay_stop{relay.get()};
    if (relay && !relay->Start(*engine, writer, error)) return Fail(error);
    auto actions = store->OperatorActions();  // the writer thread's
    std::unique_ptr<console::ConsoleServer> console;
    if (options.console &&
        !(console = StartConsole(options, engine, live, relay.get(), writer, *actions, error))) {
      return Fail(error);
    }
    TellMode(options);
    log::Output("listening on " + options.address + ":" + std::to_string(port));
    Gateway gateway(options, Workers{logins, writer, reader, relay.get(), &live}, listener.fd,
                    signals.fd, epoll.fd);
    if (!gateway.Start(error)) return Fail(error);
    // Under systemd (Type=notify) `systemctl start` returns once clients can
    // connect; without NOTIFY_SOCKET these calls do nothing.
    sd_notify(0, "READY=1");
    gateway.Run();
    sd_notify(0, "STOPPING=1");
  }
  references->Close();  // the writer has stopped: nothing more is handed out
  log::Info("stopped");
  return 0;
}

}  // namespace gw
