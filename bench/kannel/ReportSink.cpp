/*
 * Runs a libmicrohttpd daemon whose connection threads all add to one atomic counter, which can be
 * read while reports still arrive. Start has to succeed before Base gives a usable URL, since the
 * port is known only once the daemon is bound.
 */
#include "ReportSink.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>

namespace {

// The gateway's report listener's limits, so that Kannel's report traffic
// (and its retries of refused connections) weighs the same on both sides.
constexpr unsigned kConnectionLimit = 256;
// 256 / 4 = 64, the cap that senders sharing one loopback address meet first.
constexpr unsigned kPerAddressLimit = kConnectionLimit / 4;
constexpr unsigned kConnectionTimeoutS = 10;

MHD_Result Answer(void* self, MHD_Connection* connection, const char*, const char*, const char*,
                  const char*, std::size_t* upload_size, void**) {
  // Zeroing the size tells libmicrohttpd the chunk was consumed; such a call neither counts nor
  // replies.
  if (*upload_size != 0) {  // a body is not taken
    *upload_size = 0;
    return MHD_YES;
  }
  static_cast<ReportSink*>(self)->CountReport(
      MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "type"));
  // Static because MHD_RESPMEM_PERSISTENT keeps the pointer instead of copying the bytes.
  static const char kBody[] = "ok\n";
  MHD_Response* response = MHD_create_response_from_buffer(
      sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_Result rc = MHD_queue_response(connection, MHD_HTTP_OK, response);
  // Drops only this function's reference; a queued response keeps its own until sent.
  MHD_destroy_response(response);
  return rc;
}

bool IsFinal(int kind) { return kind == 1 || kind == 2 || kind == 16; }

}  // namespace

ReportSink::~ReportSink() {
  // Stopping waits for the daemon's threads, so no handler reaches the counter after it is
  // destroyed.
  if (daemon_) MHD_stop_daemon(daemon_);
}

bool ReportSink::Start() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0,
                             nullptr, nullptr, &Answer, this, MHD_OPTION_SOCK_ADDR,
                             reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_LIMIT,
                             kConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddressLimit,
                             MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutS,
                             MHD_OPTION_END);
  if (!daemon_) return false;
  // Port 0 let the system choose, so the real one is read back here.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : 0;
  return port_ != 0;
}

std::string ReportSink::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReportSink::CountReport(const char* type) {
  // A missing type is skipped, and text that is no number becomes 0, which is not final.
  if (type && IsFinal(std::atoi(type))) ++final_reports_;
}
