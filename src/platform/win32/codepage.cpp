// UTF-8 helpers over the system's code-page conversion. An invalid sequence
// decodes to U+FFFD, and a character with no form in the ANSI code page
// encodes as the default character and is reported, as in the POSIX build:
// WC_NO_BEST_FIT_CHARS keeps the system from quietly writing a look-alike
// ('e' for U+00E9) that the user never typed.
#include "codepage.h"

#include <windows.h>

namespace {

std::wstring Decode(unsigned int codePage, std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int n = static_cast<int>(bytes.size());
  int needed = MultiByteToWideChar(codePage, 0, bytes.data(), n, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  int got = MultiByteToWideChar(codePage, 0, bytes.data(), n, wide.data(), needed);
  wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return wide;
}

// lossy may be given only for the ANSI code page: UTF-8 has no default
// character.
std::string Encode(unsigned int codePage, const std::wstring& wide, BOOL* lossy) {
  if (wide.empty()) return std::string();
  const int n = static_cast<int>(wide.size());
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int needed = WideCharToMultiByte(codePage, flags, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  int got =
      WideCharToMultiByte(codePage, flags, wide.data(), n, bytes.data(), needed, nullptr, lossy);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  return Encode(CP_UTF8, Decode(CP_ACP, ansi), nullptr);
}

std::string Utf8ToAnsi(std::string_view utf8, bool* lossy) {
  BOOL used = FALSE;
  std::string out = Encode(CP_ACP, Decode(CP_UTF8, utf8), &used);
  if (lossy) *lossy = used != FALSE;
  return out;
}
