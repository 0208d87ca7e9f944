/*
 * Reads and writes a file of account names, password hashes and optional roles, and checks
 * passwords against such hashes. LoadAccounts gets the text from ReadAccountsFile, parses it line
 * by line and merges repeated names; SaveAccounts builds the text anew, writes it to a temporary
 * file and renames that into place. Names are UTF-8 in the file and CP950 in memory, converted on
 * the way in and out. A caller of CheckLogin needs a hash from DummyHash beforehand, so that an
 * unknown name costs as much as a known one.
 */
#include "login/Accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "common/Cp950.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Protocol.h"

namespace gw {
namespace {

constexpr char kSeparator = '\t';
// Far above any real accounts file (a line is about 110 bytes); a larger one
// is a mistake, not something to read into memory.
constexpr off_t kMaxFileBytes = off_t{64} << 20;
constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes of randomness in the dummy password.
constexpr std::size_t kDummyPasswordBytes = 16;
constexpr std::size_t kMaxRoleBytes = 32;

// Tab and newline count too, so a text that passes cannot break the line format. The cast matters:
// as a signed char, a UTF-8 byte from 0x80 up would be negative and be taken for a control
// character.
bool HasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b <= ' ' || b == 0x7F;
  });
}

// Reads errno, so call it right after the failing call, before close or unlink can change the
// value.
std::string Describe(const std::filesystem::path& file, const char* what) {
  return file.string() + ": " + what + ": " + std::strerror(errno);
}

// Both times are kept because the change time also moves when a file's mode or modification time
// is set, which the modification time alone would not show.
void Identify(const struct stat& st, FileIdentity& out) {
  out.exists = true;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mode = st.st_mode;
  out.modified = st.st_mtim;
  out.changed = st.st_ctim;
}

// The whole file into `text`. Opened without blocking and checked to be a
// regular file before anything is read, so a FIFO, a device or a directory
// put in its place is refused at once.
bool ReadAccountsFile(const std::filesystem::path& file, std::string& text, std::string& error,
                      FileIdentity* seen) {
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // no file yet: no account
    error = Describe(file, "cannot open");
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error = Describe(file, "cannot look at");
  } else if (!S_ISREG(st.st_mode)) {
    error = file.string() + ": not a regular file (" + FileKind(st.st_mode) +
            "); the accounts file must be a plain file";
    ok = false;
  } else if (st.st_size > kMaxFileBytes) {
    error = file.string() + ": larger than " + std::to_string(kMaxFileBytes >> 20) +
            " MiB, too large for an accounts file";
    ok = false;
  }
  // Taken from the open descriptor, so the identity belongs to the file whose bytes are read, even
  // if a rename puts another one under the name meanwhile.
  if (ok && seen) Identify(st, *seen);
  try {
    char buffer[kReadChunk];
    // The size from fstat is only a first check; the limit is tested again before each append,
    // because the file may grow while it is read. A read interrupted by a signal is repeated.
    while (ok) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = Describe(file, "cannot read");
        ok = false;
      } else if (n == 0) {
        break;
      } else if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
        error = file.string() + ": grew past " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        ok = false;
      } else {
        text.append(buffer, static_cast<std::size_t>(n));
      }
    }
  } catch (const std::bad_alloc&) {
    // The exception stops here so that the descriptor is still closed below and the caller gets an
    // error text.
    error = file.string() + ": cannot read: out of memory";
    ok = false;
  }
  close(fd);
  return ok;
}

// After a rename, so that the new name survives a crash with the data.
void SyncDirectory(const std::filesystem::path& dir) {
  // An empty path means the file was named without a directory, so the current one is synced.
  // Failures are not reported, as the rename has already taken place.
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::optional<std::string> AccountNameFromUtf8(std::string_view utf8, std::string& error) {
  // A leading # would make LoadAccounts skip the line as a comment, and a tab or newline would
  // split it. The empty test comes first so that utf8[0] exists.
  if (utf8.empty() || utf8[0] == '#' || HasBlankOrControl(utf8)) {
    error = "an account name must not be empty, start with # or hold blanks or control characters";
    return std::nullopt;
  }
  auto name = cp950::FromUtf8(utf8);
  if (!name) {
    error = "the account name has no CP950 (Big5) form";
    return std::nullopt;
  }
  // Measured after the conversion: three Chinese characters take 9 bytes in UTF-8 but 6 in CP950,
  // so they fit.
  if (name->size() > kAccountMaxBytes) {
    error = "an account name is at most 8 bytes in CP950 (a Chinese character counts 2)";
    return std::nullopt;
  }
  return name;
}

bool FileIdentity::operator==(const FileIdentity& o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         mode == o.mode && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
         changed.tv_nsec == o.changed.tv_nsec;
}

bool IdentifyFile(const std::filesystem::path& file, FileIdentity& out, std::string& error) {
  struct stat st {};
  out = FileIdentity{};
  if (stat(file.c_str(), &st) != 0) {
    // A missing file is a success with exists left false, so its absence compares as a state of
    // its own.
    if (errno == ENOENT) return true;
    error = Describe(file, "cannot look at");
    return false;
  }
  Identify(st, out);
  return true;
}

bool LoadAccounts(const std::filesystem::path& file, std::vector<Account>& accounts,
                  std::string& error, FileIdentity* seen) {
  accounts.clear();
  if (seen) *seen = FileIdentity{};
  std::string text;
  if (!ReadAccountsFile(file, text, error, seen)) return false;
  std::size_t begin = 0;
  // Blank and comment lines are counted as well, so the number in an error is the one an editor
  // shows.
  for (int number = 1; begin < text.size(); ++number) {
    std::size_t eol = text.find('\n', begin);
    // The last line may lack its newline; begin then becomes size + 1 and the loop ends.
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + begin, eol - begin);
    begin = eol + 1;
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find(kSeparator);
    std::string ignored;
    auto name = tab == std::string::npos ? std::nullopt
                                         : AccountNameFromUtf8(line.substr(0, tab), ignored);
    std::string_view hash = tab == std::string::npos ? std::string_view() : line.substr(tab + 1);
    std::string_view role;
    // Until here hash holds everything after the first tab; a second tab cuts it into hash and
    // role. A third tab would stay in the role, where HasBlankOrControl refuses it.
    if (auto second = hash.find(kSeparator); second != std::string_view::npos) {
      role = hash.substr(second + 1);
      hash = hash.substr(0, second);
    }
    bool role_ok = role.size() <= kMaxRoleBytes && !HasBlankOrControl(role);
    // crypto_pwhash_STRBYTES counts the terminating NUL, so a hash must be shorter than it. One
    // bad line fails the whole load and empties the list, so no caller works with part of the
    // accounts.
    if (!name || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || !role_ok) {
      error = file.string() + ": line " + std::to_string(number) + " is not an account";
      accounts.clear();
      return false;
    }
    accounts.push_back(Account{std::move(*name), std::string(hash), std::string(role)});
  }
  // A name given twice: the later line wins, as SetAccount would have it.
  std::vector<Account> unique;
  unique.reserve(accounts.size());
  std::unordered_map<std::string, std::size_t> at;
  for (auto& a : accounts) {
    // The map copies the name, so the account can be moved afterwards, and holds its index in
    // unique. Lines A, B, A give A, B, with A in its first place but with the last hash and role;
    // a last line without a role clears the earlier one.
    auto [it, added] = at.emplace(a.name, unique.size());
    if (added) {
      unique.push_back(std::move(a));
    } else {
      unique[it->second].hash = std::move(a.hash);
      unique[it->second].role = std::move(a.role);
    }
  }
  accounts.swap(unique);
  return true;
}

bool SaveAccounts(const std::filesystem::path& file, const std::vector<Account>& accounts,
                  std::string& error) {
  std::string text = "# sorvane-gateway accounts: name, tab, Argon2id hash\n";
  for (const auto& a : accounts) {
    text += cp950::ToUtf8(a.name) + kSeparator + a.hash;
    if (!a.role.empty()) text += kSeparator + a.role;
    text += '\n';
  }

  std::filesystem::path temp = file;
  temp += ".new";
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp.c_str(), kCreate, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left over (or planted): unlinking removes the name, never what a link
    // points at, and the exclusive create cannot be redirected either.
    log::Warning(temp.string() + ": removing what an earlier run left there");
    // If unlink fails, fd stays negative and the error below reports why. The create is tried just
    // once more.
    if (unlink(temp.c_str()) == 0) fd = open(temp.c_str(), kCreate, 0600);
  }
  if (fd < 0) {
    error = Describe(temp, "cannot create");
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  if (!ok) error = Describe(temp, "cannot write");
  close(fd);
  if (ok && rename(temp.c_str(), file.c_str()) != 0) {
    error = Describe(file, "cannot replace");
    ok = false;
  }
  // On failure only the temporary file goes; the accounts file keeps its old content.
  if (!ok) unlink(temp.c_str());
  if (ok) SyncDirectory(file.parent_path());
  return ok;
}

std::optional<std::string> HashPassword(std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  // The result holds the salt and cost settings along with the hash, so verifying needs no other
  // stored value, and hashing the same password twice gives different strings.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

std::optional<std::string> DummyHash() {
  unsigned char random[kDummyPasswordBytes];
  randombytes_buf(random, sizeof random);
  // The length is passed explicitly because the random bytes may include a zero. Going through
  // HashPassword keeps the cost equal to that of real accounts.
  auto hash = HashPassword(std::string_view(reinterpret_cast<char*>(random), sizeof random));
  sodium_memzero(random, sizeof random);
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool CheckLogin(const std::string* hash, std::string_view password, const std::string& dummy_hash,
                PasswordVerifier verify) {
  bool usable = hash && password.size() <= kPasswordMaxBytes;
  // Runs before usable is consulted; folding it into the return as usable && verify(...) would
  // skip the work for unknown names. A match against the dummy hash still fails, since usable is
  // false.
  bool matches = verify(usable ? *hash : dummy_hash, password);
  return usable && matches;
}

void SetAccount(std::vector<Account>& accounts, Account account) {
  // Names are compared as CP950 bytes. A replaced account keeps its place in the list, and an
  // empty role in the new one clears the old role.
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const Account& a) { return a.name == account.name; });
  if (it == accounts.end()) {
    accounts.push_back(std::move(account));
  } else {
    it->hash = std::move(account.hash);
    it->role = std::move(account.role);
  }
}

}  // namespace gw
