// After setup-kannel has restarted Kannel: does the path work? smsbox must
// take the gateway's sendsms login, and bearerbox's status page must show
// the link to the SMS centre online. What is wrong is said in plain words,
// read from bearerbox's status and its log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gw::setup {

constexpr auto kLinkWait = std::chrono::seconds(30);  // for the link to come online
constexpr long kHttpTimeoutMs = 2000;

struct PathToCheck {
  std::string sendsms_url;  // http://127.0.0.1:PORT/cgi-bin/sendsms
  std::string user;
  std::string password;    // the sendsms-user's
  std::string status_url;  // http://127.0.0.1:PORT/status.xml
  std::string status_password;
  std::string smsc_id;  // the link's id in status.xml
  std::string centre;   // "smpp.example.net:2775" or the modem's device, for messages
  bool modem = false;
  std::filesystem::path bearerbox_log;
  std::uintmax_t log_from = 0;  // the log's size before the restart
};

// What smsbox's answer to a sendsms request without a receiver means: empty
// when the login was taken ("Missing receiver number"), else the trouble.
std::string JudgeSmsboxAnswer(long http_status, const std::string& body);

// The trouble bearerbox's log (the lines written since the restart) names
// for link `smsc_id`, in plain words; empty when it names none.
std::string DiagnoseFromLog(const std::string& log, const PathToCheck& path);

// Checks the path within kLinkWait; prints each finding as it comes and
// gives back what is still wrong (empty: it works).
std::vector<std::string> CheckPath(const PathToCheck& path);

}  // namespace gw::setup
