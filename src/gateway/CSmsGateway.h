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

  CSmsGateway();
  ~CSmsGateway() = default;
  CSmsGateway(const CSmsGateway&) = delete;
  CSmsGateway& operator=(const CSmsGateway&) = delete;

  // -1..-5 transport failure; 0 accepted; 1 refused (connection left open).
  int Login(const CString& address, const CString& port, const CString& account,
            const CString& password, CString& reply);
  // -4/-5 transport failure (connection closed); else the status byte 0..255.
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
