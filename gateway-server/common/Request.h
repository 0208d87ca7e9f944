// Reading request frames and writing reply frames: pure bytes, no sockets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Frame.h"
#include "common/Secret.h"

namespace gw {

using RequestBytes = std::array<std::uint8_t, frame::kRequestSize>;

struct Malformed {};
struct LoginRequest {
  std::string account;
  Secret password;  // wiped when the request goes away
};
struct SubmitRequest {
  std::string number;
  std::string message;
  std::uint8_t option = 0;
  std::string extra;
};
struct QueryRequest {
  std::string number;
  std::string reference;
};
using Request = std::variant<Malformed, LoginRequest, SubmitRequest, QueryRequest>;

// A frame is well formed when its first byte is 0, its kind is known and its
// payload length ends exactly after the kind's NUL-terminated fields.
Request ParseRequest(const RequestBytes& bytes);

// The reply frame: the status byte, the text cut to fit, one NUL.
std::string MakeReply(std::uint8_t status, std::string_view text);
// Status 4 with its text: the gateway's own trouble (store, accounts, too
// busy), so the client may try again later.
std::string TryLaterReply();

}  // namespace gw
