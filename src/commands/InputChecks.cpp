#include "InputChecks.h"

#include "resource.h"

namespace commands {

namespace {

CString Text(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

CString MalformedPhoneText(int slotNumber) {
  CString s;
  // The resource string is itself the format, so its conversions must match the single int passed
  // here.
  s.Format(Text(IDS_PHONE_MALFORMED).GetString(), slotNumber);
  return s;
}

}  // namespace

std::optional<CString> CheckCredentials(const CString& account, const CString& password) {
  if (account.IsEmpty()) return Text(IDS_ENTER_ACCOUNT);
  if (password.IsEmpty()) return Text(IDS_ENTER_PASSWORD);
  return std::nullopt;
}

InputVerdict CheckInput(const CString& account, const CString& password,
                        const CString (&phones)[kSlots], const CString& message, MessageRule rule) {
  InputVerdict verdict;
  verdict.failure = CheckCredentials(account, password);
  if (verdict.failure) return verdict;

  // Only the length counts: any bytes pass.
  for (int i = 0; i < kSlots; ++i) {
    const int length = phones[i].GetLength();
    if (length == 0) continue;
    if (length < kPhoneMinBytes) {
      verdict.failure = MalformedPhoneText(i + 1);
      return verdict;
    }
    ++verdict.filledSlots;
  }
  if (verdict.filledSlots == 0) {
    verdict.failure = Text(IDS_ENTER_PHONE);
    return verdict;
  }
  if (rule == MessageRule::Required && message.IsEmpty()) verdict.failure = Text(IDS_ENTER_MESSAGE);
  return verdict;
}

}  // namespace commands
