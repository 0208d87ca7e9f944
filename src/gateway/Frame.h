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

enum RequestKind : std::uint8_t { kLogin = 0, kSubmit = 1, kQuery = 2 };

}  // namespace frame
