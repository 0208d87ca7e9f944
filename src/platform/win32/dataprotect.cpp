// Per-user data protection over DPAPI: CryptProtectData binds the sealed
// bytes to the current user's logon credentials on this machine; the sealed
// blob is written as base64 without line breaks (A-Z a-z 0-9 + / =), one
// word of printable ASCII. A fixed entropy keeps other programs of the same
// user that call CryptUnprotectData blindly from opening it.
#include "dataprotect.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace {

constexpr char kEntropy[] = "Sorvane.dataprotect";  // sizeof counts its NUL
constexpr DWORD kProtectFlags = CRYPTPROTECT_UI_FORBIDDEN;
constexpr DWORD kBase64Flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;

DATA_BLOB BlobOf(const void* data, std::size_t n) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(n);
  blob.pbData = static_cast<BYTE*>(const_cast<void*>(data));
  return blob;
}

// Owns a blob that DPAPI allocated with LocalAlloc; wipes it before freeing.
class LocalBlob {
 public:
  LocalBlob() { m_blob.cbData = 0, m_blob.pbData = nullptr; }
  ~LocalBlob() {
    if (!m_blob.pbData) return;
    SecureZeroMemory(m_blob.pbData, m_blob.cbData);
    LocalFree(m_blob.pbData);
  }
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;

  DATA_BLOB* Get() { return &m_blob; }

 private:
  DATA_BLOB m_blob;
};

bool ToBase64(const DATA_BLOB& blob, std::string* word) {
  DWORD length = 0;
  if (!CryptBinaryToStringA(blob.pbData, blob.cbData, kBase64Flags, nullptr, &length)) return false;
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(blob.pbData, blob.cbData, kBase64Flags, text.data(), &length))
    return false;
  text.resize(length);  // without the terminating NUL
  *word = std::move(text);
  return true;
}

// Only the exact form ToBase64 writes: no whitespace or other characters
// that the system's decoder would skip.
bool IsBase64Word(std::string_view word) {
  if (word.empty() || word.size() % 4 != 0) return false;
  for (char c : word) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

bool FromBase64(std::string_view word, std::vector<BYTE>* bytes) {
  if (!IsBase64Word(word)) return false;
  const DWORD n = static_cast<DWORD>(word.size());
  DWORD length = 0;
  if (!CryptStringToBinaryA(word.data(), n, CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                            nullptr))
    return false;
  bytes->resize(length);
  return CryptStringToBinaryA(word.data(), n, CRYPT_STRING_BASE64, bytes->data(), &length, nullptr,
                              nullptr) != FALSE;
}

}  // namespace

bool ProtectData(std::string_view plain, std::string* word) {
  DATA_BLOB in = BlobOf(plain.data(), plain.size());
  DATA_BLOB entropy = BlobOf(kEntropy, sizeof kEntropy);
  LocalBlob sealed;
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, kProtectFlags, sealed.Get()))
    return false;
  return ToBase64(*sealed.Get(), word);
}

bool UnprotectData(std::string_view word, std::string* plain) {
  std::vector<BYTE> bytes;
  if (!FromBase64(word, &bytes)) return false;
  DATA_BLOB in = BlobOf(bytes.data(), bytes.size());
  DATA_BLOB entropy = BlobOf(kEntropy, sizeof kEntropy);
  LocalBlob opened;
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, kProtectFlags, opened.Get()))
    return false;
  DATA_BLOB* out = opened.Get();
  plain->assign(reinterpret_cast<const char*>(out->pbData), out->cbData);
  return true;
}

void MemZero(std::string* bytes) {
  bytes->resize(bytes->capacity());
  SecureZeroMemory(bytes->data(), bytes->size());
  bytes->clear();
}
