// The gateway's wire format: fixed 258-byte request frames and reply frames
// of at most 129 bytes. Pure byte code: no sockets, no heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace frame {

constexpr std::size_t kRequestSize = 258;
constexpr std::size_t kHeaderSize = 3;  // first byte, request kind, payload length
constexpr std::size_t kPayloadMax = kRequestSize - kHeaderSize;  // 255
constexpr std::size_t kReplySize = 129;
constexpr std::size_t kReplyTextMax = kReplySize - 1;  // 128

// Request header bytes.
constexpr std::size_t kFirstByteOffset = 0;
constexpr std::size_t kKindOffset = 1;
constexpr std::size_t kLengthOffset = 2;
constexpr std::size_t kPayloadOffset = kHeaderSize;
constexpr std::uint8_t kFirstByte = 0;

// Reply bytes.
constexpr std::size_t kStatusOffset = 0;
constexpr std::size_t kReplyTextOffset = 1;

enum RequestKind : std::uint8_t { kLogin = 0, kSubmit = 1, kQuery = 2 };

// Bytes a payload spends besides its texts: one NUL per text, and for a
// submit the option byte, its NUL and the closing NUL.
constexpr std::size_t kLoginOverhead = 2;
constexpr std::size_t kSubmitOverhead = 6;
constexpr std::size_t kQueryOverhead = 2;

using RequestBuffer = std::uint8_t[kRequestSize];
using ReplyBuffer = std::uint8_t[kReplySize];

// Copies the text's bytes into the payload from `position` on, writes one NUL
// after them and returns the position after that NUL. Writes nothing else;
// the caller makes sure the field fits.
std::size_t PackField(std::uint8_t* payload, std::string_view text, std::size_t position);

// Each builder clears the whole request and lays one request into it. A
// payload that would pass kPayloadMax bytes is refused: false, and the
// request is left all zeros.
bool BuildLogin(RequestBuffer& request, std::string_view account, std::string_view password);
bool BuildSubmit(RequestBuffer& request, std::string_view phone, std::string_view message,
                 std::uint8_t option, std::string_view extra);
bool BuildQuery(RequestBuffer& request, std::string_view phone, std::string_view reference);

// A reply read in place: the status byte and the reply text, which ends at
// the first NUL after the status byte or after kReplyTextMax bytes. The text
// points into the reply buffer.
struct Reply {
  std::uint8_t status;
  std::string_view text;
};
Reply ParseReply(const ReplyBuffer& reply);

}  // namespace frame
