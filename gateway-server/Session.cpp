/*
 * Turns a parsed request into a decision, and a worker's result into reply text, without touching
 * a socket or the store itself. Submits and queries pass the login check, then the test numbers,
 * then validation, and the first of these to object settles the answer. What passes leaves as a
 * job, whose result comes back through SubmitReply or QueryReply. The Session ties the calls
 * together: OnLogin clears its account, LoginAnswered fills it, and LoggedIn reads it and may
 * clear it again.
 */
#include "Session.h"

#include <charconv>
#include <variant>

#include "common/Cp950.h"
#include "common/Protocol.h"
#include "store/Messages.h"

namespace gw {
namespace {

// The whole text must be one number: "12" gives 12, while an empty text, "012" or a value beyond
// 64 bits gives nothing.
std::optional<std::int64_t> ParseReference(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text[0] == '0') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use, so "12x" is caught
  // only by comparing where it stopped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ValidMessage(std::string_view text) {
  return !text.empty() && text.size() <= kMessageMaxBytes && cp950::IsValid(text);
}

Decision Replying(std::uint8_t status, std::string_view utf8, bool slow = false) {
  Decision d;
  d.action = Decision::Action::kReply;
  d.reply = MakeReply(status, ReplyText(utf8));
  d.slow = slow;
  return d;
}

Decision Just(Decision::Action action) {
  Decision d;
  d.action = action;
  return d;
}

// An unset session_valid skips the check. A failed check clears the account, so later requests are
// refused too until a new login succeeds.
bool LoggedIn(Session& s, const Rules& rules) {
  if (s.account && rules.session_valid && !rules.session_valid(*s.account, s.account_hash)) {
    s.account.reset();
  }
  return s.account.has_value();
}

// The test numbers: nothing when the number's behaviour takes the request
// over (silence or a hang-up), else whether the reply waits.
std::optional<Decision> TestNumber(std::string_view number, const Rules& rules, bool& slow) {
  // A decision goes back only for silence or a hang-up; otherwise the result is empty and the
  // caller goes on, with `slow` telling whether its reply waits.
  slow = false;
  if (!rules.test_numbers) return std::nullopt;
  switch (AnswerFor(number)) {
    case Answer::kNever: return Just(Decision::Action::kHang);
    case Answer::kHangUp: return Just(Decision::Action::kHangUp);
    case Answer::kSlow: slow = true; break;
    case Answer::kNow: slow = false; break;
  }
  return std::nullopt;
}

Decision OnLogin(Session& s, LoginRequest& r) {
  s.account.reset();  // a new login ends the old one, whatever its outcome
  Decision d = Just(Decision::Action::kCheckLogin);
  d.login = std::move(r);
  return d;
}

Decision OnSubmit(Session& s, SubmitRequest& r, const Rules& rules, std::int64_t now_ms) {
  if (!LoggedIn(s, rules)) return Replying(status::kNotLoggedIn, text::kNotLoggedIn);
  bool slow = false;
  // Comes before the validity checks, so a silent test number stays silent even when the message
  // is invalid.
  if (auto taken = TestNumber(r.number, rules, slow)) return std::move(*taken);
  if (!IsPhoneNumber(r.number)) return Replying(status::kBadNumber, text::kBadNumber, slow);
  if (!ValidMessage(r.message)) return Replying(status::kBadMessage, text::kBadMessage, slow);
  Decision d = Just(Decision::Action::kStore);
  Message& m = d.job.message;
  m.account = *s.account;
  m.number = std::move(r.number);
  m.text = std::move(r.message);
  m.option = r.option;
  m.extra = std::move(r.extra);
  m.submitted_ms = now_ms;
  // With a delay of 2000, a message accepted at 10000 is due at 12000.
  m.due_ms = now_ms + rules.deliver_after_ms;
  // Reads m.number because r.number has been moved from by now.
  m.undeliverable = rules.test_numbers && IsUndeliverable(m.number);
  d.job.slow = slow;
  return d;
}

Decision OnQuery(Session& s, const QueryRequest& r, const Rules& rules) {
  if (!LoggedIn(s, rules)) return Replying(status::kNotLoggedIn, text::kNotLoggedIn);
  bool slow = false;
  if (auto taken = TestNumber(r.number, rules, slow)) return std::move(*taken);
  auto reference = ParseReference(r.reference);
  // An unreadable reference gets the same answer as one the store does not find.
  if (!reference) return Replying(status::kNotFound, text::kNotFound, slow);
  Decision d = Just(Decision::Action::kQuery);
  d.job.message.reference = *reference;
  d.job.message.account = *s.account;
  d.job.message.number = r.number;
  d.job.slow = slow;
  return d;
}

}  // namespace

Decision Decide(Session& session, Request& request, const Rules& rules, std::int64_t now_ms) {
  if (auto* login = std::get_if<LoginRequest>(&request)) return OnLogin(session, *login);
  if (auto* submit = std::get_if<SubmitRequest>(&request)) {
    return OnSubmit(session, *submit, rules, now_ms);
  }
  if (auto* query = std::get_if<QueryRequest>(&request)) return OnQuery(session, *query, rules);
  Decision d = Replying(status::kMalformed, text::kMalformed);
  d.action = Decision::Action::kReplyAndClose;
  return d;
}

std::string LoginAnswered(Session& session, LoginWorkers::Result& result) {
  switch (result.verdict) {
    case LoginWorkers::Verdict::kAccepted:
      session.account = std::move(result.account);
      session.account_hash = std::move(result.hash);
      return MakeReply(status::kOk, ReplyText(text::kLoginOk));
    // The account stays unset here and after a failed check, since OnLogin cleared it before the
    // check began.
    case LoginWorkers::Verdict::kRefused:
      return MakeReply(status::kLoginRefused, ReplyText(text::kLoginRefused));
    case LoginWorkers::Verdict::kFailed: break;
  }
  return TryLaterReply();
}

std::string SubmitReply(const StoreResult& r) {
  if (r.outcome != StoreResult::Outcome::kStored) return TryLaterReply();
  return MakeReply(status::kOk, std::to_string(r.message.reference));
}

std::string QueryReply(const StoreResult& r, std::int64_t now_ms) {
  // A failed lookup says nothing about the message, so it must not be answered as not found.
  if (r.outcome == StoreResult::Outcome::kFailed) return TryLaterReply();
  if (r.outcome != StoreResult::Outcome::kFound) {
    return MakeReply(status::kNotFound, ReplyText(text::kNotFound));
  }
  if (r.reply) return *r.reply;  // the relay mode's state
  return StateReply(StateAt(r.message, now_ms), r.message.due_ms);
}

}  // namespace gw
