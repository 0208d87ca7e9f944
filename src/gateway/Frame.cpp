/*
 * Lays login, submit and query requests into fixed frames and splits a reply into status and text.
 * Each builder clears the frame, checks that the payload fits, writes the header, then packs the
 * fields, carrying the position forward. The final position becomes the payload length, so it is
 * written last.
 */
#include "Frame.h"

#include <cstring>

namespace frame {

namespace {

void Clear(RequestBuffer& request) { std::memset(request, 0, kRequestSize); }

// Writes the header of a cleared request but the payload length.
void StartRequest(RequestBuffer& request, RequestKind kind) {
  request[kFirstByteOffset] = kFirstByte;
  request[kKindOffset] = kind;
}

void FinishRequest(RequestBuffer& request, std::size_t payloadLength) {
  // The cast loses nothing: Fits has already capped the payload at 255, the largest value one byte
  // holds.
  request[kLengthOffset] = static_cast<std::uint8_t>(payloadLength);
}

// Each length is tested on its own first, so the sum cannot wrap.
bool Fits(std::size_t overhead, std::size_t a, std::size_t b, std::size_t c = 0) {
  if (a > kPayloadMax || b > kPayloadMax || c > kPayloadMax) return false;
  // For a submit, texts of 10, 239 and 0 bytes plus 6 of overhead make 255 and pass; one more byte
  // is refused.
  return a + b + c + overhead <= kPayloadMax;
}

}  // namespace

std::size_t PackField(std::uint8_t* payload, std::string_view text, std::size_t position) {
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(payload + position, text.data(), text.size());
  payload[position + text.size()] = 0;
  return position + text.size() + 1;
}

bool BuildLogin(RequestBuffer& request, std::string_view account, std::string_view password) {
  Clear(request);
  if (!Fits(kLoginOverhead, account.size(), password.size())) return false;
  StartRequest(request, kLogin);
  std::uint8_t* payload = request + kPayloadOffset;
  std::size_t pos = PackField(payload, account, 0);
  pos = PackField(payload, password, pos);
  FinishRequest(request, pos);
  return true;
}

bool BuildSubmit(RequestBuffer& request, std::string_view phone, std::string_view message,
                 std::uint8_t option, std::string_view extra) {
  Clear(request);
  if (!Fits(kSubmitOverhead, phone.size(), message.size(), extra.size())) return false;
  StartRequest(request, kSubmit);
  std::uint8_t* payload = request + kPayloadOffset;
  std::size_t pos = PackField(payload, phone, 0);
  pos = PackField(payload, message, pos);
  // With a 10-byte phone, a 5-byte message and an empty extra, the option lands at 17 and the
  // payload ends at 21: 15 text bytes plus kSubmitOverhead.
  payload[pos++] = option;
  payload[pos++] = 0;
  pos = PackField(payload, extra, pos);
  payload[pos++] = 0;  // closing NUL
  FinishRequest(request, pos);
  return true;
}

bool BuildQuery(RequestBuffer& request, std::string_view phone, std::string_view reference) {
  Clear(request);
  if (!Fits(kQueryOverhead, phone.size(), reference.size())) return false;
  StartRequest(request, kQuery);
  std::uint8_t* payload = request + kPayloadOffset;
  std::size_t pos = PackField(payload, phone, 0);
  pos = PackField(payload, reference, pos);
  FinishRequest(request, pos);
  return true;
}

Reply ParseReply(const ReplyBuffer& reply) {
  const std::uint8_t* text = reply + kReplyTextOffset;
  // The search covers all 128 text bytes however many arrived, so a shorter text needs a NUL after
  // it.
  const void* nul = std::memchr(text, 0, kReplyTextMax);
  std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - text) : kReplyTextMax;
  return Reply{reply[kStatusOffset], std::string_view(reinterpret_cast<const char*>(text), length)};
}

}  // namespace frame
