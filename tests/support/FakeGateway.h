// A tiny scripted gateway for tests: listens on 127.0.0.1 on an ephemeral
// port, reads whole request frames (frame::kRequestSize bytes) and answers
// each as the handler says, or plays a fixed script of steps on each
// connection, misbehaving on purpose where a test asks it to. Runs on a
// thread of its own; every wait inside it is bounded.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Frame.h"
#include "TestSocket.h"

using RequestFrame = std::array<std::uint8_t, frame::kRequestSize>;

struct FakeAction {
  enum Kind {
    Reply,              // send `bytes` in one write, keep the connection
    CloseWithoutReply,  // close the connection instead of answering
    Silent,             // never answer; keep the connection open
    Reset,              // abort the connection (the client sees a reset)
    ReplyBytewise,      // send `bytes` one byte at a time, pauseMs apart; stops
                        // when the client closes
    // Steps of a script only (FakeGateway::SetScript):
    ReadRequest,  // wait for one whole request frame
    Pause,        // wait pauseMs
    Hold          // answer nothing until the client closes; at the backstop
                  // note it and send kLateReply, so the client reads an answer
  };
  Kind kind = Reply;
  std::string bytes;  // reply bytes for Reply/ReplyBytewise (status byte, text, NUL...)
  int pauseMs = 0;    // ReplyBytewise: pause between bytes; Pause: its length
  // The status byte, the text and one NUL.
  static FakeAction Status(std::uint8_t status, const std::string& text);
  static FakeAction Of(Kind kind);
};

// Readers of a request frame.
namespace fake_frame {
inline int Kind(const RequestFrame& f) { return f[frame::kKindOffset]; }
inline int PayloadLength(const RequestFrame& f) { return f[frame::kLengthOffset]; }
// The NUL-terminated field that starts at payload position `pos`.
std::string FieldAt(const RequestFrame& f, int pos);
// The payload's NUL-terminated fields in order (up to the payload length).
std::vector<std::string> Fields(const RequestFrame& f);
}  // namespace fake_frame

class FakeGateway {
 public:
  // Bound on every wait of a script; a client that is still connected then
  // has held on past its own bounds.
  static constexpr int kBackstopMs = 5000;
  static const FakeAction kLateReply;  // what a Hold answers at the backstop: status 0, "late"

  FakeGateway();   // listens on 127.0.0.1, an ephemeral port, own thread
  ~FakeGateway();  // stops and joins; bounded
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::string Port() const;  // decimal text, e.g. "41234"
  // Decides the answer to each request; default: login -> Status(0,"OK"),
  // submit -> Status(0, "<n>") with a running number, query -> Status(0,"done").
  void SetHandler(std::function<FakeAction(const RequestFrame&)> handler);
  // From the next connection on, plays these steps on each connection in
  // order instead of asking the handler. A step that meets the client's
  // close ends the script. After the last step the connection stays open
  // until the client closes it; what the client sends then is dropped.
  void SetScript(std::vector<FakeAction> script);
  // Whether any wait of a script ran into kBackstopMs.
  bool HitBackstop() const { return m_hitBackstop; }
  std::vector<RequestFrame> Requests() const;  // every full request received, in order
  int Connections() const;                     // connections accepted so far
  void RefuseConnections();                    // close the listener: later connects are refused
  // Aborts every open connection (the client sees a reset on its next call).
  void ResetConnections();

  // Every byte received, over all connections, in arrival order.
  std::string ReceivedBytes() const;
  // Connections accepted and not yet closed by either side.
  int OpenConnections() const;
  // Waits (up to waitMs) until OpenConnections() == expected: the peer's
  // close reaches the gateway thread a moment after the peer returns.
  bool WaitForOpenConnections(int expected, int waitMs = 2000) const;

 private:
  struct Connection {
    test_socket::Handle fd = test_socket::kInvalid;
    std::vector<std::uint8_t> pending;  // bytes of an incomplete request
    bool scripted = false;              // served by the script, not the handler
  };

  void Run();
  void AcceptOne();
  // These three return false when they have closed the connection.
  bool ServeReadable(Connection& c);
  bool Perform(Connection& c, const FakeAction& action);
  bool PlayScript(Connection& c, const std::vector<FakeAction>& script);
  // Moves what has arrived within waitMs into c.pending; false once the
  // client has closed (or the connection failed).
  bool ReceiveInto(Connection& c, int waitMs);
  // Waits up to waitMs, keeping what arrives; true when the client closed.
  bool ClientClosedWithin(Connection& c, int waitMs);
  // Waits for a whole request within the backstop and records it.
  bool ReadRequest(Connection& c);
  // Takes the first whole request out of c.pending and records it.
  RequestFrame TakeRequest(Connection& c);
  bool Dribble(Connection& c, const FakeAction& action);
  FakeAction Decide(const RequestFrame& request);
  FakeAction DefaultAnswer(const RequestFrame& request);
  // Runs `task` on the gateway thread and waits for it (bounded). Not for
  // use from a handler, which already runs there.
  void RunOnGatewayThread(std::function<void()> task);
  void RunPendingTask();

  test_socket::Library m_library;  // first: up before any socket, down after the last
  test_socket::Handle m_listenFd = test_socket::kInvalid;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_open{0};
  std::atomic<bool> m_hitBackstop{false};
  int m_submitCount = 0;  // gateway thread only

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::function<void()> m_task;  // set by RunOnGatewayThread, cleared when done
  std::function<FakeAction(const RequestFrame&)> m_handler;
  std::vector<FakeAction> m_script;
  std::vector<RequestFrame> m_requests;
  std::string m_received;
  std::vector<Connection> m_conns;  // gateway thread only
};
