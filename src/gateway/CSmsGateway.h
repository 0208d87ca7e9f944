// The client end of the gateway protocol: one object carries one TCP
// connection from Login to Close. Both frames live in fixed buffers inside
// the object; it owns no heap memory.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Frame.h"
#include "winsock.h"

class CSmsGateway {
 public:
  // Login's verdicts; negative results are transport failures.
  static constexpr int kLoginAccepted = 0;
  static constexpr int kLoginRefused = 1;

  // Transport failures, each named for the step that failed. Login can end
  // in any of them; Submit and Query only in the last two. Every one leaves
  // the connection closed.
  static constexpr int kStartupFailed = -1;  // the sockets library did not start
  static constexpr int kSocketFailed = -2;   // no socket could be made
  static constexpr int kConnectFailed = -3;  // no connection within the connect bound
  static constexpr int kSendFailed =
      -4;  // the request was not sent whole (too long, not connected)
  static constexpr int kReceiveFailed = -5;  // no reply: closed, reset or silent past the bound

  CSmsGateway();
  ~CSmsGateway() = default;
  CSmsGateway(const CSmsGateway&) = delete;
  CSmsGateway& operator=(const CSmsGateway&) = delete;

  // A transport failure, or kLoginAccepted / kLoginRefused (connection left
  // open).
  int Login(const CString& address, const CString& port, const CString& account,
            const CString& password, CString& reply);
  // kSendFailed / kReceiveFailed, or else the reply's status byte 0..255.
  int Submit(const CString& phone, const CString& message, std::uint8_t option,
             const CString& extra, CString& reply);
  int Query(const CString& phone, const CString& reference, CString& reply);
  // Safe to call at any time, any number of times.
  void Close();

 private:
  // The request and reply steps that Submit and Query share.
  int Exchange(bool built, CString& reply);
  bool BoundWaits();
  bool SendRequest();
  bool ReceiveReply();

  std::uint8_t m_request[frame::kRequestSize];
  std::uint8_t m_reply[frame::kReplySize];
  SOCKET m_socket;
};
