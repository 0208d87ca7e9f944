/*
 * Finds out whether a path through Kannel works after a restart, and puts what is wrong into
 * words. CheckPath polls two HTTP pages through Get, has JudgeSmsboxAnswer judge the first and
 * compares the link states on the second. The log text from NewLog goes through DiagnoseFromLog
 * twice over: inside the loop to stop early on a refused login, and after it to explain a link
 * that did not come up. Successes are printed as they happen, while troubles are collected and
 * returned.
 */
#include "setup/Check.h"

#include <curl/curl.h>

#include <cstdio>
#include <thread>

#include "console/KannelStatus.h"
#include "setup/Files.h"

namespace gw::setup {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(500);
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr std::uintmax_t kMaxLogBytes = 4 << 20;  // the end of a long log is enough

// libcurl's write callback: a return value other than the number of bytes offered aborts the
// transfer. An answer that would grow past the limit therefore ends as an error in Get, with
// `answered` false, not as a silently cut body.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* text = static_cast<std::string*>(out);
  if (text->size() + size * n > kMaxAnswerBytes) return 0;
  text->append(data, size * n);
  return size * n;
}

// "%XX" for every byte but letters and digits.
std::string Escape(const std::string& text) {
  std::string out;
  // The loop variable is unsigned so that a byte above 0x7F prints as two hex digits, which is
  // what `hex` has room for: '%', two digits and the terminator. "p@ss" becomes "p%40ss".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Answer {
  bool answered = false;
  long status = 0;
  std::string body;
  std::string error;  // libcurl's, when there was no answer
};

// Takes the URL by value so that it has a copy of its own to wipe once the transfer is over.
Answer Get(std::string url) {
  Answer a;
  CURL* curl = curl_easy_init();
  if (!curl) {
    a.error = "out of memory";
    return a;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kHttpTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // "*" turns proxies off for every host, so a proxy set in the environment does not get these
  // requests and the passwords in their URLs.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  CURLcode rc = curl_easy_perform(curl);
  // The status has to be fetched before the cleanup, which frees the handle. It stays 0 when no
  // response came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(curl);
  Wipe(url);  // it holds a password
  // An HTTP error such as 403 still counts as answered: without CURLOPT_FAILONERROR,
  // curl_easy_perform fails on transfer troubles alone. Judging the status is left to the caller.
  a.answered = rc == CURLE_OK;
  if (!a.answered) a.error = curl_easy_strerror(rc);
  return a;
}

// What bearerbox wrote to its log since the restart.
std::string NewLog(const PathToCheck& path) {
  std::string error;
  // The limit applies to the whole file, before the old part is cut off: a log above 64 MiB makes
  // ReadText fail. As with an unreadable log, the result is then empty and DiagnoseFromLog names
  // no trouble.
  auto text = ReadText(path.bearerbox_log, error, 64 << 20);
  if (!text) return {};
  std::uintmax_t from = path.log_from <= text->size() ? path.log_from : 0;  // rotated: all of it
  if (text->size() - from > kMaxLogBytes) from = text->size() - kMaxLogBytes;
  return text->substr(from);
}

// The message of a log line: what follows "ERROR: " or "PANIC: ".
std::string MessageOf(const std::string& line, const char* level) {
  auto at = line.find(level);
  return at == std::string::npos ? line : line.substr(at + std::string(level).size());
}

// "SMSC rejected login to transmit, code 0x0000000e (Invalid Password)."
// as "SMPP status 0x0000000e, Invalid Password".
std::string RefusalOf(const std::string& line) {
  auto code = line.find("code ");
  if (code == std::string::npos) return MessageOf(line, "ERROR: ");
  code += 5;
  // With no space after the code, find gives npos, the count stays huge and substr clips it to the
  // rest of the line.
  std::string status = line.substr(code, line.find(' ', code) - code);
  auto open = line.find('(', code), close = line.rfind(')');
  std::string reason =
      open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : "";
  return "SMPP status " + status + (reason.empty() ? "" : ", " + reason);
}

std::string Seconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

std::string JudgeSmsboxAnswer(long http_status, const std::string& body) {
  // The request deliberately names no receiver, so a complaint about that shows that the login was
  // passed. It is looked for first and wins over whatever the HTTP status is.
  if (body.find("Missing receiver") != std::string::npos) return {};
  if (http_status == 403 || body.find("Authorization failed") != std::string::npos) {
    return "smsbox refuses the gateway's sendsms login: the password of the sendsms-user in "
           "/etc/kannel/kannel.conf and the gateway's kannel-password-file differ";
  }
  return "smsbox answers the sendsms login with HTTP " + std::to_string(http_status) + ": " +
         body.substr(0, 200);
}

// Sorts each line into one of five kinds, then reports a single kind by rank, not by time. Within
// a kind the latest line wins, except for a panic, where the first is kept.
std::string DiagnoseFromLog(const std::string& log, const PathToCheck& path) {
  const std::string tag = "[" + path.smsc_id + "]: ";
  std::string refused, unreachable, panic, other, taken;
  std::size_t at = 0;
  while (at < log.size()) {
    auto eol = log.find('\n', at);
    std::string line = log.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? log.size() : eol + 1;
    // Refusals, failed connections and general errors must carry the link's tag, so that another
    // link's trouble is not reported here. Panics and a taken port concern bearerbox as a whole
    // and are accepted without it.
    bool ours = line.find(tag) != std::string::npos;
    if (ours && line.find("rejected login") != std::string::npos) {
      refused = RefusalOf(line);
    } else if (ours && line.find("Couldn't connect") != std::string::npos) {
      unreachable = MessageOf(line, "ERROR: ");
    } else if (panic.empty() && line.find("PANIC: ") != std::string::npos &&
               line.find("PANIC: bearerbox(") == std::string::npos &&
               line.find("PANIC: /") == std::string::npos) {
      panic = MessageOf(line, "PANIC: ");  // the first: the backtrace follows it
    } else if (line.find("ERROR: System error 98") != std::string::npos) {
      taken = "a port of its configuration is taken by another program (an old bearerbox "
              "still running?): " +
              MessageOf(line, "ERROR: ");
    } else if (ours && line.find("ERROR: ") != std::string::npos) {
      other = MessageOf(line, "ERROR: ");
    }
  }
  if (!refused.empty()) {
    // CheckPath recognises this case by the opening words "the provider refused", so a change of
    // wording here must be made there too.
    return "the provider refused the login (" + refused +
           "): check the system-id and the SMPP "
           "password (the first line of --password-file) with the provider";
  }
  if (!unreachable.empty()) {
    return path.modem ? "the modem " + path.centre + " does not answer (" + unreachable + ")"
                      : "nothing answers at " + path.centre +
                            ": check the host and port with the "
                            "provider, and that this server may reach it (a firewall?)";
  }
  if (!panic.empty()) return "bearerbox stopped: " + panic;
  if (!taken.empty()) return "bearerbox cannot listen: " + taken;
  if (!other.empty()) return "the link to " + path.centre + " fails: " + other;
  return {};
}

std::vector<std::string> CheckPath(const PathToCheck& path) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + kLinkWait;
  // Set beforehand to the trouble that holds if no request is ever answered; the first answer
  // replaces it, with an empty string when the login was taken.
  std::string smsbox_trouble = "smsbox does not answer at " + path.sendsms_url +
                               " (read "
                               "/var/log/kannel/smsbox.log)";
  std::string link_state, status_error;
  bool smsbox_done = false, link_done = false;
  for (;;) {
    if (!smsbox_done) {
      Answer a = Get(path.sendsms_url + "?username=" + Escape(path.user) +
                     "&password=" + Escape(path.password));
      if (a.answered) {
        // Any answer settles this half, even a refusal; it is silence that gets another try.
        smsbox_done = true;
        smsbox_trouble = JudgeSmsboxAnswer(a.status, a.body);
        if (smsbox_trouble.empty()) {
          std::printf("checked: smsbox takes the gateway's sendsms login at %s\n",
                      path.sendsms_url.c_str());
        }
      }
    }
    if (!link_done) {
      Answer a = Get(path.status_url + "?password=" + Escape(path.status_password));
      status_error = a.answered ? (a.status == 200 ? "" : "HTTP " + std::to_string(a.status))
                                : a.error;
      // Two binds are two links of the same id: both must be online.
      link_state.clear();
      bool all_online = true;
      for (const auto& link : console::ParseStatusXml(a.body)) {
        if (link.id != path.smsc_id) continue;
        link_state += (link_state.empty() ? "" : ", ") + link.status;
        all_online = all_online && link.status.starts_with("online");
      }
      // all_online starts out true, so the test for an empty link_state is what keeps a page
      // without this id from passing. With states "online 5s" and "connecting", link_state is
      // "online 5s, connecting" and polling goes on.
      if (!link_state.empty() && all_online) {
        link_done = true;
        std::printf("checked: bearerbox's link to %s is online (after %s)\n", path.centre.c_str(),
                    Seconds(Clock::now() - start).c_str());
      }
    }
    // A refused login does not mend itself: no need to wait for it.
    bool refused = DiagnoseFromLog(NewLog(path), path).starts_with("the provider refused");
    // A refused login ends the wait only once smsbox has answered, so its half of the result is
    // not lost. The deadline is tested after a round: at least one round runs, and one begun just
    // before the limit can add two request timeouts of 2 s each.
    if ((smsbox_done && (link_done || refused)) || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollEvery);
  }
  std::vector<std::string> trouble;
  if (!smsbox_trouble.empty()) trouble.push_back(smsbox_trouble);
  if (!link_done) {
    // The log is read afresh, as it may have grown since the last round. A cause found there leads
    // the message, with the observed state in brackets; without one, the state stands alone and
    // points to the log.
    std::string why = DiagnoseFromLog(NewLog(path), path);
    std::string state = !status_error.empty() ? "bearerbox's status page " + path.status_url +
                                                    " does not answer (" + status_error + ")"
                                              : "bearerbox's link to " + path.centre + " is " +
                                                    (link_state.empty() ? "missing" : link_state) +
                                                    " after " + Seconds(Clock::now() - start);
    trouble.push_back(why.empty() ? state + ": read " + path.bearerbox_log.string()
                                  : why + " [" + state + "; " + path.bearerbox_log.string() + "]");
  }
  return trouble;
}

}  // namespace gw::setup
