// The local gateway's reading of request frames from any 258 bytes, and its
// reply frames from any text. A frame it takes as well formed is exactly the
// frame the client would build from the fields it read; a frame the client
// builds reads back as its own fields; a reply it writes is one the client
// parses back to the status and the text as cut.
#include <algorithm>
#include <cstring>
#include <variant>

#include "Frame.h"
#include "FuzzInput.h"
#include "common/Request.h"

namespace {

// The client's frame for a request the gateway read.
struct Rebuild {
  frame::RequestBuffer& out;
  bool operator()(const gw::Malformed&) const { return false; }
  bool operator()(const gw::LoginRequest& r) const { return frame::BuildLogin(out, r.account, r.password.View()); }
  bool operator()(const gw::SubmitRequest& r) const {
    return frame::BuildSubmit(out, r.number, r.message, r.option, r.extra);
  }
  bool operator()(const gw::QueryRequest& r) const { return frame::BuildQuery(out, r.number, r.reference); }
};

void CheckParsedFrame(const gw::RequestBytes& bytes) {
  gw::Request request = gw::ParseRequest(bytes);
  if (std::holds_alternative<gw::Malformed>(request)) return;
  frame::RequestBuffer rebuilt;
  FUZZ_CHECK(std::visit(Rebuild{rebuilt}, request));
  // The gateway reads no byte past the payload length, so only that much
  // must match.
  const std::size_t used = frame::kHeaderSize + bytes[frame::kLengthOffset];
  FUZZ_CHECK(std::memcmp(rebuilt, bytes.data(), used) == 0);
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

gw::RequestBytes AsBytes(const frame::RequestBuffer& request) {
  gw::RequestBytes bytes;
  std::memcpy(bytes.data(), request, bytes.size());
  return bytes;
}

void CheckClientFrames(std::string_view a, std::string_view b, std::string_view c, std::uint8_t option) {
  if (HasNul(a) || HasNul(b) || HasNul(c)) return;  // texts never hold a NUL
  frame::RequestBuffer request;
  if (frame::BuildLogin(request, a, b)) {
    gw::Request r = gw::ParseRequest(AsBytes(request));
    auto* login = std::get_if<gw::LoginRequest>(&r);
    FUZZ_CHECK(login && login->account == a && login->password.View() == b);
  }
  if (frame::BuildSubmit(request, a, b, option, c)) {
    gw::Request r = gw::ParseRequest(AsBytes(request));
    auto* submit = std::get_if<gw::SubmitRequest>(&r);
    FUZZ_CHECK(submit && submit->number == a && submit->message == b && submit->option == option &&
               submit->extra == c);
  }
  if (frame::BuildQuery(request, a, c)) {
    gw::Request r = gw::ParseRequest(AsBytes(request));
    auto* query = std::get_if<gw::QueryRequest>(&r);
    FUZZ_CHECK(query && query->number == a && query->reference == c);
  }
}

void CheckReply(std::uint8_t status, std::string_view text) {
  std::string reply = gw::MakeReply(status, text);
  FUZZ_CHECK(!reply.empty() && reply.size() <= frame::kReplySize);
  FUZZ_CHECK(reply.back() == '\0');
  frame::ReplyBuffer buffer;
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, reply.data(), reply.size());
  frame::Reply parsed = frame::ParseReply(buffer);
  FUZZ_CHECK(parsed.status == status);
  std::string_view cut = text.substr(0, reply.size() - 2);
  FUZZ_CHECK(parsed.text == cut.substr(0, cut.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gw::RequestBytes bytes{};
  std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
  CheckParsedFrame(bytes);

  fuzz::FieldReader in(data, size);
  const std::uint8_t option = in.Byte();
  const std::string_view a = in.Field();
  const std::string_view b = in.Field();
  const std::string_view c = in.Field();
  CheckClientFrames(a, b, c, option);
  CheckReply(option, b);
  return 0;
}
