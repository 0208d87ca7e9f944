// The credentials file's bytes as any editor, crash or attacker may leave
// them: the two reads must stay inside the bytes and keep their limits, a
// second field that does not open must come back as its first 79 bytes, and
// what the program writes must read back as it was.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Credentials.h"
#include "FuzzInput.h"
#include "dataprotect.h"

namespace {

constexpr char kLf = '\n';

bool IsPrintableWord(std::string_view word) {
  for (char c : word)
    if (c <= ' ' || c > '~') return false;
  return true;
}

void CheckRead(std::string_view bytes) {
  credentials::Fields f = credentials::ParseFields(bytes);
  FUZZ_CHECK(f.account.size() <= credentials::kAccountReadMax);
  FUZZ_CHECK(bytes.substr(0, f.account.size()) == f.account);
  FUZZ_CHECK(f.account.find(kLf) == std::string::npos);
  FUZZ_CHECK(f.second.find(kLf) == std::string::npos);
  // A field ends at a NUL: none reaches the dialog's texts.
  FUZZ_CHECK(f.account.find('\0') == std::string::npos);
  FUZZ_CHECK(f.second.find('\0') == std::string::npos);
  FUZZ_CHECK(f.second.empty() || bytes.find(f.second) != std::string_view::npos);

  std::string password = credentials::PasswordFromField(f.second);
  std::string opened;
  if (!UnprotectData(f.second, &opened))
    FUZZ_CHECK(password == f.second.substr(0, credentials::kPlainPasswordMax));
  else
    FUZZ_CHECK(password == opened);
}

// What WriteCredentials would store for this account and password reads back
// the same, for every account the first read can hold whole (a dialog text
// never holds a NUL, and the reader ends a field at one).
void CheckRoundTrip(std::string_view account, std::string_view password) {
  std::string word;
  if (!ProtectData(password, &word)) return;
  FUZZ_CHECK(!word.empty() && IsPrintableWord(word));
  if (account.size() >= credentials::kAccountReadMax || account.find(kLf) != std::string_view::npos ||
      account.find('\0') != std::string_view::npos)
    return;
  credentials::Fields f = credentials::ParseFields(credentials::ComposeFile(account, word));
  FUZZ_CHECK(f.account == account);
  FUZZ_CHECK(f.second == word);
  FUZZ_CHECK(credentials::PasswordFromField(f.second) == password);
}

}  // namespace

// The per-user key lives under XDG_CONFIG_HOME: a directory of this run, so
// fuzzing never touches the user's own key.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/sorvane-fuzz-credentials-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("XDG_CONFIG_HOME", dir, 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRead(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::FieldReader in(data, size);
  std::string_view account = in.Field();
  std::string_view password = in.Field();
  CheckRoundTrip(account, password);
  return 0;
}
