// The libmicrohttpd callbacks that tell a LateCutter (common/LateCutter.h)
// of each connection's steps, shared by the report port and the console.
// Both callbacks take the cutter as their closure:
//   MHD_OPTION_NOTIFY_CONNECTION, &TrackConnection, &cutter,
//   MHD_OPTION_NOTIFY_COMPLETED, &RequestAnswered, &cutter,
// and the access handler calls Answering once a request is in whole.
#pragma once

#include <microhttpd.h>

#include "common/LateCutter.h"

namespace gw::mhd {

// Tracks a connection from its start and untracks it at its close.
void TrackConnection(void* cutter, MHD_Connection* connection, void** context,
                     MHD_ConnectionNotificationCode code);
// The request is in: the connection is not cut while it is answered.
void Answering(LateCutter& cutter, MHD_Connection* connection);
// The answer is done: the next request's limit starts.
void RequestAnswered(void* cutter, MHD_Connection* connection, void** state,
                     MHD_RequestTerminationCode code);

}  // namespace gw::mhd
