// A client of the installed gateway for the service test, run inside the
// container on its loopback address; the requests are the tests' raw
// client's. Every command logs in first and exits 0 only when each answer
// is the one wanted.
//   service_client PORT ACCOUNT PASSWORD submit NUMBER TEXT
//       prints the reference of the one message stored
//   service_client PORT ACCOUNT PASSWORD stream NUMBER COUNT FILE
//       submits COUNT messages one after the other and appends each
//       reference to FILE the moment its answer came (flushed at once)
//   service_client PORT ACCOUNT PASSWORD query NUMBER REFERENCE
//       prints the query's status and text (CP950 as it came)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RawClient.h"

namespace {

constexpr int kUsage = 2;

int Usage() {
  std::fputs("usage: service_client PORT ACCOUNT PASSWORD submit NUMBER TEXT\n"
             "       service_client PORT ACCOUNT PASSWORD stream NUMBER COUNT FILE\n"
             "       service_client PORT ACCOUNT PASSWORD query NUMBER REFERENCE\n",
             stderr);
  return kUsage;
}

bool Answered(const srvtest::Reply& reply, const char* what) {
  if (reply.status == 0) return true;
  std::fprintf(stderr, "service_client: %s answered status %d (%s)\n", what, reply.status,
               reply.status < 0 ? "no answer" : reply.text.c_str());
  return false;
}

int Submit(srvtest::RawClient& client, const std::string& number, const std::string& text) {
  srvtest::Reply reply = client.Ask(srvtest::SubmitFrame(number, text));
  if (!Answered(reply, "submit")) return 1;
  std::printf("%s\n", reply.text.c_str());
  return 0;
}

int Stream(srvtest::RawClient& client, const std::string& number, int count, const char* file) {
  std::FILE* out = std::fopen(file, "a");
  if (!out) {
    std::perror(file);
    return 1;
  }
  int failed = 0;
  for (int i = 0; i < count && !failed; ++i) {
    srvtest::Reply reply = client.Ask(srvtest::SubmitFrame(number, "stream " + std::to_string(i)));
    if (Answered(reply, "submit")) {
      std::fprintf(out, "%s\n", reply.text.c_str());
      std::fflush(out);
    } else {
      failed = 1;
    }
  }
  std::fclose(out);
  return failed;
}

int Query(srvtest::RawClient& client, const std::string& number, const std::string& reference) {
  srvtest::Reply reply = client.Ask(srvtest::QueryFrame(number, reference));
  if (reply.status < 0) {
    std::fputs("service_client: no answer to the query\n", stderr);
    return 1;
  }
  std::printf("%d %s\n", reply.status, reply.text.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return Usage();
  int port = std::atoi(argv[1]);
  std::string command = argv[4];
  srvtest::RawClient client(static_cast<std::uint16_t>(port));
  if (!client.connected()) {
    std::fprintf(stderr, "service_client: cannot connect to 127.0.0.1:%d\n", port);
    return 1;
  }
  if (!Answered(client.Ask(srvtest::LoginFrame(argv[2], argv[3])), "login")) return 1;
  if (command == "submit" && argc == 7) return Submit(client, argv[5], argv[6]);
  if (command == "stream" && argc == 8) return Stream(client, argv[5], std::atoi(argv[6]), argv[7]);
  if (command == "query" && argc == 7) return Query(client, argv[5], argv[6]);
  return Usage();
}
