// The relay mode's settings from the command line: where Kannel's sendsms
// interface is, the account there, and where delivery reports come in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "relay/Kannel.h"
#include "store/RelayStore.h"

namespace gw {

// sendsms requests open at once (each a descriptor while it lasts), unless
// relay-window says otherwise. The default is where the relay came close to
// Kannel's own ceiling in bench/kannel (docs/developer-guide.md).
constexpr int kDefaultRelayWindow = 256;
constexpr int kMaxRelayWindow = 4096;

// How long a claim on a relay row holds unless renewed, on a store several
// gateways share (relay-lease). The relay renews its claims every third of
// it, so a lease need not outlast a request (kRequestTimeoutMs); it must
// outlast the longest a turn may wait for the store (a batch's 5 s).
constexpr int kMinRelayLeaseSeconds = 10;
constexpr int kMaxRelayLeaseSeconds = 3600;

struct RelaySettings {
  kannel::Account kannel;  // password filled from the file at start
  std::filesystem::path password_file;
  std::string report_address = "127.0.0.1";
  std::uint16_t report_port = 8001;
  // What Kannel calls back at (scheme, host, port), when not the listening
  // address itself, e.g. behind NAT or with a wildcard listening address.
  std::string report_url_base;
  // The secret Kannel's sms-service names itself by when it hands over what
  // phones send (its first line); empty: replies are not taken.
  std::filesystem::path replies_secret_file;
  std::shared_ptr<const kannel::Password> replies_secret;  // read at start
  // Addresses and blocks besides the Kannel host's that may hand over
  // replies ("ADDR[,ADDR...]", common/AddressSet.h); empty: loopback.
  std::string replies_from;
  // Minutes after its submit within which a message Kannel accepted should
  // have its final report; 0: its validity and kReportSlackMinutes more.
  int report_timeout_minutes = 0;
  int window = kDefaultRelayWindow;  // requests in flight at most
  int lease_seconds = kDefaultRelayLeaseSeconds;
};

// A Kannel password is sent with every request: a longer first line is a
// wrong file, not a password.
constexpr std::size_t kMaxKannelPasswordBytes = 256;

// The SMS centre gives up on a message at the end of its validity and then
// reports it; an hour more covers a late report.
constexpr int kReportSlackMinutes = 60;
constexpr std::int64_t kDefaultReportTimeoutMs =
    (kannel::kDefaultValidityMinutes + kReportSlackMinutes) * std::int64_t{60000};

// How long after its submit a message Kannel accepted may go without a
// final report before it counts as overdue.
std::int64_t ReportTimeoutMs(const RelaySettings& settings);

// The first line of `file` (without its line end). Refused, with `error`,
// when the file is no regular file, can be read or written by group or
// others, or its first line is empty or longer than kMaxKannelPasswordBytes.
// The password never appears in `error`.
// Nothing, with `error`, when refused; the password comes back in guarded
// memory (see kannel::Password). `absent`, when given, tells a file that is
// not there or may not be opened (Kannel not set up yet, which the relay
// waits out) from one that is wrong.
std::shared_ptr<const kannel::Password> ReadPasswordFile(const std::filesystem::path& file,
                                                         std::string& error,
                                                         bool* absent = nullptr);

}  // namespace gw
