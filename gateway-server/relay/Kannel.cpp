/*
 * Builds the sendsms request for Kannel and reads what comes back: HTTP answers, delivery reports
 * and incoming replies. SendsmsUrl puts the encoded password and a report URL into the request,
 * Judge sorts the answer into accepted, refused or retry, and ParseReport reads the reference and
 * token that the report URL carried. No function here keeps state between calls.
 */
#include "relay/Kannel.h"

#include <algorithm>
#include <charconv>
#include <curl/curl.h>
#include <sodium.h>

#include "common/Utf8.h"
#include "relay/SmsText.h"

namespace gw::kannel {
namespace {

constexpr long kHttpClientError = 400;
constexpr long kHttpForbidden = 403;
constexpr long kHttpServerError = 500;
constexpr int kMaxDoublings = 16;

// Percent-encoding by libcurl (the handle argument is unused).
std::string Escape(std::string_view text) {
  char* e = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

// Only the value is encoded; the name goes in as it is, so it must be plain URL text.
void Add(std::string& query, std::string_view name, std::string_view value) {
  if (!query.empty()) query += '&';
  query.append(name);
  query += '=';
  query += Escape(value);
}

template <typename T>
bool ParseNumber(const char* text, T& out) {
  if (!text || !*text) return false;
  std::string_view s(text);
  // The whole text must be the number: "12x", " 12" and "+12" fail, and so does a value too large
  // for T.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Lower case only, and true for an empty text; ParseReport checks the length itself.
bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A number as Kannel passes %p or %P: a phone's digits, with + or a name
// of letters; no blank, no control character.
bool IsNumberField(const char* text, bool may_be_empty) {
  if (!text) return false;
  std::string_view s(text);
  if (s.size() > kMaxReplyNumberBytes || (s.empty() && !may_be_empty)) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b > ' ' && b < 0x7F;
  });
}

}  // namespace

std::shared_ptr<const Password> Password::FromPlain(std::string_view plain) {
  // Percent-encoded as libcurl does it (all but letters, digits and -._~),
  // straight into the guarded buffer: no copy of the password on the heap.
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (sodium_init() < 0) return nullptr;  // the guarded heap needs it; a no-op when done
  // Each byte takes at most three characters, as "%2F" for a slash, so the loop cannot run past
  // the end. The extra byte keeps the size above zero for an empty password.
  auto* bytes = static_cast<char*>(sodium_malloc(3 * plain.size() + 1));
  if (!bytes) return nullptr;
  std::size_t n = 0;
  for (char c : plain) {
    auto b = static_cast<unsigned char>(c);
    bool plain_char = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (plain_char) {
      bytes[n++] = c;
    } else {
      bytes[n++] = '%';
      bytes[n++] = kHex[b >> 4];
      bytes[n++] = kHex[b & 0xF];
    }
  }
  return std::shared_ptr<const Password>(new Password(bytes, n));
}

Password::~Password() { sodium_free(bytes_); }  // wipes the bytes first

std::int64_t RetryDelayMs(int failed_attempts) {
  // The first failure gives no doubling, the third gives two, so four times kFirstRetryMs. The
  // clamp bounds the shift however many attempts have failed.
  int doublings = std::clamp(failed_attempts - 1, 0, kMaxDoublings);
  return std::min(kMaxRetryMs, kFirstRetryMs << doublings);
}

int RemainingValidityMinutes(std::int64_t submitted_ms, int validity_minutes, std::int64_t now_ms) {
  constexpr std::int64_t kMinuteMs = 60000;
  std::int64_t left_ms = submitted_ms + validity_minutes * kMinuteMs - now_ms;
  // Rounded up to whole minutes: with 5 minutes of validity and 90 seconds gone, 210000 ms are
  // left, which gives 4. A message past its time still gets 1, and the inner max keeps the upper
  // bound from falling below the lower one.
  std::int64_t minutes = (left_ms + kMinuteMs - 1) / kMinuteMs;
  return static_cast<int>(std::clamp<std::int64_t>(minutes, 1, std::max(1, validity_minutes)));
}

std::string ToKannelNumber(std::string_view number, std::string_view country_code) {
  // With country code "49", "0171" becomes "+49171". A number without a leading zero is left
  // alone, as is every number when no code is set.
  if (country_code.empty() || number.empty() || number[0] != '0') return std::string(number);
  return "+" + std::string(country_code) + std::string(number.substr(1));
}

// %d and %T stay literal for Kannel to fill in when it calls the URL. SendsmsUrl encodes the whole
// URL once more as the value of dlr-url, so its own & and = do not split the outer query.
std::string ReportUrl(std::string_view base, std::int64_t reference, std::string_view token_hex) {
  return std::string(base) + std::string(kReportPath) + "?ref=" + std::to_string(reference) +
         "&token=" + std::string(token_hex) + "&type=%d&time=%T";
}

std::string SendsmsUrl(const Account& a, const Sms& sms, std::string_view report_base,
                       bool with_password) {
  std::string head, tail;
  // The query is built in two parts so that the password, already encoded, can go between them
  // without passing through Add and its temporary strings.
  Add(head, "username", a.user);
  Add(tail, "from", a.sender);
  Add(tail, "to", ToKannelNumber(sms.number, a.country_code));
  Add(tail, "text", sms.utf8);
  Add(tail, "charset", "UTF-8");
  Add(tail, "coding", std::to_string(sms.coding));
  if (sms.validity_minutes > 0) Add(tail, "validity", std::to_string(sms.validity_minutes));
  Add(tail, "dlr-mask", std::to_string(report::kAll));
  // The token is a secret of the report URL: it stays out of what is logged.
  Add(tail, "dlr-url", ReportUrl(report_base, sms.reference, with_password ? sms.token_hex : "-"));
  constexpr std::string_view kPasswordField = "&password=";
  std::string_view password = with_password && a.password ? a.password->Encoded() : "";
  char sep = a.url.find('?') == std::string::npos ? '?' : '&';
  // Made at its final size at once: a string that grew would leave copies
  // of the password in the blocks it gave back. The caller wipes this one.
  std::string url;
  // The two single bytes are the separator after the base URL and the & before the tail. A field
  // appended below must be counted here too, or the string may grow.
  url.reserve(a.url.size() + 1 + head.size() + kPasswordField.size() + password.size() + 1 +
              tail.size());
  url.append(a.url).append(1, sep).append(head);
  if (with_password) url.append(kPasswordField).append(password);
  url.append(1, '&').append(tail);
  return url;
}

bool SameSecret(const Password& secret, std::string_view given) {
  // The secret is kept percent-encoded: the given one is encoded alike.
  auto encoded = Password::FromPlain(given);
  if (!encoded) return false;
  std::string_view a = secret.Encoded(), b = encoded->Encoded();
  // Equal encodings mean equal passwords, so neither side needs decoding. sodium_memcmp takes the
  // same time wherever the bytes differ; the lengths are compared first because it reads a.size()
  // bytes from both.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<Reply> ParseReply(const ReplyFields& f, std::int64_t now_ms, ReplyProblem& problem) {
  // Set first so that every early return below reports it, unless a more exact problem replaces
  // it.
  problem = ReplyProblem::kMalformed;
  Reply r;
  int coding = -1;
  std::int64_t time_s = 0;
  // A missing or empty time is accepted and leaves time_s at 0, which ends as sent_ms 0; a time
  // that is present but no number, or negative, makes the reply malformed.
  const bool time_ok = !f.time || !*f.time || (ParseNumber(f.time, time_s) && time_s >= 0);
  if (!IsNumberField(f.from, false) || !IsNumberField(f.to, true) || !time_ok ||
      !ParseNumber(f.coding, coding) || !f.text) {
    return std::nullopt;
  }
  if (f.text->size() > kMaxReplyBytes) {
    problem = ReplyProblem::kTooLarge;
    return std::nullopt;
  }
  auto text = sms::DecodeIncoming(*f.text, coding, f.charset ? f.charset : "");
  if (!text) return std::nullopt;
  constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 40;  // far past any clock
  r.sender = f.from;
  r.receiver = f.to;
  r.received_ms = now_ms;
  // The bound also keeps the multiplication by 1000 well inside 64 bits.
  r.sent_ms = time_s > 0 && time_s < kMaxSeconds ? time_s * 1000 : 0;
  r.text = std::move(*text);
  r.coding = static_cast<ReplyCoding>(coding);
  problem = ReplyProblem::kNone;
  return r;
}

bool IsLoginRefused(long status, std::string_view body) {
  return status == kHttpForbidden && body.starts_with("Authorization failed");
}

Verdict Judge(bool transport_ok, long status, std::string_view body) {
  if (!transport_ok || status >= kHttpServerError || status == 0) return Verdict::kRetry;
  // Must come before the test for 400 and above, which would make this 403 a final refusal of the
  // message, though it is the login that was turned down.
  if (IsLoginRefused(status, body)) return Verdict::kRetry;
  if (status >= kHttpClientError) return Verdict::kRefused;
  bool accepted = body.starts_with("0:") || body.starts_with("3:");
  // The status alone is not enough: a 202 with "0: ..." is accepted, a 200 with another body is
  // refused.
  return status / 100 == 2 && accepted ? Verdict::kAccepted : Verdict::kRefused;
}

std::optional<Report> ParseReport(const char* ref, const char* token, const char* type,
                                  const char* time) {
  Report r;
  // The reference must be positive and all three numbers must parse in full. Only the token's form
  // is checked here, not whether it belongs to the reference.
  if (!ParseNumber(ref, r.reference) || r.reference <= 0 || !ParseNumber(type, r.kind) ||
      !ParseNumber(time, r.time_s) || r.time_s < 0 || !token) {
    return std::nullopt;
  }
  r.token_hex = token;
  if (r.token_hex.size() != 2 * kTokenBytes || !IsHex(r.token_hex)) return std::nullopt;
  // Exactly one of these kinds must be given; a sum of several is rejected.
  switch (r.kind) {
    case report::kDelivered:
    case report::kUndeliverable:
    case report::kBuffered:
    case report::kSmscAccepted:
    case report::kSmscRejected: return r;
    default: return std::nullopt;
  }
}

std::string OneLineAnswer(std::string_view body) {
  // Kannel's bytes as text: what is no UTF-8 shows as U+FFFD, and the bound
  // cuts between two characters.
  std::string out = ValidUtf8(body.substr(0, 2 * kAnswerMaxBytes));
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    // Line breaks and other control bytes become blanks; bytes of multi-byte characters are all
    // 0x80 or above and stay whole.
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  out.resize(Utf8Prefix(out, kAnswerMaxBytes).size());
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace gw::kannel
