// Reply frames as any peer might send them: the input is what one receive
// delivered (up to 129 bytes land in the zeroed reply buffer). The parsed
// text must stay inside the buffer and end where the frame says, and the
// code-page round trip that Submit and Query apply must fit the client's
// fixed buffers.
#include <algorithm>
#include <cstring>
#include <string>

#include "Frame.h"
#include "FuzzInput.h"
#include "codepage.h"

namespace {

// The client's conversion buffers: a reply text of at most 128 bytes decodes
// to at most 128 UTF-16 units, each of which encodes to at most two bytes.
constexpr int kWideMax = static_cast<int>(frame::kReplyTextMax);
constexpr int kAnsiMax = 2 * kWideMax;

void CheckParse(const frame::ReplyBuffer& reply, std::size_t received) {
  frame::Reply r = frame::ParseReply(reply);
  const char* begin = reinterpret_cast<const char*>(reply + frame::kReplyTextOffset);
  FUZZ_CHECK(r.status == reply[frame::kStatusOffset]);
  FUZZ_CHECK(r.text.data() == begin);
  FUZZ_CHECK(r.text.size() <= frame::kReplyTextMax);
  FUZZ_CHECK(r.text.find('\0') == std::string_view::npos);
  if (r.text.size() < frame::kReplyTextMax) FUZZ_CHECK(begin[r.text.size()] == '\0');
  // Bytes that were never received read as 0.
  if (received < frame::kReplySize) FUZZ_CHECK(r.text.size() + 1 <= std::max<std::size_t>(received, 1));
}

std::string RoundTrip(std::string_view text) {
  WCHAR wide[kWideMax];
  int wideLength =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide, kWideMax);
  FUZZ_CHECK(wideLength > 0 && wideLength <= kWideMax);
  char ansi[kAnsiMax];
  int ansiLength = WideCharToMultiByte(CP_ACP, 0, wide, wideLength, ansi, kAnsiMax, nullptr, nullptr);
  FUZZ_CHECK(ansiLength > 0 && ansiLength <= kAnsiMax);
  return std::string(ansi, static_cast<std::size_t>(ansiLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  frame::ReplyBuffer reply;
  std::memset(reply, 0, sizeof reply);
  std::size_t received = std::min(size, frame::kReplySize);
  if (received) std::memcpy(reply, data, received);
  CheckParse(reply, received);

  frame::Reply r = frame::ParseReply(reply);
  if (!r.text.empty()) {
    std::string once = RoundTrip(r.text);
    FUZZ_CHECK(once.find('\0') == std::string::npos);
    // What the conversion hands back is text it renders unchanged.
    if (once.size() <= frame::kReplyTextMax) FUZZ_CHECK(RoundTrip(once) == once);
  }
  return 0;
}
