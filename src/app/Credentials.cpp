#include "Credentials.h"

#include <algorithm>
#include <cstdio>

#include "dataprotect.h"
#include "ownfile.h"

namespace credentials {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kLineEnd[] = "\r\n";
constexpr std::size_t kReadChunk = 512;
// Everything both reads can reach lies within the first two lines, and well
// within this many bytes (a sealed password is about 170): a file with no
// line end is not read whole.
constexpr std::ptrdiff_t kLinesNeeded = 2;
constexpr std::size_t kHeadReadMax = 64 * 1024;

struct Line {
  std::size_t contentEnd;  // where its bytes end (before LF, or CR LF)
  std::size_t next;        // where the next read starts
};

Line LineAt(std::string_view bytes, std::size_t pos) {
  std::size_t lf = bytes.find(kLf, pos);
  if (lf == std::string_view::npos) return {bytes.size(), bytes.size()};
  std::size_t end = (lf > pos && bytes[lf - 1] == kCr) ? lf - 1 : lf;
  return {end, lf + 1};
}

// The file's bytes up to the end of its second line (or all of a shorter
// file); empty when it cannot be opened or a read fails. A name that is no
// regular file (a FIFO, a device) or a link the platform refuses reads as a
// missing file.
std::string ReadFileHead(const char* name) {
  std::string bytes;
  std::FILE* file = OpenOwnFile(name, OwnFileUse::kRead);
  if (!file) return bytes;
  std::string chunk(kReadChunk, '\0');
  std::ptrdiff_t lineEnds = 0;
  while (lineEnds < kLinesNeeded && bytes.size() < kHeadReadMax) {
    std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got == 0) break;
    lineEnds += std::count(chunk.data(), chunk.data() + got, kLf);
    bytes.append(chunk.data(), got);
  }
  if (std::ferror(file)) MemZero(&bytes);
  std::fclose(file);
  MemZero(&chunk);
  return bytes;
}

// A text ends at its first NUL byte, as the C strings the fields are read
// into do; a NUL must never reach the gateway inside a field.
std::string_view UpToNul(std::string_view field) { return field.substr(0, field.find('\0')); }

}  // namespace

Fields ParseFields(std::string_view bytes) {
  Line first = LineAt(bytes, 0);
  std::size_t taken = std::min(first.contentEnd, kAccountReadMax);
  // A read stopped by the 79-byte limit leaves the line end unread.
  std::size_t pos = first.contentEnd < kAccountReadMax ? first.next : taken;
  Line second = LineAt(bytes, pos);
  return {std::string(UpToNul(bytes.substr(0, taken))),
          std::string(UpToNul(bytes.substr(pos, second.contentEnd - pos)))};
}

std::string PasswordFromField(std::string_view second) {
  // One named result, built in place: no stray copy of the password.
  std::string password;
  if (!UnprotectData(second, &password)) password.assign(second.substr(0, kPlainPasswordMax));
  return password;
}

std::string ComposeFile(std::string_view account, std::string_view word) {
  std::string bytes;
  bytes.reserve(account.size() + word.size() + 2 * (sizeof kLineEnd - 1));
  bytes.append(account).append(kLineEnd).append(word).append(kLineEnd);
  return bytes;
}

void ReadCredentials(CString* account, CString* password) {
  std::string bytes = ReadFileHead(kFileName);
  Fields fields = ParseFields(bytes);
  std::string plain = PasswordFromField(fields.second);
  *account = CString(std::string_view(fields.account));
  *password = CString(std::string_view(plain));
  MemZero(&bytes);
  MemZero(&fields.second);
  MemZero(&plain);
}

void WriteCredentials(const CString& account, const CString& password) {
  std::string word;
  if (!ProtectData(password.View(), &word)) return;
  std::string bytes = ComposeFile(account.View(), word);
  // Rewritten in place: a file that cannot be opened for writing (read-only,
  // not a regular file, a refused link) keeps its contents, and the file
  // keeps its links, owner and mode. A new file is the user's alone, as it
  // holds the sealed password.
  std::FILE* file = OpenOwnFile(kFileName, OwnFileUse::kRewrite);
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

}  // namespace credentials
