// The libmicrohttpd callbacks that tell a LateCutter (common/LateCutter.h)
// of each connection's steps, shared by the report port and the console.
// Every callback takes the cutter as its closure:
//   MHD_start_daemon(flags, port, &AdmitPeer, &cutter, ...,
//     MHD_OPTION_NOTIFY_CONNECTION, &TrackConnection, &cutter,
//     MHD_OPTION_NOTIFY_COMPLETED, &RequestAnswered, &cutter, ...)
// and the access handler calls Answering once a request is in whole.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include "common/LateCutter.h"

namespace gw::mhd {

// Whether a new connection from `peer` gets a place (the cutter may make
// one by closing another); refused before libmicrohttpd spends a thread.
MHD_Result AdmitPeer(void* cutter, const sockaddr* peer, socklen_t length);
// Tracks a connection from its start and untracks it at its close.
void TrackConnection(void* cutter, MHD_Connection* connection, void** context,
                     MHD_ConnectionNotificationCode code);
// The request is in: the connection is not cut while it is answered. True
// when this is the connection's last answer (its life is over): the answer
// then says Connection: close.
bool Answering(LateCutter& cutter, MHD_Connection* connection);
// The answer is done: the next request's limit starts.
void RequestAnswered(void* cutter, MHD_Connection* connection, void** state,
                     MHD_RequestTerminationCode code);

}  // namespace gw::mhd
