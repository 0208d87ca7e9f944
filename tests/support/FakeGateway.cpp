/*
 * Plays the server end of a socket conversation for tests, with one thread doing all socket work
 * after construction. Run polls the listener and the open connections; bytes gather in a
 * connection's pending buffer until a whole request can be cut off, recorded and answered by
 * Decide and Perform. When a script is set, AcceptOne plays it to its end on a new connection
 * before Run goes on. Sockets and the connection list belong to that thread, so the test's calls
 * reach them as tasks through RunOnGatewayThread. The mutex guards the task, handler, script and
 * recordings, while the counters and flags read from outside are atomics.
 */
#include "FakeGateway.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kPollSliceMs = 20;      // how often the thread looks at stop/refuse
constexpr int kTaskWaitMs = 5000;     // bound on a hand-over to the gateway thread
constexpr int kBacklog = 16;

using Clock = std::chrono::steady_clock;

// Clamped at 0, so callers can use the result as a wait and compare it with 0. The cast drops
// fractions: with 0.9 ms left the deadline already counts as reached.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

const FakeAction FakeGateway::kLateReply = FakeAction::Status(0, "late");

FakeAction FakeAction::Status(std::uint8_t status, const std::string& text) {
  FakeAction a;
  a.kind = Reply;
  // The bytes may hold NULs anywhere, so their length has to come from size(). Status(0, "OK")
  // gives four bytes: 0, 'O', 'K', 0.
  a.bytes.push_back(static_cast<char>(status));
  a.bytes += text;
  a.bytes.push_back('\0');
  return a;
}

FakeAction FakeAction::Of(Kind kind) {
  FakeAction a;
  a.kind = kind;
  return a;
}

namespace fake_frame {

std::string FieldAt(const RequestFrame& f, int pos) {
  std::string out;
  // Bounded by the end of the frame, not by the payload length, so a field without its NUL runs on
  // into what follows the payload.
  for (std::size_t i = frame::kPayloadOffset + static_cast<std::size_t>(pos); i < f.size() && f[i] != 0; ++i)
    out.push_back(static_cast<char>(f[i]));
  return out;
}

std::vector<std::string> Fields(const RequestFrame& f) {
  std::vector<std::string> out;
  int pos = 0;
  while (pos < PayloadLength(f)) {
    std::string field = FieldAt(f, pos);
    // The extra 1 steps over the NUL and also guarantees progress on an empty field, which is kept
    // as "". For the payload "ab", NUL, "c", NUL (length 5), pos goes 0, 3, 5 and two fields come
    // out.
    pos += static_cast<int>(field.size()) + 1;
    out.push_back(std::move(field));
  }
  return out;
}

}  // namespace fake_frame

FakeGateway::FakeGateway() {
  m_listenFd = test_socket::ListenLoopback(kBacklog, &m_port);
  if (m_listenFd == test_socket::kInvalid) throw std::runtime_error("FakeGateway: socket/bind/listen");
  // Started last: the thread uses the listener and members declared after m_thread, which are all
  // ready by now.
  m_thread = std::thread([this] { Run(); });
}

FakeGateway::~FakeGateway() {
  m_stop = true;
  // The join has to come before the closes below, since until then the thread may be using these
  // same sockets.
  if (m_thread.joinable()) m_thread.join();
  for (Connection& c : m_conns) test_socket::Close(c.fd);
  if (m_listenFd != test_socket::kInvalid) test_socket::Close(m_listenFd);
}

std::string FakeGateway::Port() const { return std::to_string(m_port); }

void FakeGateway::SetHandler(std::function<FakeAction(const RequestFrame&)> handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handler = std::move(handler);
}

void FakeGateway::SetScript(std::vector<FakeAction> script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = std::move(script);
}

std::vector<RequestFrame> FakeGateway::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::string FakeGateway::ReceivedBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

int FakeGateway::Connections() const { return m_connections; }

int FakeGateway::OpenConnections() const { return m_open; }

bool FakeGateway::WaitForOpenConnections(int expected, int waitMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // The count is tested before the clock, so a count that already matches succeeds even with
  // waitMs 0.
  while (m_open != expected) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void FakeGateway::RefuseConnections() {
  RunOnGatewayThread([this] {
    if (m_listenFd != test_socket::kInvalid) test_socket::Close(m_listenFd);
    // kInvalid tells Run to leave the listener out of its poll set, and makes a second call or the
    // destructor skip the close.
    m_listenFd = test_socket::kInvalid;
  });
}

void FakeGateway::ResetConnections() {
  // As a task this runs between two passes of Run, when no reference or index into m_conns is in
  // use.
  RunOnGatewayThread([this] {
    for (Connection& c : m_conns) test_socket::Abort(c.fd);
    m_open -= static_cast<int>(m_conns.size());
    m_conns.clear();
  });
}

void FakeGateway::RunOnGatewayThread(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_task = std::move(task);
  // A non-empty m_task means "not finished yet". The wait gives up the mutex, which the gateway
  // thread needs to fetch and clear the task.
  m_cv.wait_for(lock, std::chrono::milliseconds(kTaskWaitMs), [this] { return !m_task; });
}

void FakeGateway::RunPendingTask() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    task = m_task;
  }
  if (!task) return;
  // Runs without the mutex, so a task may lock it. m_task is cleared only afterwards, because that
  // is what releases the waiting caller.
  task();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_task = nullptr;
  m_cv.notify_all();
}

void FakeGateway::Run() {
  std::vector<test_socket::Handle> handles;
  std::vector<bool> readable;
  while (!m_stop) {
    RunPendingTask();
    handles.clear();
    if (m_listenFd != test_socket::kInvalid) handles.push_back(m_listenFd);
    // 1 with a listener, 0 after RefuseConnections; handle i belongs to m_conns[i - firstConn].
    // With a listener and three connections, handle 2 is m_conns[1].
    const std::size_t firstConn = handles.size();
    for (const Connection& c : m_conns) handles.push_back(c.fd);
    int ready = test_socket::WaitReadable(handles, readable, kPollSliceMs);
    if (ready <= 0) continue;
    // A connection accepted here is appended behind those polled, so the loop below, bounded by
    // handles, neither visits it nor has its indices shifted.
    if (firstConn == 1 && readable[0]) AcceptOne();
    // Serve from the back so erasing keeps the earlier indices valid.
    for (std::size_t i = handles.size(); i-- > firstConn;) {
      if (!readable[i]) continue;
      std::size_t ci = i - firstConn;
      if (!ServeReadable(m_conns[ci])) {
        m_conns.erase(m_conns.begin() + static_cast<std::ptrdiff_t>(ci));
        --m_open;
      }
    }
  }
}

void FakeGateway::AcceptOne() {
  test_socket::Handle fd = test_socket::Accept(m_listenFd);
  if (fd == test_socket::kInvalid) return;
  Connection c;
  c.fd = fd;
  m_conns.push_back(std::move(c));
  ++m_connections;
  ++m_open;
  std::vector<FakeAction> script;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied so that the script plays without the mutex, which ReceiveInto and TakeRequest lock on
    // the way.
    script = m_script;
  }
  if (!script.empty() && !PlayScript(m_conns.back(), script)) {
    m_conns.pop_back();
    --m_open;
  }
}

// Played on the gateway thread, one step after another: a script serves one
// client at a time, which is all the tests that use one need.
bool FakeGateway::PlayScript(Connection& c, const std::vector<FakeAction>& script) {
  c.scripted = true;
  for (const FakeAction& step : script) {
    if (m_stop) return true;
    switch (step.kind) {
      case FakeAction::ReadRequest:
        if (!ReadRequest(c)) {
          test_socket::Close(c.fd);
          return false;
        }
        break;
      case FakeAction::Pause:
        ClientClosedWithin(c, step.pauseMs);  // a close now is met by the next step
        break;
      case FakeAction::Hold:
        if (ClientClosedWithin(c, kBackstopMs)) {
          test_socket::Close(c.fd);
          return false;
        }
        // ClientClosedWithin also returns false on a stop; without this check, tearing the gateway
        // down during a Hold would be noted as a backstop hit.
        if (m_stop) return true;
        m_hitBackstop = true;
        if (!Perform(c, kLateReply)) return false;
        break;
      default:
        if (!Perform(c, step)) return false;
    }
  }
  c.pending.clear();
  return true;
}

// True means only that the connection is still usable: a timeout returns it too, with nothing
// added to pending.
bool FakeGateway::ReceiveInto(Connection& c, int waitMs) {
  std::vector<bool> readable;
  int ready = test_socket::WaitReadable({c.fd}, readable, waitMs);
  if (ready < 0) return false;
  if (ready == 0) return true;
  std::uint8_t buf[1024];
  long n = test_socket::Receive(c.fd, buf, sizeof buf);
  if (n == -2) return true;
  if (n <= 0) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  c.pending.insert(c.pending.end(), buf, buf + n);
  return true;
}

// Waits in slices so that a stop is noticed soon. Arriving data does not end the wait, and with
// waitMs 0 the socket is not looked at.
bool FakeGateway::ClientClosedWithin(Connection& c, int waitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  while (!m_stop && MsLeft(deadline) > 0) {
    if (!ReceiveInto(c, std::min(kPollSliceMs, MsLeft(deadline)))) return true;
  }
  return false;
}

bool FakeGateway::ReadRequest(Connection& c) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kBackstopMs);
  // Bytes kept from an earlier Pause count, so a request that came in during one is taken at once.
  while (c.pending.size() < frame::kRequestSize) {
    if (m_stop) return false;
    if (MsLeft(deadline) == 0) {
      m_hitBackstop = true;
      return false;
    }
    if (!ReceiveInto(c, std::min(kPollSliceMs, MsLeft(deadline)))) return false;
  }
  TakeRequest(c);
  return true;
}

// Needs at least kRequestSize bytes in pending; both callers check this first. Bytes beyond the
// frame stay as the start of the next request.
RequestFrame FakeGateway::TakeRequest(Connection& c) {
  RequestFrame request;
  std::memcpy(request.data(), c.pending.data(), frame::kRequestSize);
  c.pending.erase(c.pending.begin(), c.pending.begin() + frame::kRequestSize);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(request);
  return request;
}

bool FakeGateway::ServeReadable(Connection& c) {
  if (!ReceiveInto(c, 0)) {
    test_socket::Close(c.fd);
    return false;
  }
  if (c.scripted) {
    c.pending.clear();  // the script has ended: the client gets no more answers
    return true;
  }
  // Several requests can be pending at once: with two and a half frames, two are answered in order
  // and the half waits for more bytes.
  while (c.pending.size() >= frame::kRequestSize) {
    if (!Perform(c, Decide(TakeRequest(c)))) return false;
  }
  return true;
}

// Leaving the switch by break closes the connection. Reset returns directly because Abort has
// already disposed of the socket. The script-only kinds, if a handler returns them, act like
// Silent.
bool FakeGateway::Perform(Connection& c, const FakeAction& action) {
  switch (action.kind) {
    case FakeAction::Reply:
      if (!test_socket::SendAll(c.fd, action.bytes.data(), action.bytes.size())) break;
      return true;
    case FakeAction::ReplyBytewise:
      if (!Dribble(c, action)) break;
      return true;
    case FakeAction::Silent:
    case FakeAction::ReadRequest:
    case FakeAction::Pause:
    case FakeAction::Hold:
      return true;
    case FakeAction::Reset:
      test_socket::Abort(c.fd);
      return false;
    case FakeAction::CloseWithoutReply:
      break;
  }
  test_socket::Close(c.fd);
  return false;
}

// What the client sends between the bytes is kept for after the reply.
// False when the client closed on the way.
bool FakeGateway::Dribble(Connection& c, const FakeAction& action) {
  for (std::size_t i = 0; i < action.bytes.size(); ++i) {
    // Pauses fall between bytes only: four bytes with pauseMs 10 take about 30 ms. The pause
    // doubles as the watch for the client's close.
    if (i > 0 && ClientClosedWithin(c, action.pauseMs)) return false;
    if (m_stop) return true;
    if (!test_socket::SendAll(c.fd, &action.bytes[i], 1)) return true;
  }
  return true;
}

FakeAction FakeGateway::Decide(const RequestFrame& request) {
  std::function<FakeAction(const RequestFrame&)> handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Called on a copy without the mutex, so a handler may itself call Requests or SetHandler
    // without deadlocking.
    handler = m_handler;
  }
  return handler ? handler(request) : DefaultAnswer(request);
}

FakeAction FakeGateway::DefaultAnswer(const RequestFrame& request) {
  switch (fake_frame::Kind(request)) {
    case frame::kLogin:
      return FakeAction::Status(0, "OK");
    case frame::kSubmit:
      // Counted over all connections, starting at "1"; submits answered by a handler or a script
      // do not advance it.
      return FakeAction::Status(0, std::to_string(++m_submitCount));
    default:
      return FakeAction::Status(0, "done");
  }
}
