/*
 * Passes libmicrohttpd's connection events on to the LateCutter given as closure. TrackConnection
 * puts the pointer from Track into the connection's socket context at the start; Answering and
 * RequestAnswered fetch it again through TrackedOf, and the closing event hands it to Untrack.
 */
#include "mhd/CutterHooks.h"

namespace gw::mhd {
namespace {

// What TrackConnection stored as the connection's socket context.
LateCutter::Tracked* TrackedOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  // Null when libmicrohttpd gives no info or the context holds nothing; the callers pass it on as
  // it is.
  return info ? static_cast<LateCutter::Tracked*>(info->socket_context) : nullptr;
}

}  // namespace

MHD_Result AdmitPeer(void* cutter, const sockaddr* peer, socklen_t) {
  return static_cast<LateCutter*>(cutter)->Admit(peer) ? MHD_YES : MHD_NO;
}

void TrackConnection(void* cutter, MHD_Connection* connection, void** context,
                     MHD_ConnectionNotificationCode code) {
  auto* late_cutter = static_cast<LateCutter*>(cutter);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    // The entry is given back before the context is cleared, since the context is where this
    // callback finds it.
    late_cutter->Untrack(static_cast<LateCutter::Tracked*>(*context));
    *context = nullptr;
    return;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const MHD_ConnectionInfo* peer =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  *context = info ? late_cutter->Track(info->connect_fd, peer ? peer->client_addr : nullptr)
                  : nullptr;
}

bool Answering(LateCutter& cutter, MHD_Connection* connection) {
  return cutter.Answering(TrackedOf(connection));
}

void RequestAnswered(void* cutter, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  static_cast<LateCutter*>(cutter)->Answered(TrackedOf(connection));
}

}  // namespace gw::mhd
