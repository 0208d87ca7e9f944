// Takes Kannel's delivery reports: an HTTP listener (libmicrohttpd, one
// polling thread over epoll for every connection) for the report URLs the
// relay hands to Kannel. One client address holds at most a quarter of the
// connections and one address block half, a newcomer finding no room takes
// it from the biggest holder (common/LateCutter.h), and a request's head
// must be complete within a few seconds of its start, however slowly its
// bytes trickle in: slow clients, from a few addresses or one, cannot keep
// the reports out. A report
// counts only when its reference and token match a stored message: 404 for
// an unknown message or a malformed report, 403 for a missing or wrong
// token, 200 otherwise (also when it changes nothing). Reports are stored by
// the store's one writer (StoreWorker.h), all waiting at that moment in its
// one commit, and answered once stored; meanwhile the report's connection is
// suspended, so no thread waits for the store. A report the writer comes to
// kStoreWait after it came is answered 503 unstored.
//
// The same port takes what phones send to the office's number, from
// Kannel's sms-service at kannel::kReplyPath (setup-kannel writes it): 403
// from a peer outside the addresses Kannel's smsbox may call from
// (SetRepliesFrom; the refusal logged at most once a minute), without the
// replies secret or with another, 400 for a malformed request,
// 413 for a text above kannel::kMaxReplyBytes (libmicrohttpd itself answers
// 414 for a request too large for its buffer), each storing nothing; 200
// once stored through the same writer, linked to the message it answers.
// Kannel tries a request answered otherwise again, as its http-request-retry
// says, and then drops it: no answer makes it retry for ever, and none
// sends anything back to the phone (the sms-service's max-messages = 0).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/AddressSet.h"
#include "common/LateCutter.h"
#include "relay/Kannel.h"
#include "store/RelayStore.h"
#include "store/StoreWorker.h"

#include <microhttpd.h>

namespace gw {

// Connections the report port holds at most (each a descriptor).
constexpr unsigned kReportConnections = 256;

// What the report port needs to take replies.
struct ReplyIntake {
  std::shared_ptr<const kannel::Password> secret;  // none: every reply refused (403)
  std::string country_code;                        // the relay's, for the senders' forms
  ReplyStore* table = nullptr;  // on the writer's connection; none: 503 (not kept)
};

class ReportListener {
 public:
  // Reports are written through `writer` on `table`, the relay table on
  // the writer's connection; both must outlive the listener.
  static std::unique_ptr<ReportListener> Start(const std::string& address, std::uint16_t port,
                                               StoreWorker& writer, RelayStore& table,
                                               ReplyIntake replies, std::string& error);
  ~ReportListener();  // once every report with the writer came back
  ReportListener(const ReportListener&) = delete;
  ReportListener& operator=(const ReportListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The peers whose requests to kannel::kReplyPath are taken from now on
  // (none until set: every reply refused). Safe from any thread.
  void SetRepliesFrom(AddressSet peers) {
    replies_from_.store(std::make_shared<const AddressSet>(std::move(peers)));
  }

  // Each connection's bound on its request's head (libmicrohttpd's
  // callbacks tell it of the connection's steps).
  LateCutter& cutter() { return *cutter_; }

 private:
  struct Pending;
  class PendingJob;
  class ReportJob;
  class ReplyJob;
  ReportListener(StoreWorker& writer, RelayStore& table, ReplyIntake replies)
      : writer_(writer), table_(table), replies_(std::move(replies)) {}
  // libmicrohttpd's access handler and request-completed callback.
  static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* upload,
                           std::size_t* upload_size, void** state);
  static void Completed(void* self, MHD_Connection* connection, void** state,
                        MHD_RequestTerminationCode code);
  // The report a request carries, or nothing with the HTTP status to answer.
  static std::optional<kannel::Report> Check(const std::string& path, const char* ref,
                                             const char* token, const char* type, const char* time,
                                             unsigned& status);
  static unsigned StatusOf(ReportOutcome outcome);
  // The reply a request to kannel::kReplyPath carries, or nothing with the
  // HTTP status to answer.
  std::optional<Reply> CheckReply(MHD_Connection* connection, unsigned& status) const;
  // Whether the connection's peer may hand over replies; a refusal is
  // logged (at most once a minute, with how many were not).
  bool RepliesAllowedFrom(MHD_Connection* connection);
  // Suspends `connection` until `pending` is stored.
  MHD_Result Suspend(MHD_Connection* connection, void** state, struct Pending* pending);
  // Hands a report to the writer; false once the listener stops.
  bool Queue(Pending* pending);
  void Back();  // a report came back from the writer

  StoreWorker& writer_;
  RelayStore& table_;  // on the writer's connection: its thread's only
  const ReplyIntake replies_;
  std::atomic<std::shared_ptr<const AddressSet>> replies_from_;
  // The polling thread's only: when a refused peer was last logged, and
  // the refusals since that went unlogged.
  std::optional<std::chrono::steady_clock::time_point> refusal_logged_;
  int refusals_unlogged_ = 0;
  std::mutex mutex_;
  std::condition_variable back_;
  int outstanding_ = 0;  // reports with the writer
  bool stop_ = false;
  std::unique_ptr<LateCutter> cutter_;  // closes connections whose head came too late
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace gw
