// Per-user data protection over libsodium. Each user has one 32-byte random
// key in their configuration directory:
//   $XDG_CONFIG_HOME/Sorvane/dataprotect.key   (XDG_CONFIG_HOME absolute), else
//   $HOME/.config/Sorvane/dataprotect.key      (HOME absolute), else
//   <home from the password database>/.config/Sorvane/dataprotect.key
// The directory is made with mode 0700 and the key file with mode 0600; the
// key is written to a temporary file and linked into place without
// replacing anything, so processes racing on the first use end with one key.
// A key file that is a symbolic link, is not a regular file of 32 bytes, is
// not owned by the user, or grants group or others any access is not used.
//
// Sealed form: URL-safe base64 without padding of
//   nonce (24 random bytes) || XChaCha20-Poly1305 (IETF AEAD) ciphertext+tag
// with additional data
//   "Sorvane.dataprotect" NUL, format version (1 byte), user id (4 bytes,
//   big-endian), contents of /etc/machine-id without trailing whitespace
//   (nothing when it cannot be read)
// so a word opens only under the same key, format version, user and machine.
#include "dataprotect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr char kAppDirName[] = "Sorvane";
constexpr char kKeyFileName[] = "dataprotect.key";
constexpr char kTempPrefix[] = ".dataprotect.key.";
constexpr char kDefaultConfigDir[] = "/.config";
constexpr char kMachineIdPath[] = "/etc/machine-id";
constexpr mode_t kDirMode = 0700;
constexpr mode_t kKeyMode = 0600;
constexpr mode_t kGroupOtherBits = 077;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kMachineIdMax = 128;
constexpr std::size_t kTempNameRandomBytes = 8;
constexpr std::size_t kPasswdBufferFallback = 16384;
// Read, create, and read again: the last read finds the key of whichever
// process won a race to create it.
constexpr int kKeyAttempts = 3;
constexpr char kAdTag[] = "Sorvane.dataprotect";  // sizeof counts its NUL
constexpr unsigned char kFormatVersion = 1;
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

  bool Ok() const { return m_fd >= 0; }
  int Get() const { return m_fd; }
  bool Close() {
    if (m_fd < 0) return true;
    return close(std::exchange(m_fd, -1)) == 0;
  }

 private:
  int m_fd;
};

// The key bytes; wiped when they go out of scope.
class Key {
 public:
  Key() = default;
  ~Key() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  unsigned char* Data() { return m_bytes.data(); }

 private:
  std::array<unsigned char, kKeyBytes> m_bytes{};
};

bool ReadFull(int fd, unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const unsigned char* buf, std::size_t n) {
  std::size_t put = 0;
  while (put < n) {
    ssize_t w = write(fd, buf + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    put += static_cast<std::size_t>(w);
  }
  return true;
}

// The user's home directory: $HOME when it is an absolute path, as desktop
// programs take it, else the effective user's entry in the password database.
// secure_getenv gives no HOME to a set-user-ID or set-group-ID program.
std::string HomeDirectory() {
  const char* home = secure_getenv("HOME");
  if (home && home[0] == '/') return home;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : kPasswdBufferFallback);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

// The user's configuration directory; empty when there is none. A relative
// XDG_CONFIG_HOME is not valid and is ignored.
std::string ConfigBase() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  std::string home = HomeDirectory();
  if (home.empty() || home[0] != '/') return {};
  return home + kDefaultConfigDir;
}

// Opens (creating it when missing) the application's directory in the
// user's configuration directory. A directory owned by someone else is not
// used.
Fd OpenAppDir(bool create) {
  std::string base = ConfigBase();
  if (base.empty()) return Fd();
  if (create && mkdir(base.c_str(), kDirMode) != 0 && errno != EEXIST) return Fd();
  Fd baseFd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd.Ok()) return Fd();
  bool created = create && mkdirat(baseFd.Get(), kAppDirName, kDirMode) == 0;
  if (create && !created && errno != EEXIST) return Fd();
  Fd dir(openat(baseFd.Get(), kAppDirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Ok()) return Fd();
  struct stat st {};
  if (fstat(dir.Get(), &st) != 0 || st.st_uid != geteuid()) return Fd();
  // mkdir applies the umask; the directory we made gets exactly 0700.
  if (created && fchmod(dir.Get(), kDirMode) != 0) return Fd();
  return dir;
}

enum class KeyRead { kOk, kMissing, kUnusable };

bool KeyFileAcceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & kGroupOtherBits) == 0 &&
         st.st_size == static_cast<off_t>(kKeyBytes);
}

KeyRead ReadKey(int dir, Key* key) {
  // O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a FIFO planted in
  // its place from blocking the open.
  Fd fd(openat(dir, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Ok()) return errno == ENOENT ? KeyRead::kMissing : KeyRead::kUnusable;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !KeyFileAcceptable(st)) return KeyRead::kUnusable;
  return ReadFull(fd.Get(), key->Data(), kKeyBytes) ? KeyRead::kOk : KeyRead::kUnusable;
}

std::string TempKeyName() {
  std::array<unsigned char, kTempNameRandomBytes> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, kTempNameRandomBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  return std::string(kTempPrefix) + hex.data();
}

// Puts the temporary file in place under the key's name unless a key is
// already there. TRUE when a key file now exists, ours or another's.
bool PlaceWithoutReplacing(int dir, const char* temp) {
  if (linkat(dir, temp, dir, kKeyFileName, 0) == 0 || errno == EEXIST) return true;
  // File systems without hard links: a rename that refuses to replace.
  return renameat2(dir, temp, dir, kKeyFileName, RENAME_NOREPLACE) == 0 || errno == EEXIST;
}

// Writes a fresh random key to a temporary file and links it into place.
bool CreateKey(int dir) {
  Key key;
  randombytes_buf(key.Data(), kKeyBytes);
  std::string temp = TempKeyName();
  Fd fd(openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyMode));
  if (!fd.Ok()) return false;
  bool written = fchmod(fd.Get(), kKeyMode) == 0 && WriteFull(fd.Get(), key.Data(), kKeyBytes) &&
                 fsync(fd.Get()) == 0;
  written = fd.Close() && written;
  bool placed = written && PlaceWithoutReplacing(dir, temp.c_str());
  unlinkat(dir, temp.c_str(), 0);  // gone already after a rename
  return placed;
}

// The user's key. Sealing creates it on first use; opening never does, as a
// new key could not open an old word anyway.
bool LoadKey(Key* key, bool create) {
  if (!SodiumReady()) return false;
  Fd dir = OpenAppDir(create);
  if (!dir.Ok()) return false;
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    switch (ReadKey(dir.Get(), key)) {
      case KeyRead::kOk:
        return true;
      case KeyRead::kUnusable:
        return false;
      case KeyRead::kMissing:
        if (!create || !CreateKey(dir.Get())) return false;
        break;
    }
  }
  return false;
}

bool IsTrailingSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string MachineId() {
  Fd fd(open(kMachineIdPath, O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.Ok()) return {};
  std::array<unsigned char, kMachineIdMax> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t r = read(fd.Get(), buf.data() + got, buf.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  while (got > 0 && IsTrailingSpace(buf[got - 1])) --got;
  return std::string(reinterpret_cast<const char*>(buf.data()), got);
}

std::string AdditionalData() {
  std::string ad(kAdTag, sizeof kAdTag);
  ad.push_back(static_cast<char>(kFormatVersion));
  std::uint32_t uid = static_cast<std::uint32_t>(geteuid());
  for (int shift = 24; shift >= 0; shift -= 8)
    ad.push_back(static_cast<char>((uid >> shift) & 0xFF));
  ad += MachineId();
  return ad;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool ProtectData(std::string_view plain, std::string* word) {
  Key key;
  if (!LoadKey(&key, /*create=*/true)) return false;
  std::string ad = AdditionalData();
  std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
  randombytes_buf(sealed.data(), kNonceBytes);
  unsigned long long sealedLength = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &sealedLength,
                                             Bytes(plain), plain.size(), Bytes(ad), ad.size(),
                                             nullptr, sealed.data(), key.Data());
  std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), kBase64Variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), kBase64Variant);
  encoded.resize(std::strlen(encoded.c_str()));
  *word = std::move(encoded);
  return true;
}

bool UnprotectData(std::string_view word, std::string* plain) {
  if (!SodiumReady()) return false;
  std::vector<unsigned char> sealed(word.size() / 4 * 3 + 3);
  std::size_t sealedLength = 0;
  const char* end = nullptr;
  if (sodium_base642bin(sealed.data(), sealed.size(), word.data(), word.size(), nullptr,
                        &sealedLength, &end, kBase64Variant) != 0 ||
      end != word.data() + word.size() || sealedLength < kNonceBytes + kTagBytes) {
    return false;
  }
  Key key;
  if (!LoadKey(&key, /*create=*/false)) return false;
  std::string ad = AdditionalData();
  std::string opened(sealedLength - kNonceBytes - kTagBytes, '\0');
  unsigned long long openedLength = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(opened.data()), &openedLength, nullptr,
          sealed.data() + kNonceBytes, sealedLength - kNonceBytes, Bytes(ad), ad.size(),
          sealed.data(), key.Data()) != 0) {
    MemZero(&opened);
    return false;
  }
  plain->swap(opened);
  MemZero(&opened);  // now the caller's old contents
  return true;
}

void MemZero(std::string* bytes) {
  bytes->resize(bytes->capacity());
  sodium_memzero(bytes->data(), bytes->size());
  bytes->clear();
}
