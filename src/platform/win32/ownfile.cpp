// Windows has no FIFOs or devices by a plain name in a directory, but it has
// reparse points: symbolic links and junctions. A name that is a link is
// followed only when the user owns the link; the file opened must be a disk
// file, not a directory.
#include "ownfile.h"

#include <windows.h>
#include <aclapi.h>

#include <fcntl.h>
#include <io.h>

#include <vector>

namespace {

// As the C runtime's fopen shares a file.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The look at the name itself: the link, not what it points to.
constexpr DWORD kProbeAccess = READ_CONTROL | FILE_READ_ATTRIBUTES;

struct UseFlags {
  DWORD access;
  DWORD disposition;
  int crt;
  const char* stdio;
};

UseFlags FlagsFor(OwnFileUse use) {
  switch (use) {
    case OwnFileUse::kRead:
      return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY, "rb"};
    case OwnFileUse::kRewrite:
      // Not CREATE_ALWAYS: the file is emptied only once it is known to be
      // a disk file.
      return {GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY | _O_BINARY, "wb"};
    case OwnFileUse::kAppend:
      return {GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY | _O_APPEND | _O_BINARY, "ab"};
  }
  return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY, "rb"};
}

class Handle {
 public:
  explicit Handle(HANDLE h) : m_h(h) {}
  ~Handle() {
    if (Valid()) CloseHandle(m_h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_h; }
  HANDLE Release() {
    HANDLE h = m_h;
    m_h = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE m_h;
};

// A reparse point that stands for another name (a symbolic link, a
// junction). One whose tag cannot be read counts as a link.
bool IsLink(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return true;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

bool IsDiskFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The process token's user (TokenUser) or default owner of new objects
// (TokenOwner); empty when it cannot be read.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS which) {
  std::vector<BYTE> buffer;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size && GetTokenInformation(token, which, info.data(), size, &size)) {
    PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                  : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    buffer.assign(bytes, bytes + GetLengthSid(sid));
  }
  CloseHandle(token);
  return buffer;
}

bool SameSid(PSID a, const std::vector<BYTE>& b) {
  return !b.empty() && EqualSid(a, const_cast<BYTE*>(b.data()));
}

// Whether the object's owner is the user: the user's own SID, or the owner
// the user's new objects get (an elevated administrator's are owned by the
// Administrators group).
bool OwnedByUser(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS)
    return false;
  const bool mine =
      owner && (SameSid(owner, TokenSid(TokenUser)) || SameSid(owner, TokenSid(TokenOwner)));
  LocalFree(sd);
  return mine;
}

// A security descriptor that gives the user alone full access and inherits
// nothing from the directory: the file holds the sealed password.
class UserOnly {
 public:
  UserOnly() : m_user(TokenSid(TokenUser)), m_acl(kAclBytes) {
    m_ok = !m_user.empty() && InitializeSecurityDescriptor(&m_sd, SECURITY_DESCRIPTOR_REVISION) &&
           InitializeAcl(reinterpret_cast<ACL*>(m_acl.data()), kAclBytes, ACL_REVISION) &&
           AddAccessAllowedAce(reinterpret_cast<ACL*>(m_acl.data()), ACL_REVISION, FILE_ALL_ACCESS,
                               m_user.data()) &&
           SetSecurityDescriptorDacl(&m_sd, TRUE, reinterpret_cast<ACL*>(m_acl.data()), FALSE) &&
           SetSecurityDescriptorControl(&m_sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    m_attributes = {sizeof m_attributes, &m_sd, FALSE};
  }
  // nullptr (the directory's inherited rights) when it could not be built.
  SECURITY_ATTRIBUTES* Get() { return m_ok ? &m_attributes : nullptr; }

 private:
  static constexpr DWORD kAclBytes = 256;  // one ACE with a SID of at most 68 bytes
  std::vector<BYTE> m_user;
  std::vector<BYTE> m_acl;
  SECURITY_DESCRIPTOR m_sd{};
  SECURITY_ATTRIBUTES m_attributes{};
  bool m_ok = false;
};

// Whether name may be opened through a link: FALSE when it is a link the
// user does not own; *isLink tells whether it is one at all.
bool LinkAllowed(const char* name, bool* isLink) {
  Handle probe(CreateFileA(name, kProbeAccess, kShare | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  *isLink = probe.Valid() && IsLink(probe.Get());
  return !*isLink || OwnedByUser(probe.Get());
}

}  // namespace

std::FILE* OpenOwnFile(const char* name, OwnFileUse use) {
  bool isLink = false;
  if (!LinkAllowed(name, &isLink)) return nullptr;
  const UseFlags flags = FlagsFor(use);
  UserOnly userOnly;
  SECURITY_ATTRIBUTES* create = use == OwnFileUse::kRewrite ? userOnly.Get() : nullptr;
  // Unless an allowed link was found, the name is opened as itself, so that
  // a link put in its place since the look is seen, and refused, below.
  const DWORD linkFlag = isLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file(CreateFileA(name, flags.access, kShare, create, flags.disposition,
                          FILE_ATTRIBUTE_NORMAL | linkFlag, nullptr));
  if (!file.Valid()) return nullptr;
  bool ok = IsDiskFile(file.Get()) && (isLink || !IsLink(file.Get()));
  if (ok && use == OwnFileUse::kRewrite)
    ok = SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file.Get());
  if (!ok) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), flags.crt);
  if (fd == -1) return nullptr;
  file.Release();
  std::FILE* stream = _fdopen(fd, flags.stdio);
  if (!stream) _close(fd);
  return stream;
}
