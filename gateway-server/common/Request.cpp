/*
 * Turns a fixed-size request frame into one of the request types, and builds reply frames.
 * ParseRequest checks the first byte, takes the kind from the second and the payload length from
 * the third, and hands a FieldReader over just that payload to the kind's parser. The reader keeps
 * its position between calls, so a parser must ask for its fields in frame order. Any deviation
 * gives Malformed, not a partly filled request.
 */
#include "common/Request.h"

#include <optional>

#include "common/Protocol.h"

namespace gw {
namespace {

// Walks the fields of a payload, never past its stated length.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* payload, std::size_t length) : p_(payload), length_(length) {}

  std::optional<std::string> Text() {
    auto field = View();
    if (!field) return std::nullopt;
    return std::string(*field);
  }
  // The next field in place, without copying it.
  std::optional<std::string_view> View() {
    // Without a NUL before the stated end there is no field and the position stays put. An empty
    // field is valid: it is a lone NUL.
    for (std::size_t end = pos_; end < length_; ++end) {
      if (p_[end] == 0) {
        std::string_view text(reinterpret_cast<const char*>(p_ + pos_), end - pos_);
        pos_ = end + 1;
        return text;
      }
    }
    return std::nullopt;
  }
  std::optional<std::uint8_t> Byte() {
    if (pos_ >= length_) return std::nullopt;
    return p_[pos_++];
  }
  bool Nul() {
    auto b = Byte();
    return b && *b == 0;
  }
  bool AtEnd() const { return pos_ == length_; }

 private:
  const std::uint8_t* p_;
  std::size_t length_;
  std::size_t pos_ = 0;
};

// The password goes straight from the frame into a Secret: no other copy.
Request ParseLogin(FieldReader& r) {
  auto account = r.Text();
  auto password = r.View();
  if (!account || !password || !r.AtEnd()) return Malformed{};
  Request request{std::in_place_type<LoginRequest>};
  auto& login = std::get<LoginRequest>(request);
  login.account = std::move(*account);
  login.password.Assign(*password);
  return request;
}

Request ParseSubmit(FieldReader& r) {
  auto number = r.Text();
  auto message = r.Text();
  auto option = r.Byte();
  // After two texts come the option byte and a NUL, then one more text and a second NUL, so the
  // shortest payload, with all three texts empty, is 6 bytes.
  if (!number || !message || !option || !r.Nul()) return Malformed{};
  auto extra = r.Text();
  if (!extra || !r.Nul() || !r.AtEnd()) return Malformed{};
  return SubmitRequest{std::move(*number), std::move(*message), *option, std::move(*extra)};
}

Request ParseQuery(FieldReader& r) {
  auto number = r.Text();
  auto reference = r.Text();
  if (!number || !reference || !r.AtEnd()) return Malformed{};
  return QueryRequest{std::move(*number), std::move(*reference)};
}

}  // namespace

// The length byte cannot state more than the frame holds.
static_assert(frame::kHeaderSize + 0xFF <= frame::kRequestSize);

Request ParseRequest(const RequestBytes& bytes) {
  std::size_t length = bytes[2];
  if (bytes[0] != 0) return Malformed{};
  FieldReader reader(bytes.data() + frame::kHeaderSize, length);
  switch (bytes[1]) {
    case frame::kLogin: return ParseLogin(reader);
    case frame::kSubmit: return ParseSubmit(reader);
    case frame::kQuery: return ParseQuery(reader);
    default: return Malformed{};
  }
}

std::string MakeReply(std::uint8_t status, std::string_view text) {
  // A longer text loses its end; a shorter one is not padded.
  text = text.substr(0, frame::kReplySize - 2);  // room for the status byte and the NUL
  std::string reply(1, static_cast<char>(status));
  reply.append(text);
  reply.push_back('\0');
  return reply;
}

std::string TryLaterReply() {
  return MakeReply(status::kStoreFailed, ReplyText(text::kStoreFailed));
}

}  // namespace gw
