/*
 * Runs a libmicrohttpd daemon with one thread per connection and turns its callbacks into an
 * HttpRequest for the ConsoleApp and an HttpReply back to the client. Answer is called several
 * times for one request and gathers it in a Pending: first the head through Fill, then the body,
 * and at last the app handles it and Send queues the reply. A streamed reply goes on after Answer
 * has returned, with ReadStream pulling pieces until EndStream frees them. The connections share
 * one app and one LateCutter, so both must exist before the daemon starts and outlast it.
 */
#include "console/ConsoleServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mhd/CutterHooks.h"

namespace gw::console {
namespace {

constexpr unsigned kConnectionTimeoutS = 15;  // between two bytes, and keep-alive idling
// With 64 connections this is 16 for one address, 32 for one block and 16 spare: the daemon itself
// accepts up to 80, while the LateCutter is given 64.
constexpr unsigned kPerAddressLimit = kConsoleConnections / 4;
constexpr unsigned kPerBlockLimit = kConsoleConnections / 2;
// Above the console's own share, for the time a connection cut to make room
// takes to close.
constexpr unsigned kSpareConnections = kConsoleConnections / 4;
// 15 + 10 = 25 seconds: a kept-alive connection may idle first, and the request that follows still
// has its own kRequestLimit.
constexpr auto kNextRequestLimit = std::chrono::seconds(kConnectionTimeoutS) + kRequestLimit;
constexpr auto kConnectionLife = std::chrono::seconds(60);
constexpr std::size_t kMaxPemBytes = 1 << 20;
constexpr std::size_t kStreamBlockBytes = 64 * 1024;  // a streamed answer's pieces on the wire

// A request's parts as libmicrohttpd hands them over, until it is answered.
struct Pending {
  HttpRequest request;
  // The raw bytes; Answer parses them into request.form only when the body is whole.
  std::string body;
};

// libmicrohttpd calls this when a request is over, whether answered or broken off, so the Pending
// is freed here and not in Answer. The pointer is null if Answer did not get as far as making one,
// which delete allows. It is cleared before `state` goes on to the LateCutter's hook, which would
// otherwise be handed a dangling pointer.
void OnRequestDone(void* cutter, MHD_Connection* connection, void** state,
                   MHD_RequestTerminationCode code) {
  delete static_cast<Pending*>(*state);
  *state = nullptr;
  mhd::RequestAnswered(cutter, connection, state, code);
}

// A name given twice keeps its last value, and `?a` without a value counts as an empty one.
// MHD_YES asks for the next argument.
MHD_Result TakeArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  if (key) (*static_cast<std::map<std::string, std::string>*>(cls))[key] = value ? value : "";
  return MHD_YES;
}

// A header that is missing and one that is empty look the same to the caller.
std::string Header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v ? v : "";
}

// The daemon listens on an IPv4 socket address, so only that family is turned into text; without a
// known address the peer is "?".
std::string PeerOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char text[INET6_ADDRSTRLEN] = "?";
  if (info && info->client_addr && info->client_addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text,
              sizeof text);
  }
  return text;
}

// Runs on Answer's first call, when the head is complete and no body has come. `tls` is the
// listener's own mode, not something the client claims.
void Fill(MHD_Connection* c, const char* url, const char* method, bool tls, Pending& p) {
  HttpRequest& r = p.request;
  r.method = method;
  r.path = url;
  r.tls = tls;
  r.peer = PeerOf(c);
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &TakeArgument, &r.query);
  r.host = Header(c, "Host");
  r.authorization = Header(c, "Authorization");
  r.csrf_header = Header(c, "X-CSRF-Token");
  r.fetch_mode = Header(c, "Sec-Fetch-Mode");
  r.fetch_site = Header(c, "Sec-Fetch-Site");
  r.origin = Header(c, "Origin");
}

// A streamed answer between libmicrohttpd's reads: the piece being sent.
struct Streaming {
  // Called after Answer has returned: whatever it captures must live until EndStream, and the
  // form's values are already zeroed by then.
  std::function<HttpReply::Step(std::string&)> next;
  std::string chunk;
  std::size_t at = 0;
  bool ended = false;
};

// Copies out what is left of the current piece and asks `next` for another only when that is used
// up. With `max` at 65,536, a piece of 100,000 bytes goes out as 65,536 and then 34,464.
ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* s = static_cast<Streaming*>(cls);
  // A loop, because a step may answer kMore and yet add no bytes.
  while (s->at >= s->chunk.size()) {
    if (s->ended) return MHD_CONTENT_READER_END_OF_STREAM;
    s->chunk.clear();
    s->at = 0;
    switch (s->next(s->chunk)) {
      case HttpReply::Step::kMore: break;
      // The last step may have brought bytes too; they are sent first, and the next call reports
      // the end.
      case HttpReply::Step::kEnd: s->ended = true; break;
      // The length was never promised: the client sees the answer cut short.
      case HttpReply::Step::kFailed: return MHD_CONTENT_READER_END_WITH_ERROR;
    }
  }
  std::size_t n = std::min(max, s->chunk.size() - s->at);
  std::memcpy(buffer, s->chunk.data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

void EndStream(void* cls) { delete static_cast<Streaming*>(cls); }

// The reply is a local of Answer and is gone before libmicrohttpd sends it, so a plain body is
// copied and a stream's function is copied into a Streaming on the heap. The stream's total size
// is unknown in advance.
MHD_Response* ResponseOf(const HttpReply& reply) {
  if (!reply.stream) {
    return MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                           MHD_RESPMEM_MUST_COPY);
  }
  auto* s = new Streaming{reply.stream, {}, 0, false};
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlockBytes,
                                                             &ReadStream, s, &EndStream);
  // EndStream runs only for a response that was created, so on failure the Streaming is freed
  // here.
  if (!response) delete s;
  return response;
}

// `last`: the connection closes after this answer.
MHD_Result Send(MHD_Connection* connection, const HttpReply& reply, bool last) {
  MHD_Response* response = ResponseOf(reply);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  if (last) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result rc = MHD_queue_response(connection, reply.status, response);
  // Drops this function's own reference; a queued response stays alive until it is sent.
  MHD_destroy_response(response);
  return rc;
}

// Three kinds of call arrive for each request, told apart by `state` and `upload_size`: the first
// makes the Pending, those with bytes add to the body, and one with no bytes left gives the
// answer. Setting `*upload_size` to 0 tells libmicrohttpd that the bytes were consumed.
MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* upload, std::size_t* upload_size, void** state) {
  auto* server = static_cast<ConsoleServer*>(self);
  auto* pending = static_cast<Pending*>(*state);
  if (!pending) {
    pending = new Pending;
    *state = pending;
    Fill(connection, url, method, server->tls(), *pending);
    return MHD_YES;
  }
  if (*upload_size != 0) {
    // Beyond the bound the rest is read away and the request refused.
    if (pending->body.size() + *upload_size > kMaxBodyBytes) {
      pending->request.too_large = true;
      pending->body.clear();
    } else if (!pending->request.too_large) {
      // The flag must be tested here: the body was emptied when it grew too large, so a later
      // small piece would pass the size test again.
      pending->body.append(upload, *upload_size);
    }
    *upload_size = 0;
    return MHD_YES;
  }
  const bool last = mhd::Answering(server->cutter(), connection);
  std::string type = Header(connection, "Content-Type");
  // The prefix match lets parameters such as a charset follow the type. A body of another type is
  // not parsed, and the app sees an empty form.
  if (!pending->body.empty() && type.starts_with("application/x-www-form-urlencoded") &&
      !ParseForm(pending->body, pending->request.form)) {
    // The app gets no half-read form, only an empty one.
    pending->request.form.clear();
  }
  HttpReply reply = server->app().Handle(pending->request);
  // Form values can hold passwords, so they and the raw body are overwritten as soon as the app is
  // done; sodium_memzero is not optimised away as a plain memset may be.
  for (auto& [key, value] : pending->request.form) sodium_memzero(value.data(), value.size());
  sodium_memzero(pending->body.data(), pending->body.size());
  return Send(connection, reply, last);
}

// A PEM file of at most kMaxPemBytes; the key may be read by its owner only.
bool ReadPem(const std::filesystem::path& file, bool secret, std::string& out, std::string& error) {
  // stat follows symbolic links, so the type, size and mode tested are those of the target.
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    error = file.string() + ": " + std::strerror(errno);
    return false;
  }
  // Refusing all but regular files keeps the start from blocking on a pipe.
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxPemBytes)) {
    error = file.string() + ": not a PEM file of at most 1 MiB";
    return false;
  }
  // Any permission bit for group or others refuses the key: 0640 leaves 040 and fails, while 0600
  // and 0400 leave 0 and pass.
  if (secret && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    error = file.string() + ": others may read or write this private key; chmod 600 it";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    error = file.string() + ": cannot read it";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ConsoleServer> ConsoleServer::Start(const ConsoleSettings& settings,
                                                    std::unique_ptr<ConsoleApp> app,
                                                    std::string& error) {
  // The constructor is private, so make_unique cannot be used. On each early return below the
  // destructor runs with `daemon_` still null.
  std::unique_ptr<ConsoleServer> server(new ConsoleServer(std::move(app)));
  server->tls_ = settings.tls();
  if (server->tls_ && (!ReadPem(settings.tls_cert, false, server->cert_, error) ||
                       !ReadPem(settings.tls_key, true, server->key_, error))) {
    error = "console: " + error;
    return nullptr;
  }
  // Made before the daemon, whose callbacks get the raw pointer from the first connection on.
  server->cutter_ = std::make_unique<LateCutter>(
      LateCutter::Limits{kRequestLimit, kNextRequestLimit, kConnectionLife, kConsoleConnections,
                         kPerAddressLimit, kPerBlockLimit});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(settings.port);
  inet_pton(AF_INET, settings.address.c_str(), &addr.sin_addr);
  // With a thread per connection a slow request holds up only its own client, but Answer, and so
  // the app's Handle, can run on several threads at once.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
  if (server->tls_) flags |= MHD_USE_TLS;
  // The option list of MHD_start_daemon is fixed at compile time, so the TLS part goes in as an
  // array, and plain HTTP passes an array holding just the end mark. The PEM texts are passed as
  // pointers into `cert_` and `key_`.
  MHD_OptionItem tls_options[] = {
      {MHD_OPTION_HTTPS_MEM_CERT, 0, server->cert_.data()},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, server->key_.data()},
      {MHD_OPTION_END, 0, nullptr},
  };
  MHD_OptionItem none[] = {{MHD_OPTION_END, 0, nullptr}};
  server->daemon_ = MHD_start_daemon(
      flags, settings.port, &mhd::AdmitPeer, server->cutter_.get(), &Answer, server.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_TIMEOUT,
      kConnectionTimeoutS, MHD_OPTION_CONNECTION_LIMIT, kConsoleConnections + kSpareConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddressLimit, MHD_OPTION_NOTIFY_CONNECTION,
      &mhd::TrackConnection, server->cutter_.get(), MHD_OPTION_NOTIFY_COMPLETED, &OnRequestDone,
      server->cutter_.get(), MHD_OPTION_ARRAY, server->tls_ ? tls_options : none, MHD_OPTION_END);
  if (!server->daemon_) {
    error = "console: cannot listen on " + settings.address + ":" + std::to_string(settings.port) +
            (server->tls_ ? " (address in use, or the certificate and key do not fit together?)"
                          : " (address in use?)");
    return nullptr;
  }
  // With port 0 in the settings the system picks one, so the real port is asked of the running
  // daemon before the app is told.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
  server->port_ = info ? info->port : settings.port;
  server->app_->ListensOn(server->port_);
  return server;
}

ConsoleServer::~ConsoleServer() {
  // Stopping ends the open requests through OnRequestDone, which needs the LateCutter; the members
  // are destroyed only after this body.
  if (daemon_) MHD_stop_daemon(daemon_);  // no callback runs after this
  sodium_memzero(key_.data(), key_.size());
}

}  // namespace gw::console
