// What the gateway says to Kannel's smsbox and what it makes of the answers:
// the sendsms query, the delivery-report URL, the verdict on an answer, the
// retry delay and the reading of a delivery report. Pure functions; the HTTP
// itself is libcurl's (Relay) and libmicrohttpd's (ReportListener).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Kannel's verdicts, report kinds and reports as the store keeps them.
#include "store/RelayStore.h"
#include "store/Replies.h"

namespace gw::kannel {

constexpr std::string_view kReportPath = "/dlr";
// Where Kannel's sms-service hands over what phones send (ReplyListener).
constexpr std::string_view kReplyPath = "/reply";

// Retries after a temporary failure: the first after 2 s, each next twice as
// late, never more than 60 s apart.
constexpr std::int64_t kFirstRetryMs = 2000;
constexpr std::int64_t kMaxRetryMs = 60000;
std::int64_t RetryDelayMs(int failed_attempts);

// The Kannel password as it goes into the sendsms query (percent-encoded),
// held in libsodium's guarded heap: locked in memory, left out of core
// dumps (MADV_DONTDUMP) and wiped when the last holder lets it go. The
// copies of an Account share the one buffer.
class Password {
 public:
  // Nothing when no guarded memory can be had.
  static std::shared_ptr<const Password> FromPlain(std::string_view plain);
  ~Password();
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  std::string_view Encoded() const { return {bytes_, size_}; }

 private:
  Password(char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  char* bytes_;
  std::size_t size_;
};

// How long a message may take to reach Kannel and the SMS centre, from its
// submit: past it, the relay gives it up (無法送達), and the SMS centre is
// told the same through sendsms's `validity`.
constexpr int kDefaultValidityMinutes = 1440;

struct Account {
  std::string url;  // smsbox's sendsms URL
  std::string user;
  std::shared_ptr<const Password> password;  // filled from the file at start
  std::string sender = "Sorvane";
  std::string country_code;  // digits, or empty: numbers go as typed
  int validity_minutes = kDefaultValidityMinutes;
};

struct Sms {
  std::int64_t reference = 0;
  std::string number;  // as the dialog sent it
  std::string utf8;    // the text
  int coding = 0;      // 0 GSM 7-bit, 2 UCS-2
  std::string token_hex;
  int validity_minutes = 0;  // what is left of it; 0: not sent
};

// The minutes of validity left at `now_ms` for a message submitted at
// `submitted_ms`, rounded up and at least 1: a retry late in the validity
// asks the SMS centre for what is left, not for the whole time again.
int RemainingValidityMinutes(std::int64_t submitted_ms, int validity_minutes, std::int64_t now_ms);

// 09xxxxxxxx -> +8869xxxxxxxx with country code 886; as typed without one.
std::string ToKannelNumber(std::string_view number, std::string_view country_code);
// BASE/dlr?ref=REF&token=HEX&type=%d&time=%T, BASE such as http://ADDR:PORT
std::string ReportUrl(std::string_view base, std::int64_t reference, std::string_view token_hex);
// The full sendsms URL, its report URL under `report_base`. With
// `with_password` false the password is left out: that form is the one
// that may be logged.
std::string SendsmsUrl(const Account& a, const Sms& sms, std::string_view report_base,
                       bool with_password);

// An answer of smsbox: `transport_ok` false for no connection or a time-out
// (then `status` is ignored). 202 "0: Accepted..." or "3: Queued..." is
// accepted; 5xx (503 "Temporal failure"), transport failures and a refused
// login (403 "Authorization failed", the gateway's and Kannel's passwords
// differ: no fault of the message) are retried; other 4xx and any other
// answer are refusals of the request itself.
Verdict Judge(bool transport_ok, long status, std::string_view body);
// Whether an answer is smsbox refusing the sendsms-user's login.
bool IsLoginRefused(long status, std::string_view body);

// The fields of a report URL's query (missing ones as nullptr); nothing when
// one is missing or malformed.
std::optional<Report> ParseReport(const char* ref, const char* token, const char* type,
                                  const char* time);

// Whether `given` is the secret `secret` holds, compared in constant time.
bool SameSecret(const Password& secret, std::string_view given);

// A message a phone sent, as the sms-service's get-url hands it over
// (setup-kannel writes it): from=%p&to=%P&time=%T&coding=%c&charset=%C&text=%b.
// A field missing is null; `text` holds the bytes as sent (NULs too).
struct ReplyFields {
  const char* from = nullptr;
  const char* to = nullptr;
  const char* time = nullptr;
  const char* coding = nullptr;
  const char* charset = nullptr;
  std::optional<std::string_view> text;
};
// The most bytes of text a reply may carry: Kannel joins a long message
// before it hands it over, and 29 parts of 140 octets fit.
constexpr std::size_t kMaxReplyBytes = 4096;
// A number (sender or receiver) longer than this is no phone's.
constexpr std::size_t kMaxReplyNumberBytes = 32;
enum class ReplyProblem { kNone, kMalformed, kTooLarge };
// The reply, received at `now_ms`, unlinked; nothing with `problem` set
// when a field is missing or malformed or the text too large.
std::optional<Reply> ParseReply(const ReplyFields& f, std::int64_t now_ms, ReplyProblem& problem);

// The answer as kept for `list` and shown by the console: one line of valid
// UTF-8 (other bytes as U+FFFD), at most this long, cut between characters.
constexpr std::size_t kAnswerMaxBytes = 200;
std::string OneLineAnswer(std::string_view body);

}  // namespace gw::kannel
