#include "relay/Relay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <sodium.h>
#include <vector>

#include "common/Clock.h"
#include "common/Log.h"
#include "relay/SmsText.h"
#include "store/StoreEngine.h"

namespace gw {
namespace {

// Messages marked sending (committed) beyond those in flight, as a multiple
// of the window: ready to go the moment a request ends, so the window stays
// full between store turns instead of emptying until the next turn's
// commit. At most this many stay marked but unsent when the gateway stops;
// they go at the next start.
constexpr int kClaimAheadWindows = 2;
constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutMs = 30000;  // then it counts as a temporary failure
constexpr int kIdlePollMs = 60000;         // Wake() ends the wait sooner
constexpr int kBusyPollMs = 1000;
constexpr auto kStoreRetryGap = std::chrono::seconds(1);  // after a store failure
// While the relay holds messages it turns at least every this share of the
// lease, which renews its claims on a store several gateways share.
constexpr int kRenewShare = 3;
constexpr std::size_t kMaxAnswerBytes = 4096;
// The overdue reports are counted this often (one index range, the messages
// awaiting a report) and told at most this often.
constexpr std::int64_t kOverdueCountMs = 10000;
constexpr std::int64_t kOverdueTellMs = 60000;

CURLM* Multi(void* m) { return static_cast<CURLM*>(m); }

}  // namespace

struct Relay::Job {
  std::int64_t reference = 0;
  int attempt = 0;
  std::string body;
  // What was sent: the request without its secrets is made of it only for
  // a refusal that is logged with it, not twice for every message.
  kannel::Sms sms;
};

namespace {

std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  std::size_t n = size * count;
  body->append(data, std::min(n, kMaxAnswerBytes - std::min(kMaxAnswerBytes, body->size())));
  return n;
}

}  // namespace

std::unique_ptr<Relay> Relay::Start(const RelaySettings& settings, const std::string& report_base,
                                    const StoreEngine& store, StoreWorker& writer,
                                    RelayStore& table, std::string& error) {
  auto relay_store = store.OpenRelay(error);
  if (!relay_store) return nullptr;
  relay_store->SetClaims(ThisGatewayId(), settings.lease_seconds * std::int64_t{1000});
  std::unique_ptr<Relay> relay(
      new Relay(settings, report_base, std::move(relay_store), writer, table));
  if (!relay->multi_) {
    error = "cannot start libcurl";
    return nullptr;
  }
  // libcurl keeps four idle connections per request in flight unless told
  // otherwise: when the window drains between two turns it closes most of
  // them, and refilling the window then opens hundreds at once. smsbox's
  // listen queue drops part of that burst, and each dropped connection waits
  // for the kernel's SYN retry, a second later. One kept connection per
  // request the window allows avoids the burst.
  curl_multi_setopt(Multi(relay->multi_), CURLMOPT_MAXCONNECTS, static_cast<long>(settings.window));
  relay->thread_ = std::thread([r = relay.get()] { r->Run(); });
  return relay;
}

Relay::Relay(const RelaySettings& settings, std::string report_base,
             std::unique_ptr<RelayStore> relay_store, StoreWorker& writer, RelayStore& table)
    : settings_(settings),
      report_base_(std::move(report_base)),
      relay_store_(std::move(relay_store)),
      writer_(writer),
      table_(table),
      multi_(curl_multi_init()) {}

Relay::~Relay() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  {
    // The writer still holds the last turn or figure: it must not come back
    // to nothing.
    std::unique_lock lock(ready_mutex_);
    turn_done_.wait(lock, [this] { return !turn_out_ && !overdue_out_; });
  }
  curl_multi_cleanup(Multi(multi_));
}

void Relay::Wake() { curl_multi_wakeup(Multi(multi_)); }

void Relay::SetPassword(std::shared_ptr<const kannel::Password> password) {
  {
    std::lock_guard lock(password_mutex_);
    settings_.kannel.password = std::move(password);
  }
  Wake();  // messages waiting for it go now
}

bool Relay::HasPassword() {
  std::lock_guard lock(password_mutex_);
  return settings_.kannel.password != nullptr;
}

namespace {

bool SamePassword(const kannel::Password& a, const kannel::Password& b) {
  return a.Encoded().size() == b.Encoded().size() &&
         sodium_memcmp(a.Encoded().data(), b.Encoded().data(), a.Encoded().size()) == 0;
}

}  // namespace

void Relay::LookForPassword(std::int64_t now_ms) {
  // Missing, or refused by Kannel: the administrator is likely to mend the
  // file next, and the messages waiting go once it is right.
  const bool missing = !HasPassword();
  if (!missing && trouble_.current() != Trouble::kLoginRefused) return;
  if (now_ms - password_tried_ms_ < kannel::kFirstRetryMs) return;
  password_tried_ms_ = now_ms;
  std::string error;
  auto password = ReadPasswordFile(settings_.password_file, error);
  if (!password) {
    if (missing) trouble_.Seen(Trouble::kNoPassword, error, now_ms);
    return;  // a password in force stays
  }
  bool changed = true;
  {
    std::lock_guard lock(password_mutex_);
    if (settings_.kannel.password) changed = !SamePassword(*settings_.kannel.password, *password);
    settings_.kannel.password = std::move(password);
  }
  if (changed) log::Info("Kannel password read from " + settings_.password_file.string());
  if (missing) trouble_.Seen(Trouble::kNone, "", now_ms);
}

namespace {

// What a failed attempt shows about the way to Kannel.
Trouble TroubleOf(CURLcode transport, long status, const std::string& body) {
  if (transport == CURLE_OPERATION_TIMEDOUT) return Trouble::kNoAnswer;
  if (transport != CURLE_OK) return Trouble::kUnreachable;
  if (kannel::IsLoginRefused(status, body)) return Trouble::kLoginRefused;
  return Trouble::kFailing;
}

}  // namespace

void Relay::Seen::Add(const Seen& later) {
  answered = answered || later.answered;
  if (later.trouble != Trouble::kNone) {
    trouble = later.trouble;
    detail = later.detail;
  }
}

void Relay::Observe(const Seen& seen, std::int64_t now_ms) {
  if (seen.answered) {
    trouble_.Seen(Trouble::kNone, "", now_ms);
  } else if (seen.trouble != Trouble::kNone) {
    trouble_.Seen(seen.trouble, seen.detail, now_ms);
  }
}

std::string Relay::TroubleText(const TroubleLog::Line& line) {
  const std::string waiting = std::to_string(relay_store_->Waiting().value_or(0)) +
                              " message(s) wait (傳送中)";
  const std::string& url = settings_.kannel.url;
  const std::string file = settings_.password_file.string();
  if (line.kind == TroubleLog::Line::Kind::kOver) {
    std::string what = line.trouble == Trouble::kNoPassword
                           ? "the Kannel password file " + file + " is read"
                           : "Kannel at " + url + " answers again";
    return "relay: " + what + " (trouble since " + ShownTime(line.since_ms) + "); " + waiting;
  }
  std::string what;
  switch (line.trouble) {
    case Trouble::kNoPassword:
      what = "Kannel is not set up: " + line.detail + "; messages go once the file can be read";
      break;
    case Trouble::kLoginRefused:
      what = "Kannel refuses the login of sendsms-user '" + settings_.kannel.user + "' (" +
             line.detail + "): the password in " + file + " is not the one Kannel has";
      break;
    case Trouble::kUnreachable:
      what = "nothing answers at " + url + " (" + line.detail +
             "): Kannel's smsbox is not running or cannot be reached";
      break;
    case Trouble::kNoAnswer:
      what = "Kannel at " + url + " does not answer in time (" + line.detail + ")";
      break;
    case Trouble::kFailing: what = "Kannel at " + url + " fails (" + line.detail + ")"; break;
    case Trouble::kNone: break;
  }
  const std::string still = line.kind == TroubleLog::Line::Kind::kStill
                                ? "still, since " + ShownTime(line.since_ms) + ": "
                                : "";
  return "relay: " + still + what + "; " + waiting;
}

std::int64_t Relay::WatchOverdue(std::int64_t now_ms) {
  if (overdue_counted_ms_ && now_ms - *overdue_counted_ms_ < kOverdueCountMs) {
    return *overdue_counted_ms_ + kOverdueCountMs - now_ms;
  }
  overdue_counted_ms_ = now_ms;
  {
    std::lock_guard lock(ready_mutex_);
    if (std::exchange(overdue_failed_, false)) overdue_shown_.reset();  // written again
  }
  const std::int64_t timeout_ms = ReportTimeoutMs(settings_);
  auto counted = relay_store_->Overdue(now_ms - timeout_ms);
  if (!counted) {
    log::Error("relay: message store: " + relay_store_->LastError());
    return kOverdueCountMs;
  }
  // Overdue since the oldest one's submit and the time-out.
  const Overdue overdue{counted->count,
                        counted->count > 0 ? counted->oldest_submitted_ms + timeout_ms : 0};
  // Written by the store's one writer; while the last figure is still with
  // it, this one waits for the next count.
  if (overdue != overdue_shown_ && !PostOverdue(overdue)) return kOverdueCountMs;
  if (overdue.count != overdue_told_ &&
      (!overdue_told_ms_ || now_ms - *overdue_told_ms_ >= kOverdueTellMs)) {
    overdue_told_ms_ = now_ms;
    TellOverdue(overdue, timeout_ms);
  }
  return kOverdueCountMs;
}

// The overdue figure as a job of the store's one writer, on its connection.
class Relay::OverdueJob : public WriteJob {
 public:
  OverdueJob(Relay& relay, std::int64_t count, std::int64_t since_ms)
      : relay_(relay), count_(count), since_ms_(since_ms) {}
  bool Write() override { return relay_.table_.ShowOverdue(count_, since_ms_); }
  void Done(bool stored) override { relay_.OverdueDone(stored); }

 private:
  Relay& relay_;
  const std::int64_t count_, since_ms_;
};

bool Relay::PostOverdue(const Overdue& overdue) {
  {
    std::lock_guard lock(ready_mutex_);
    if (overdue_out_) return false;
    overdue_out_ = true;
  }
  overdue_shown_ = overdue;  // taken back by OverdueDone when it fails
  writer_.PostWrite(std::make_unique<OverdueJob>(*this, overdue.count, overdue.since_ms));
  return true;
}

void Relay::OverdueDone(bool stored) {
  if (!stored) log::Error("relay: message store: " + table_.LastError());
  {
    std::lock_guard lock(ready_mutex_);
    overdue_failed_ = !stored;
    overdue_out_ = false;
  }
  turn_done_.notify_all();
}

void Relay::TellOverdue(const Overdue& overdue, std::int64_t timeout_ms) {
  constexpr std::int64_t kMinuteMs = 60000;
  if (overdue.count > 0) {
    log::Warning("relay: " + std::to_string(overdue.count) +
                 " message(s) accepted by Kannel have had no final delivery report within " +
                 std::to_string(timeout_ms / kMinuteMs) +
                 " minutes of their submit, overdue since " + ShownTime(overdue.since_ms) +
                 "; they show 傳送中. Does the SMS centre send reports? "
                 "sorvane-gateway list --overdue lists them");
  } else {
    log::Info("relay: no delivery report is overdue any more");
  }
  overdue_told_ = overdue.count;
}

std::optional<std::int64_t> Relay::TellTrouble(std::int64_t now_ms) {
  if (auto line = trouble_.Due(now_ms)) {
    // A summary with nothing waiting would only repeat itself.
    if (line->kind != TroubleLog::Line::Kind::kStill || relay_store_->Waiting().value_or(0) > 0) {
      log::Warning(TroubleText(*line));
    }
  }
  auto next = trouble_.NextDueMs();
  if (!next) return std::nullopt;
  return std::max<std::int64_t>(0, *next - now_ms);
}

bool Relay::Withdraw(std::int64_t reference) {
  std::lock_guard lock(ready_mutex_);
  auto it = std::find_if(ready_.begin(), ready_.end(),
                         [reference](const DueMessage& d) { return d.row.reference == reference; });
  if (it == ready_.end()) return false;
  withdrawn_.emplace(reference, std::move(*it));
  ready_.erase(it);
  return true;
}

void Relay::GiveBack(std::int64_t reference) {
  {
    std::lock_guard lock(ready_mutex_);
    auto it = withdrawn_.find(reference);
    if (it == withdrawn_.end()) return;
    ready_.push_back(std::move(it->second));
    withdrawn_.erase(it);
  }
  Wake();
}

int Relay::ReadyCount() {
  std::lock_guard lock(ready_mutex_);
  return static_cast<int>(ready_.size());
}

bool Relay::Holding() {
  std::lock_guard lock(ready_mutex_);
  return InFlight() > 0 || !ready_.empty() || !withdrawn_.empty();
}

void Relay::SendReady() {
  std::vector<DueMessage> batch;
  {
    // Taken out under the lock: from here on a withdrawal finds them gone.
    std::lock_guard lock(ready_mutex_);
    int room = std::min<int>(settings_.window - InFlight(), static_cast<int>(ready_.size()));
    if (room <= 0) return;
    batch.assign(std::make_move_iterator(ready_.begin()),
                 std::make_move_iterator(ready_.begin() + room));
    ready_.erase(ready_.begin(), ready_.begin() + room);
  }
  Send(batch);
}

void Relay::Send(std::vector<DueMessage>& due) {
  for (auto& d : due) {
    sms::Outgoing text = sms::ForSms(d.text);
    kannel::Sms s{d.row.reference,
                  d.number,
                  text.utf8,
                  text.coding,
                  d.row.token_hex,
                  kannel::RemainingValidityMinutes(d.submitted_ms,
                                                   settings_.kannel.validity_minutes, NowMs())};
    std::string url;
    {
      std::lock_guard lock(password_mutex_);
      url = kannel::SendsmsUrl(settings_.kannel, s, report_base_, true);
    }
    auto job = std::make_unique<Job>(Job{d.row.reference, d.row.attempts, {}, std::move(s)});
    CURL* e = curl_easy_init();
    if (!e) break;  // out of memory: the rest goes again at the next start
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // never through a proxy: the URL holds the password
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, KeepAnswer);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &job->body);
    sodium_memzero(url.data(), url.size());
    curl_multi_add_handle(Multi(multi_), e);
    jobs_.emplace(e, std::move(job));
  }
}

void Relay::Collect() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(Multi(multi_), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The message is libcurl's and lasts only until the handle is removed:
    // what is needed of it is copied first.
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    auto it = jobs_.find(easy);
    if (it == jobs_.end()) continue;
    Job* job = it->second.get();
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    bool transport_ok = result == CURLE_OK;
    AttemptResult r;
    r.reference = job->reference;
    r.verdict = kannel::Judge(transport_ok, status, job->body);
    r.answer = transport_ok ? std::to_string(status) + " " + kannel::OneLineAnswer(job->body)
                            : std::string(curl_easy_strerror(result));
    if (r.verdict == kannel::Verdict::kRetry) {
      r.next_ms = NowMs() + kannel::RetryDelayMs(job->attempt);
      // A failure tells of the way to Kannel, not of the message: the
      // journal hears of it as a trouble, not once per message.
      seen_.trouble = TroubleOf(result, status, job->body);
      seen_.detail = r.answer;
    } else {
      seen_.answered = true;
      const char* what = r.verdict == kannel::Verdict::kAccepted ? "accepted by Kannel"
                                                                 : "refused by Kannel";
      lines_.push_back("relay " + std::to_string(r.reference) + " " + what + " (attempt " +
                       std::to_string(job->attempt) + "): " + r.answer);
    }
    if (r.verdict == kannel::Verdict::kRefused) {
      // What was asked helps to find the fault in Kannel's configuration.
      // The request names the number and holds the text: not with
      // log-messages no.
      log::Error("Kannel refused message " + std::to_string(r.reference) + ": " + r.answer +
                 (log::MessagesShown()
                      ? "; the request was " +
                            kannel::SendsmsUrl(settings_.kannel, job->sms, report_base_, false)
                      : std::string()));
    }
    results_.push_back(std::move(r));
    curl_multi_remove_handle(Multi(multi_), easy);
    curl_easy_cleanup(easy);
    jobs_.erase(it);
  }
}

int Relay::MarksWanted() {
  return settings_.window * (1 + kClaimAheadWindows) - InFlight() - ReadyCount();
}

// One turn of the relay with the writer: the results so far, the expiries
// and new marks, written in the writer's transaction before any of the
// marked messages is sent.
class Relay::TurnJob : public WriteJob {
 public:
  TurnJob(Relay& relay, int limit) : relay_(relay), limit_(limit), now_ms_(NowMs()) {}
  bool Write() override { return relay_.table_.Turn(results, now_ms_, limit_, claimed, &expired); }
  void Done(bool stored) override { relay_.TurnDone(*this, stored); }

  std::vector<AttemptResult> results;
  std::vector<std::string> lines;
  std::vector<DueMessage> claimed;
  std::vector<std::int64_t> expired;
  Seen seen;  // what the results showed about the way to Kannel

 private:
  Relay& relay_;
  const int limit_;
  const std::int64_t now_ms_;
};

void Relay::PostTurn(bool marking) {
  auto turn = std::make_unique<TurnJob>(*this, marking ? MarksWanted() : 0);
  turn->results.swap(results_);
  turn->lines.swap(lines_);
  turn->seen = std::exchange(seen_, Seen{});
  last_turn_ = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(ready_mutex_);
    turn_out_ = true;
  }
  writer_.PostWrite(std::move(turn));
}

void Relay::TurnDone(TurnJob& turn, bool stored) {
  if (stored) {
    // Printed once stored: a line seen means the outcome survives a crash.
    for (const auto& line : turn.lines) log::Output(line);
    for (std::int64_t reference : turn.expired) {
      log::Output("relay " + std::to_string(reference) +
                  " given up: not accepted by Kannel within " +
                  std::to_string(settings_.kannel.validity_minutes) + " minutes");
    }
  } else {
    log::Error("relay: message store: " + table_.LastError());
  }
  {
    std::lock_guard lock(ready_mutex_);
    if (stored) {
      ready_.insert(ready_.end(), std::make_move_iterator(turn.claimed.begin()),
                    std::make_move_iterator(turn.claimed.end()));
      if (!stored_seen_) stored_seen_ = Seen{};
      stored_seen_->Add(turn.seen);
    } else {
      returned_seen_.Add(turn.seen);
      // Kept and handed over with the next turn.
      returned_.insert(returned_.end(), std::make_move_iterator(turn.results.begin()),
                       std::make_move_iterator(turn.results.end()));
      returned_lines_.insert(returned_lines_.end(), std::make_move_iterator(turn.lines.begin()),
                             std::make_move_iterator(turn.lines.end()));
      turn_failed_ = true;
    }
    turn_out_ = false;
  }
  turn_done_.notify_all();
  Wake();
}

// Milliseconds until the next queued message is due (0: now), or nothing.
std::optional<std::int64_t> Relay::DueInMs() {
  auto next = relay_store_->NextDueMs();
  if (!next) return std::nullopt;
  return std::max<std::int64_t>(0, *next - NowMs());
}

bool Relay::TurnOut() {
  std::optional<Seen> stored;
  bool out = false;
  {
    std::lock_guard lock(ready_mutex_);
    stored = std::exchange(stored_seen_, std::nullopt);
    out = TakeBackLocked();
  }
  // Told on the relay's thread, the trouble log's only one.
  if (stored) Observe(*stored, NowMs());
  return out;
}

bool Relay::TakeBackLocked() {
  // Before what came since: the failed turn's attempts were earlier.
  Seen earlier = std::exchange(returned_seen_, Seen{});
  earlier.Add(seen_);
  seen_ = std::move(earlier);
  if (!returned_.empty()) {
    results_.insert(results_.begin(), std::make_move_iterator(returned_.begin()),
                    std::make_move_iterator(returned_.end()));
    lines_.insert(lines_.begin(), std::make_move_iterator(returned_lines_.begin()),
                  std::make_move_iterator(returned_lines_.end()));
    returned_.clear();
    returned_lines_.clear();
  }
  return turn_out_;
}

bool Relay::TurnFailed() {
  std::lock_guard lock(ready_mutex_);
  return std::exchange(turn_failed_, false);
}

void Relay::Run() {
  using Clock = std::chrono::steady_clock;
  auto next_turn = Clock::now();  // later after a failed turn: a failing store is not hammered
  while (!stop_) {
    int running = 0;
    curl_multi_perform(Multi(multi_), &running);
    Collect();
    SendReady();
    LookForPassword(NowMs());
    // Without a password nothing is marked: the messages wait, due.
    const bool sending = HasPassword();
    // One turn at a time is with the writer; meanwhile results gather for
    // the next, and the window is fed from what was claimed before.
    int timeout = InFlight() > 0 ? kBusyPollMs : kIdlePollMs;
    // A store other gateways share: the work they leave wakes nothing here.
    if (auto again = relay_store_->LookAgainMs()) {
      timeout = static_cast<int>(std::min<std::int64_t>(timeout, *again));
    }
    if (!sending) {
      // Looks for the password file again.
      timeout = static_cast<int>(std::min<std::int64_t>(timeout, kannel::kFirstRetryMs));
    }
    if (!TurnOut()) {
      if (TurnFailed()) next_turn = Clock::now() + kStoreRetryGap;
      // New marks are asked for once half the ready ones are gone.
      bool room = sending && MarksWanted() >= settings_.window * kClaimAheadWindows / 2;
      const std::int64_t due_in = room ? DueInMs().value_or(kIdlePollMs) : kIdlePollMs;
      // The messages held keep their claims: a turn renews them.
      const auto renew_at =
          last_turn_ + std::chrono::seconds(settings_.lease_seconds) / kRenewShare;
      const bool holding = Holding();
      bool work = !results_.empty() || due_in == 0 || (holding && Clock::now() >= renew_at);
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_turn - Clock::now()).count();
      if (work && wait <= 0) {
        PostTurn(sending);
        continue;
      }
      timeout = static_cast<int>(std::min<std::int64_t>(work ? wait : due_in, timeout));
      if (holding && !work) {
        const auto renew_in = std::chrono::ceil<std::chrono::milliseconds>(renew_at - Clock::now());
        timeout = static_cast<int>(std::min<std::int64_t>(timeout, std::max<std::int64_t>(
                                                                       renew_in.count(), 1)));
      }
    }
    // The trouble's next line and the next count of overdue reports.
    if (auto tell_in = TellTrouble(NowMs())) {
      timeout =
          static_cast<int>(std::min<std::int64_t>(timeout, std::max<std::int64_t>(*tell_in, 1)));
    }
    timeout = static_cast<int>(std::min<std::int64_t>(timeout, WatchOverdue(NowMs())));
    curl_multi_poll(Multi(multi_), nullptr, 0, timeout, nullptr);
  }
  // Attempts still open, and those marked but not sent yet, stay marked as
  // sending and go again at the next start.
  for (auto& [easy, job] : jobs_) {
    curl_multi_remove_handle(Multi(multi_), easy);
    curl_easy_cleanup(easy);
  }
  jobs_.clear();
}

}  // namespace gw
