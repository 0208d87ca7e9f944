// One gateway answer kept per phone slot: a status byte and a reply text of
// at most 127 bytes, NUL-terminated, zero-filled after the NUL. All zero
// means no answer.
#pragma once

#include <cstdint>
#include <cstring>

#include "CString.h"

struct ResultSlot {
  static constexpr int kTextMax = 127;

  std::uint8_t status;
  char text[kTextMax + 1];

  void Clear() { std::memset(this, 0, sizeof *this); }
  // Clears the record, then stores status and the first 127 bytes of reply.
  void Store(int statusByte, const CString& reply);
  CString Text() const { return CString(text); }
  bool HasText() const { return text[0] != '\0'; }
};

static_assert(sizeof(ResultSlot) == 129, "ResultSlot is 129 bytes");

inline void ResultSlot::Store(int statusByte, const CString& reply) {
  Clear();
  status = static_cast<std::uint8_t>(statusByte);
  int n = reply.GetLength() < kTextMax ? reply.GetLength() : kTextMax;
  std::memcpy(text, reply.GetString(), static_cast<std::size_t>(n));
}
