// Request frames built from any field contents, oversized ones included. The
// builders must never write past the 258-byte frame, must refuse a payload
// exactly when it passes 255 bytes (leaving the frame all zeros), and must
// otherwise produce exactly the frame laid out by hand here.
#include <cstring>
#include <vector>

#include "Frame.h"
#include "FuzzInput.h"

namespace {

constexpr std::uint8_t kFill = 0xA5;  // stale bytes the builder must clear
constexpr std::size_t kGuardSize = 32;

// A frame with guard bytes on both sides: a write past either end shows in
// any build, not only under AddressSanitizer.
struct GuardedFrame {
  std::uint8_t before[kGuardSize];
  frame::RequestBuffer request;
  std::uint8_t after[kGuardSize];

  GuardedFrame() { std::memset(this, kFill, sizeof *this); }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuardSize; ++i)
      if (before[i] != kFill || after[i] != kFill) return false;
    return true;
  }
};

struct Expected {
  std::vector<std::uint8_t> payload;
  void Field(std::string_view text) {
    payload.insert(payload.end(), text.begin(), text.end());
    payload.push_back(0);
  }
  void Byte(std::uint8_t b) { payload.push_back(b); }
};

void CheckFrame(const GuardedFrame& g, bool built, frame::RequestKind kind, const Expected& e) {
  FUZZ_CHECK(g.GuardsIntact());
  const bool fits = e.payload.size() <= frame::kPayloadMax;
  FUZZ_CHECK(built == fits);
  const std::uint8_t* f = g.request;
  if (!built) {
    for (std::size_t i = 0; i < frame::kRequestSize; ++i) FUZZ_CHECK(f[i] == 0);
    return;
  }
  FUZZ_CHECK(f[frame::kFirstByteOffset] == frame::kFirstByte);
  FUZZ_CHECK(f[frame::kKindOffset] == kind);
  FUZZ_CHECK(f[frame::kLengthOffset] == e.payload.size());
  const std::uint8_t* payload = f + frame::kPayloadOffset;
  FUZZ_CHECK(e.payload.empty() || std::memcmp(payload, e.payload.data(), e.payload.size()) == 0);
  for (std::size_t i = e.payload.size(); i < frame::kPayloadMax; ++i) FUZZ_CHECK(payload[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FieldReader in(data, size);
  const std::uint8_t option = in.Byte();
  const std::string_view a = in.Field();
  const std::string_view b = in.Field();
  const std::string_view c = in.Field();

  {
    Expected e;
    e.Field(a);
    e.Field(b);
    GuardedFrame g;
    CheckFrame(g, frame::BuildLogin(g.request, a, b), frame::kLogin, e);
    frame::RequestBuffer exact;  // no slack around it: overruns are ASan's to catch
    frame::BuildLogin(exact, a, b);
  }
  {
    Expected e;
    e.Field(a);
    e.Field(b);
    e.Byte(option);
    e.Byte(0);
    e.Field(c);
    e.Byte(0);
    GuardedFrame g;
    CheckFrame(g, frame::BuildSubmit(g.request, a, b, option, c), frame::kSubmit, e);
    frame::RequestBuffer exact;
    frame::BuildSubmit(exact, a, b, option, c);
  }
  {
    Expected e;
    e.Field(a);
    e.Field(c);
    GuardedFrame g;
    CheckFrame(g, frame::BuildQuery(g.request, a, c), frame::kQuery, e);
    frame::RequestBuffer exact;
    frame::BuildQuery(exact, a, c);
  }
  return 0;
}
