#include "relay/Relay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <sodium.h>
#include <vector>

#include "relay/SmsText.h"
#include "store/StoreEngine.h"
#include "common/Log.h"

namespace gw {
namespace {

// Messages marked sending (committed) beyond those in flight, as a multiple
// of the window: ready to go the moment a request ends, so the window stays
// full between store turns instead of emptying until the next turn's
// commit. At most this many stay marked but unsent when the gateway stops;
// they go at the next start.
constexpr int kClaimAheadWindows = 2;
constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutMs = 30000;   // then it counts as a temporary failure
constexpr int kIdlePollMs = 60000;          // Wake() ends the wait sooner
constexpr int kBusyPollMs = 1000;
constexpr auto kStoreRetryGap = std::chrono::seconds(1);  // after a store failure
constexpr std::size_t kMaxAnswerBytes = 4096;

CURLM* Multi(void* m) { return static_cast<CURLM*>(m); }

}  // namespace

struct Relay::Job {
  std::int64_t reference = 0;
  int attempt = 0;
  std::string body;
  std::string shown_url;  // the request without its secrets, for the log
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
  std::unique_ptr<Relay> relay(
      new Relay(settings, report_base, std::move(relay_store), writer, table));
  if (!relay->multi_) {
    error = "cannot start libcurl";
    return nullptr;
  }
  relay->thread_ = std::thread([r = relay.get()] { r->Run(); });
  return relay;
}

Relay::Relay(const RelaySettings& settings, std::string report_base,
             std::unique_ptr<RelayStore> relay_store, StoreWorker& writer, RelayStore& table)
    : settings_(settings), report_base_(std::move(report_base)), relay_store_(std::move(relay_store)),
      writer_(writer), table_(table), multi_(curl_multi_init()) {}

Relay::~Relay() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  {
    // The writer still holds the last turn: it must not come back to nothing.
    std::unique_lock lock(ready_mutex_);
    turn_done_.wait(lock, [this] { return !turn_out_; });
  }
  curl_multi_cleanup(Multi(multi_));
}

void Relay::Wake() { curl_multi_wakeup(Multi(multi_)); }

void Relay::SetPassword(std::shared_ptr<const kannel::Password> password) {
  std::lock_guard lock(password_mutex_);
  settings_.kannel.password = std::move(password);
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
    kannel::Sms s{d.row.reference, d.number, text.utf8, text.coding, d.row.token_hex,
                  kannel::RemainingValidityMinutes(d.submitted_ms, settings_.kannel.validity_minutes,
                                                   NowMs())};
    std::string url;
    {
      std::lock_guard lock(password_mutex_);
      url = kannel::SendsmsUrl(settings_.kannel, s, report_base_, true);
    }
    auto job = std::make_unique<Job>(Job{d.row.reference, d.row.attempts, {},
                                         kannel::SendsmsUrl(settings_.kannel, s, report_base_, false)});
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
    }
    const char* what = r.verdict == kannel::Verdict::kAccepted  ? "accepted by Kannel"
                       : r.verdict == kannel::Verdict::kRefused ? "refused by Kannel"
                                                                : "to be retried";
    lines_.push_back("relay " + std::to_string(r.reference) + " " + what + " (attempt " +
                     std::to_string(job->attempt) + "): " + r.answer);
    if (r.verdict == kannel::Verdict::kRefused) {
      // What was asked helps to find the fault in Kannel's configuration.
      // The request names the number and holds the text: not with
      // log-messages no.
      log::Error("Kannel refused message " + std::to_string(r.reference) + ": " + r.answer +
                 (log::MessagesShown() ? "; the request was " + job->shown_url : std::string()));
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
  bool Write() override {
    return relay_.table_.Turn(results, now_ms_, limit_, claimed, &expired);
  }
  void Done(bool stored) override { relay_.TurnDone(*this, stored); }

  std::vector<AttemptResult> results;
  std::vector<std::string> lines;
  std::vector<DueMessage> claimed;
  std::vector<std::int64_t> expired;

 private:
  Relay& relay_;
  const int limit_;
  const std::int64_t now_ms_;
};

void Relay::PostTurn() {
  auto turn = std::make_unique<TurnJob>(*this, MarksWanted());
  turn->results.swap(results_);
  turn->lines.swap(lines_);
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
    } else {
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
  std::lock_guard lock(ready_mutex_);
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
    // One turn at a time is with the writer; meanwhile results gather for
    // the next, and the window is fed from what was claimed before.
    int timeout = InFlight() > 0 ? kBusyPollMs : kIdlePollMs;
    if (!TurnOut()) {
      if (TurnFailed()) next_turn = Clock::now() + kStoreRetryGap;
      // New marks are asked for once half the ready ones are gone.
      bool room = MarksWanted() >= settings_.window * kClaimAheadWindows / 2;
      const std::int64_t due_in = room ? DueInMs().value_or(kIdlePollMs) : kIdlePollMs;
      bool work = !results_.empty() || due_in == 0;
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_turn - Clock::now()).count();
      if (work && wait <= 0) {
        PostTurn();
        continue;
      }
      timeout = static_cast<int>(work ? wait : std::min<std::int64_t>(due_in, timeout));
    }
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
