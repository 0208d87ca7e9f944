// The input checks that the send command and the status query share, in
// their fixed order. Each returns the text to show for the first check that
// fails, or nothing when the input passes.
#pragma once

#include <optional>

#include "CString.h"
#include "Commands.h"

namespace commands {

// A number shorter than this (but not empty) is malformed.
constexpr int kPhoneMinBytes = 9;

// The message check belongs to the send command only.
enum class MessageRule { Required, NotChecked };

struct InputVerdict {
  std::optional<CString> failure;  // the text to show; empty when all passed
  int filledSlots = 0;             // slots whose number passed the phone check
};

// Account, then password: the checks that the connection test makes too.
std::optional<CString> CheckCredentials(const CString& account, const CString& password);

// Account, password, the phone slots in order (the first malformed slot is
// the one reported), at least one number, then the message if required.
InputVerdict CheckInput(const CString& account, const CString& password,
                        const CString (&phones)[kSlots], const CString& message, MessageRule rule);

}  // namespace commands
