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

#include "common/Log.h"
#include "mhd/CutterHooks.h"
#include "relay/Kannel.h"
#include "store/Messages.h"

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
constexpr auto kRefusalLogGap = std::chrono::minutes(1);

constexpr unsigned kOk = 200;
constexpr unsigned kBadRequest = 400;
constexpr unsigned kForbidden = 403;
constexpr unsigned kNotFound = 404;
constexpr unsigned kBadMethod = 405;
constexpr unsigned kTooLarge = 413;
constexpr unsigned kServerError = 500;
constexpr unsigned kUnavailable = 503;

const char* Body(unsigned status) {
  switch (status) {
    case kOk: return "ok\n";
    case kBadRequest: return "bad request\n";
    case kTooLarge: return "too large\n";
    case kForbidden: return "forbidden\n";
    case kNotFound: return "not found\n";
    case kBadMethod: return "method not allowed\n";
    default: return "error\n";
  }
}

// `last`: the connection's life is over, its answer closes it.
MHD_Result Respond(MHD_Connection* connection, unsigned status, bool last) {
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

// A report handed to the writer; its connection is suspended meanwhile (the
// polling thread goes on with the others) and resumed once it is stored.
struct ReportListener::Pending {
  kannel::Report report;
  std::optional<Reply> reply;  // a reply instead of a report
  MHD_Connection* connection = nullptr;
  std::chrono::steady_clock::time_point queued;
  unsigned status = kServerError;
};

MHD_Result ReportListener::Answer(void* self, MHD_Connection* connection, const char* url,
                                  const char* method, const char*, const char*,
                                  std::size_t* upload_size, void** state) {
  auto* listener = static_cast<ReportListener*>(self);
  const bool last = mhd::Answering(listener->cutter(), connection);
  if (auto* pending = static_cast<Pending*>(*state)) {
    return Respond(connection, pending->status, last);
  }
  // Kannel calls report URLs with GET; a body is not taken.
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) return Respond(connection, kBadMethod, last);
  auto arg = [connection](const char* name) {
    return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  };
  unsigned status = kOk;
  if (url == kannel::kReplyPath) {
    if (!listener->RepliesAllowedFrom(connection)) return Respond(connection, kForbidden, last);
    auto reply = listener->CheckReply(connection, status);
    if (!reply) return Respond(connection, status, last);
    return listener->Suspend(
        connection, state,
        new Pending{{}, std::move(*reply), connection, std::chrono::steady_clock::now()});
  }
  auto report = listener->Check(url, arg("ref"), arg("token"), arg("type"), arg("time"), status);
  if (!report) return Respond(connection, status, last);
  return listener->Suspend(
      connection, state,
      new Pending{std::move(*report), std::nullopt, connection, std::chrono::steady_clock::now()});
}

MHD_Result ReportListener::Suspend(MHD_Connection* connection, void** state, Pending* pending) {
  *state = pending;
  MHD_suspend_connection(connection);
  if (!Queue(pending)) {
    pending->status = kUnavailable;  // the gateway stops: Kannel tries again later
    MHD_resume_connection(connection);
  }
  return MHD_YES;
}

namespace {

// The peer's address as text, for the log.
std::string PeerText(const sockaddr* peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer && peer->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text, sizeof text);
  } else if (peer && peer->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

bool ReportListener::RepliesAllowedFrom(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const sockaddr* peer = info ? info->client_addr : nullptr;
  auto allowed = replies_from_.load();
  if (allowed && allowed->Contains(peer)) return true;
  const auto now = std::chrono::steady_clock::now();
  if (refusal_logged_ && now - *refusal_logged_ < kRefusalLogGap) {
    ++refusals_unlogged_;
    return false;
  }
  std::string line = "replies: refused a reply from " + PeerText(peer) +
                     ", not an address Kannel's smsbox calls from (replies-from: " +
                     (allowed ? allowed->Text() : std::string("none yet")) + ")";
  if (refusals_unlogged_ > 0) {
    line += "; " + std::to_string(refusals_unlogged_) + " more refused since the last such line";
  }
  log::Warning(line);
  refusal_logged_ = now;
  refusals_unlogged_ = 0;
  return false;
}

std::optional<Reply> ReportListener::CheckReply(MHD_Connection* connection,
                                                unsigned& status) const {
  auto arg = [connection](const char* name) {
    return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  };
  const char* secret = arg("secret");
  if (!replies_.secret || !secret || !kannel::SameSecret(*replies_.secret, secret)) {
    status = kForbidden;
    return std::nullopt;
  }
  kannel::ReplyFields f{arg("from"), arg("to"), arg("time"), arg("coding"), arg("charset"), {}};
  // The text's bytes with their length: UCS-2 and GSM's '@' hold NULs.
  const char* text = nullptr;
  std::size_t size = 0;
  if (MHD_lookup_connection_value_n(connection, MHD_GET_ARGUMENT_KIND, "text", 4, &text, &size) ==
      MHD_YES) {
    f.text = std::string_view(text ? text : "", text ? size : 0);
  }
  kannel::ReplyProblem problem = kannel::ReplyProblem::kNone;
  auto reply = kannel::ParseReply(f, NowMs(), problem);
  if (!reply) status = problem == kannel::ReplyProblem::kTooLarge ? kTooLarge : kBadRequest;
  return reply;
}

void ReportListener::Completed(void* self, MHD_Connection* connection, void** state,
                               MHD_RequestTerminationCode code) {
  auto* listener = static_cast<ReportListener*>(self);
  mhd::RequestAnswered(listener->cutter_.get(), connection, state, code);
  delete static_cast<Pending*>(*state);
  *state = nullptr;
}

std::unique_ptr<ReportListener> ReportListener::Start(const std::string& address,
                                                      std::uint16_t port, StoreWorker& writer,
                                                      RelayStore& table, ReplyIntake replies,
                                                      std::string& error) {
  std::unique_ptr<ReportListener> listener(new ReportListener(writer, table, std::move(replies)));
  listener->cutter_ = std::make_unique<LateCutter>(
      LateCutter::Limits{kHeadLimit, kNextHeadLimit, kConnectionLife, kConnectionLimit,
                         kPerAddressLimit, kPerBlockLimit});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  // One polling thread (epoll) for every connection: a report waits for the
  // store on its suspended connection, not on a thread of its own.
  listener->daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, port,
      &mhd::AdmitPeer, listener->cutter_.get(), &ReportListener::Answer, listener.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_TIMEOUT,
      kConnectionTimeoutS, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit + kSpareConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddressLimit, MHD_OPTION_NOTIFY_CONNECTION,
      &mhd::TrackConnection, listener->cutter_.get(), MHD_OPTION_NOTIFY_COMPLETED,
      &ReportListener::Completed, listener.get(), MHD_OPTION_END);
  if (!listener->daemon_) {
    error = "cannot take delivery reports on " + address + ":" + std::to_string(port) +
            " (address in use?)";
    return nullptr;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(listener->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  listener->port_ = info ? info->port : port;
  return listener;
}

ReportListener::~ReportListener() {
  // Every report with the writer comes back first (a suspended connection
  // must be resumed before the daemon stops), then the daemon closes all.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_ = true;
    back_.wait(lock, [this] { return outstanding_ == 0; });
  }
  if (daemon_) MHD_stop_daemon(daemon_);
}

unsigned ReportListener::StatusOf(ReportOutcome outcome) {
  switch (outcome) {
    case ReportOutcome::kStored:
    case ReportOutcome::kUnchanged: return kOk;
    case ReportOutcome::kUnknown: return kNotFound;
    case ReportOutcome::kForbidden: return kForbidden;
    case ReportOutcome::kError: break;
  }
  return kServerError;
}

// A request's work for the writer, grouped with whatever else waits for it;
// its connection is answered on the polling thread once it comes back.
class ReportListener::PendingJob : public WriteJob {
 public:
  PendingJob(ReportListener& listener, Pending* pending) : listener_(listener), pending_(pending) {}
  bool Write() override {
    // Waited too long (the store was held by another process): Kannel
    // may try again later.
    late_ = std::chrono::steady_clock::now() - pending_->queued > kStoreWait;
    return late_ || Apply();
  }
  void Done(bool stored) override {
    pending_->status = late_ ? kUnavailable : Status(stored);
    // Answered on the polling thread, which frees it once its answer is done.
    MHD_resume_connection(pending_->connection);
    listener_.Back();
  }

 protected:
  virtual bool Apply() = 0;                  // in the writer's transaction
  virtual unsigned Status(bool stored) = 0;  // once back, unless late
  ReportListener& listener_;
  Pending* pending_;

 private:
  bool late_ = false;
};

// A delivery report.
class ReportListener::ReportJob : public PendingJob {
 public:
  using PendingJob::PendingJob;

 private:
  bool Apply() override {
    outcome_ = listener_.table_.ApplyReport(pending_->report, NowMs());
    return outcome_ != ReportOutcome::kError;
  }
  unsigned Status(bool stored) override {
    if (!stored) log::Error("reports: message store: " + listener_.table_.LastError());
    return stored ? StatusOf(outcome_) : kServerError;
  }
  ReportOutcome outcome_ = ReportOutcome::kError;
};

// A reply, stored with its link to the message it answers.
class ReportListener::ReplyJob : public PendingJob {
 public:
  using PendingJob::PendingJob;

 private:
  bool Apply() override {
    ReplyStore* table = listener_.replies_.table;
    if (!table) return true;  // answered 503: the replies table could not be opened
    Reply& r = *pending_->reply;
    return table->Add(r, ReplyNumbers(r.sender, listener_.replies_.country_code),
                      r.received_ms - kReplyLinkWindowMs);
  }
  unsigned Status(bool stored) override {
    ReplyStore* table = listener_.replies_.table;
    if (!table) return kUnavailable;
    if (!stored) log::Error("replies: message store: " + table->LastError());
    return stored ? kOk : kServerError;
  }
};

bool ReportListener::Queue(Pending* pending) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return false;
    ++outstanding_;
  }
  if (pending->reply) {
    writer_.PostWrite(std::make_unique<ReplyJob>(*this, pending));
  } else {
    writer_.PostWrite(std::make_unique<ReportJob>(*this, pending));
  }
  return true;
}

void ReportListener::Back() {
  std::lock_guard<std::mutex> lock(mutex_);
  --outstanding_;
  back_.notify_all();
}

std::optional<kannel::Report> ReportListener::Check(const std::string& path, const char* ref,
                                                    const char* token, const char* type,
                                                    const char* time, unsigned& status) {
  status = kNotFound;
  if (path != kannel::kReportPath) return std::nullopt;
  auto report = kannel::ParseReport(ref, token, type, time);
  if (!report) {
    bool token_shaped = token && std::strlen(token) == 2 * kannel::kTokenBytes;
    status = token_shaped ? kNotFound : kForbidden;
  }
  return report;
}

}  // namespace gw
