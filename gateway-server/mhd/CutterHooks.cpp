#include "mhd/CutterHooks.h"

namespace gw::mhd {
namespace {

// What TrackConnection stored as the connection's socket context.
LateCutter::Tracked* TrackedOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<LateCutter::Tracked*>(info->socket_context) : nullptr;
}

}  // namespace

void TrackConnection(void* cutter, MHD_Connection* connection, void** context,
                     MHD_ConnectionNotificationCode code) {
  auto* late_cutter = static_cast<LateCutter*>(cutter);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    late_cutter->Untrack(static_cast<LateCutter::Tracked*>(*context));
    *context = nullptr;
    return;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  *context = info ? late_cutter->Track(info->connect_fd) : nullptr;
}

void Answering(LateCutter& cutter, MHD_Connection* connection) {
  cutter.Answering(TrackedOf(connection));
}

void RequestAnswered(void* cutter, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  static_cast<LateCutter*>(cutter)->Answered(TrackedOf(connection));
}

}  // namespace gw::mhd
