/*
 * Builds the relay mode up in two steps and takes it down again. Open installs libcurl's memory
 * functions, makes the relay tables on both store connections and requeues what the last stop cut
 * off, all before the writer's thread may use its connection. Start then brings up the report
 * listener and after it the relay, whose report URLs need the listener's port. From there the
 * store workers call in to queue messages and answer queries, while a reload's address lookup runs
 * on its own thread and hands its result to the listener.
 */
#include "relay/RelayMode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <malloc.h>
#include <netdb.h>
#include <string.h>  // explicit_bzero

#include "common/Log.h"
#include "common/Protocol.h"
#include "common/Request.h"
#include "store/Messages.h"

namespace gw {
namespace {

// libcurl's memory is wiped when given back: the sendsms URLs it copies
// hold the Kannel password and report tokens, and freed blocks keep their
// bytes until reused.
void WipedFree(void* block) {
  if (!block) return;
  // The usable size covers the whole block, including bytes beyond what was asked for.
  // explicit_bzero is used because a compiler may drop a plain memset right before free.
  explicit_bzero(block, malloc_usable_size(block));
  std::free(block);
}

// Keeps realloc's contract: when no new block can be had, the old one stays valid and untouched
// and null is returned.
void* WipedRealloc(void* block, std::size_t size) {
  // Moved by hand: realloc would give the old block back unwiped.
  void* moved = std::malloc(size > 0 ? size : 1);
  // The smaller size bounds the copy on both sides: growing copies what the old block can hold,
  // shrinking only what fits the new one.
  if (moved && block) std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
  if (moved) WipedFree(block);
  return moved;
}

// libcurl takes its memory functions as a set and refuses a null one, so the plain ones are handed
// over beside the two that wipe.
void* Malloc(std::size_t size) { return std::malloc(size); }
void* Calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

char* Strdup(const char* text) {
  std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// The host of the Kannel URL (without an IPv6 literal's brackets), or
// nothing when libcurl cannot take the URL apart.
std::optional<std::string> KannelHost(const std::string& url) {
  CURLU* parts = curl_url();
  if (!parts) return std::nullopt;
  char* host = nullptr;
  std::optional<std::string> out;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    // getaddrinfo wants a bare address, so "[::1]" (5 characters) becomes "::1", the 3 characters
    // from index 1.
    out = host;
    if (out->size() > 2 && out->front() == '[' && out->back() == ']') {
      *out = out->substr(1, out->size() - 2);
    }
  }
  // Memory from curl_url_get goes back through libcurl, which uses WipedFree once Open has
  // installed it; null, after a failed parse, is passed over.
  curl_free(host);
  curl_url_cleanup(parts);
  return out;
}

}  // namespace

AddressSet RepliesPeers(const RelaySettings& settings) {
  AddressSet peers;
  if (settings.replies_from.empty()) {
    peers.AddLoopback();
  } else {
    peers.AddList(settings.replies_from);  // checked when the settings were read
  }
  auto host = KannelHost(settings.kannel.url);
  addrinfo hints{};
  // With one socket type asked for, the resolver does not repeat each address for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A URL without a usable host takes the same path as a failed lookup: EAI_NONAME, and "?" in the
  // warning. The peers set above from the settings still hold then.
  const int rc = host ? getaddrinfo(host->c_str(), nullptr, &hints, &found) : EAI_NONAME;
  if (rc != 0) {
    log::Warning("replies: cannot find the address of Kannel's host " + host.value_or("?") +
                 " (" + gai_strerror(rc) + "); replies are taken only from " + peers.Text());
    return peers;
  }
  for (addrinfo* a = found; a; a = a->ai_next) peers.Add(a->ai_addr);
  freeaddrinfo(found);
  return peers;
}

std::unique_ptr<RelayMode> RelayMode::Open(const RelaySettings& settings, Store& writer,
                                           Store& reader, std::string& error) {
  // libcurl's global state, made here before any thread of the relay runs.
  if (curl_global_init_mem(CURL_GLOBAL_DEFAULT, Malloc, WipedFree, WipedRealloc, Strdup, Calloc) !=
      CURLE_OK) {
    error = "cannot start libcurl";
    return nullptr;
  }
  // From here a failed return destroys the half-built mode and with it the tables opened so far.
  std::unique_ptr<RelayMode> mode(new RelayMode(settings));
  mode->writer_ = writer.RelayTable(error);
  if (!mode->writer_) return nullptr;
  mode->reader_ = reader.RelayTable(error);
  if (!mode->reader_) return nullptr;
  std::string why;
  // Replies are optional: without their table the relay still opens, and Start passes a null table
  // on to the listener.
  mode->replies_ = writer.ReplyTable(why);
  if (!mode->replies_) log::Warning("replies are not taken: " + why);
  // Before the writer's thread runs, on its connection.
  constexpr std::int64_t kMinuteMs = 60000;
  mode->writer_->SetValidity(settings.kannel.validity_minutes * kMinuteMs);
  // Widened to 64 bits before multiplying: a lease of 3600 s becomes 3600000 ms.
  mode->writer_->SetClaims(ThisGatewayId(), settings.lease_seconds * std::int64_t{1000});
  auto redo = mode->writer_->RequeueUnfinished();
  if (!redo) {
    error = "message store: " + mode->writer_->LastError();
    return nullptr;
  }
  if (*redo > 0) {
    log::Warning(std::to_string(*redo) +
                 " message(s) were being sent when the gateway stopped; sending them again");
  }
  return mode;
}

bool RelayMode::Start(const StoreEngine& store, StoreWorker& writer, std::string& error) {
  const RelaySettings& settings = settings_;
  if (!settings.replies_secret) {
    log::Warning("replies are not taken: no replies-secret-file" +
                 (settings.replies_secret_file.empty()
                      ? std::string(" (setup-kannel makes it)")
                      : " " + settings.replies_secret_file.string() + " to read"));
  }
  ReplyIntake replies{settings.replies_secret, settings.kannel.country_code, replies_.get()};
  // The listener and the relay both keep working through writer_'s table, so it must stay in place
  // until Stop has ended them.
  reports_ = ReportListener::Start(settings.report_address, settings.report_port, writer, *writer_,
                                   std::move(replies), error);
  if (!reports_) return false;
  reports_->SetRepliesFrom(RepliesPeers(settings));
  std::string listen = settings.report_address + ":" + std::to_string(reports_->port());
  const std::string base = settings.report_url_base.empty() ? "http://" + listen
                                                            : settings.report_url_base;
  relay_ = Relay::Start(settings, base, store, writer, *writer_, error);
  if (!relay_) return false;
  log::Output("relaying to Kannel at " + settings.kannel.url + " as " + settings.kannel.user);
  log::Output("delivery reports on " + listen);
  if (writer_->LookAgainMs()) {
    // Several gateways may share the store: the name in the rows this one claims.
    log::Output("relay claims messages as " + ThisGatewayId() + ", leases of " +
                std::to_string(settings.lease_seconds) + " s");
  }
  if (!settings.report_url_base.empty()) {
    log::Output("Kannel calls back at " + base + std::string(kannel::kReportPath));
  }
  return true;
}

void RelayMode::FindRepliesPeers(std::string replies_from) {
  if (!reports_) return;
  // A finished thread stays joinable until joined, and assigning over a joinable std::thread ends
  // the program. found_ tells whether the join would return at once or hold up the caller; in the
  // second case the new replies_from is not taken over.
  if (finding_.joinable()) {
    if (!found_) {
      log::Warning("replies: Kannel's address is still being looked up; reload again later");
      return;
    }
    finding_.join();
  }
  // Cleared before the thread starts; done later, it could overwrite the thread's own true and
  // make a finished lookup look unfinished for good.
  found_ = false;
  settings_.replies_from = std::move(replies_from);
  // The thread works on its own copy of the settings, so it never reads settings_ while a later
  // reload changes it.
  finding_ = std::thread([this, settings = settings_] {
    AddressSet peers = RepliesPeers(settings);
    log::Info("replies are taken from " + peers.Text());
    reports_->SetRepliesFrom(std::move(peers));
    found_ = true;
  });
}

void RelayMode::Stop() {
  // The lookup's thread calls reports_, so it has to end before the listener is destroyed.
  if (finding_.joinable()) finding_.join();
  relay_.reset();
  reports_.reset();
}

// Due from this moment, so the relay's next look for due messages can take it.
bool RelayMode::QueueStored(std::int64_t reference) { return writer_->Enqueue(reference, NowMs()); }

std::optional<std::string> RelayMode::QueryReply(const Message& m) {
  RelayRow row;
  switch (reader_->Lookup(m.reference, row)) {
    case RelayStore::Found::kNo: return std::nullopt;
    // An error must not return nothing: that means the message predates the relay mode, and the
    // query would be answered from the simulator's state.
    case RelayStore::Found::kError:
      log::Error("message store: " + reader_->LastError());
      return TryLaterReply();
    case RelayStore::Found::kYes: break;
  }
  return StateReply(RelayQueryState(row), row.report_ms);
}

}  // namespace gw
