#include "relay/ReportListener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "relay/Kannel.h"
#include "store/Messages.h"
#include "store/StoreEngine.h"
#include "common/Log.h"
#include "mhd/CutterHooks.h"

namespace gw {
namespace {

constexpr unsigned kConnectionTimeoutS = 10;  // between two bytes
constexpr unsigned kConnectionLimit = kReportConnections;
// One address gets a quarter: Kannel fetches reports on several
// connections at once, and three more addresses still find room.
constexpr unsigned kPerAddressLimit = kConnectionLimit / 4;
constexpr unsigned kPerBlockLimit = kConnectionLimit / 2;
// Above the listener's own share, while connections cut to make room close.
constexpr unsigned kSpareConnections = kConnectionLimit / 8;
constexpr auto kConnectionLife = std::chrono::seconds(60);
// A request's head (request line and headers) must be in this soon after
// the connection opened; Kannel sends it in one piece. After an answer the
// next request on the connection may first idle as long as libmicrohttpd
// allows.
constexpr auto kHeadLimit = std::chrono::seconds(5);
constexpr auto kNextHeadLimit = std::chrono::seconds(kConnectionTimeoutS) + kHeadLimit;
constexpr auto kStoreWait = std::chrono::seconds(10);  // then 503: Kannel may try again

constexpr unsigned kOk = 200;
constexpr unsigned kForbidden = 403;
constexpr unsigned kNotFound = 404;
constexpr unsigned kBadMethod = 405;
constexpr unsigned kServerError = 500;
constexpr unsigned kUnavailable = 503;

const char* Body(unsigned status) {
  switch (status) {
    case kOk: return "ok\n";
    case kForbidden: return "forbidden\n";
    case kNotFound: return "not found\n";
    case kBadMethod: return "method not allowed\n";
    default: return "error\n";
  }
}

MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, std::size_t* upload_size, void** state) {
  const bool last = mhd::Answering(static_cast<ReportListener*>(self)->cutter(), connection);
  // Kannel calls report URLs with GET; a body is not taken.
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  (void)state;
  unsigned status = kBadMethod;
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) == 0) {
    auto arg = [connection](const char* name) {
      return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    };
    status = static_cast<ReportListener*>(self)->Handle(url, arg("ref"), arg("token"), arg("type"),
                                                        arg("time"));
  }
  const char* body = Body(status);
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(body), const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  if (last) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result rc = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return rc;
}

}  // namespace

std::unique_ptr<ReportListener> ReportListener::Start(const std::string& address,
                                                      std::uint16_t port,
                                                      const StoreEngine& store,
                                                      std::string& error) {
  auto relay_store = store.OpenRelay(error);
  if (!relay_store) return nullptr;
  std::unique_ptr<ReportListener> listener(new ReportListener(std::move(relay_store)));
  listener->writer_ = std::thread([l = listener.get()] { l->WriteReports(); });
  listener->cutter_ = std::make_unique<LateCutter>(
      LateCutter::Limits{kHeadLimit, kNextHeadLimit, kConnectionLife, kConnectionLimit,
                         kPerAddressLimit, kPerBlockLimit});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  listener->daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, port, &mhd::AdmitPeer,
      listener->cutter_.get(), &Answer, listener.get(), MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutS,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit + kSpareConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddressLimit,
      MHD_OPTION_NOTIFY_CONNECTION, &mhd::TrackConnection, listener->cutter_.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &mhd::RequestAnswered, listener->cutter_.get(), MHD_OPTION_END);
  if (!listener->daemon_) {
    error = "cannot take delivery reports on " + address + ":" + std::to_string(port) +
            " (address in use?)";
    return nullptr;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(listener->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  listener->port_ = info ? info->port : port;
  return listener;
}

struct ReportListener::Pending {
  kannel::Report report;
  ReportOutcome outcome = ReportOutcome::kError;
  bool done = false;
};

ReportListener::~ReportListener() {
  if (daemon_) MHD_stop_daemon(daemon_);  // no handler runs after this
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void ReportListener::WriteReports() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::deque<Pending*> batch;
    batch.swap(queue_);
    lock.unlock();
    std::vector<kannel::Report> reports;
    for (Pending* p : batch) reports.push_back(p->report);
    auto outcomes = relay_store_->ApplyReports(reports, NowMs());
    if (outcomes.empty() || outcomes[0] == ReportOutcome::kError) {
      log::Error("reports: message store: " + relay_store_->LastError());
    }
    lock.lock();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i]->outcome = outcomes[i];
      batch[i]->done = true;
    }
    wake_.notify_all();
  }
}

unsigned ReportListener::Handle(const std::string& path, const char* ref, const char* token,
                                const char* type, const char* time) {
  if (path != kannel::kReportPath) return kNotFound;
  auto report = kannel::ParseReport(ref, token, type, time);
  if (!report) {
    bool token_shaped = token && std::strlen(token) == 2 * kannel::kTokenBytes;
    return token_shaped ? kNotFound : kForbidden;
  }
  Pending pending{*report};
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&pending);
  wake_.notify_all();
  if (!wake_.wait_for(lock, kStoreWait, [&] { return pending.done; })) {
    // Still queued or being written: take it out, or wait for the write.
    auto it = std::find(queue_.begin(), queue_.end(), &pending);
    if (it != queue_.end()) {
      queue_.erase(it);
      return kUnavailable;
    }
    wake_.wait(lock, [&] { return pending.done; });
  }
  switch (pending.outcome) {
    case ReportOutcome::kStored:
    case ReportOutcome::kUnchanged: return kOk;
    case ReportOutcome::kUnknown: return kNotFound;
    case ReportOutcome::kForbidden: return kForbidden;
    case ReportOutcome::kError: break;
  }
  return kServerError;
}

}  // namespace gw
