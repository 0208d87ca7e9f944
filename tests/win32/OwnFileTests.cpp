// The Windows side of opening the program's own files: a new credentials
// file carries rights for the user alone, an existing one is emptied in
// place, a log is appended to, a directory in a file's place is refused, and
// symbolic links are followed only when the user owns them (where the system
// makes them). Also the error mode that keeps crash reports away.
#include "ownfile.h"
#include "program.h"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"

namespace {

std::vector<BYTE> UserSid() {
  std::vector<BYTE> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

bool Put(const char* name, OwnFileUse use, const std::string& bytes) {
  std::FILE* file = OpenOwnFile(name, use);
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

std::string Get(const char* name) {
  std::string bytes;
  std::FILE* file = OpenOwnFile(name, OwnFileUse::kRead);
  if (!file) return "<none>";
  char chunk[256];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

class OwnFile : public TempDirTest {};

TEST_F(OwnFile, RewriteEmptiesInPlaceAppendAddsAtTheEnd) {
  EXPECT_EQ(Get("missing.cfg"), "<none>");
  ASSERT_TRUE(Put("f.cfg", OwnFileUse::kRewrite, "a longer first text\r\n"));
  ASSERT_TRUE(Put("f.cfg", OwnFileUse::kRewrite, "short\r\n"));
  EXPECT_EQ(Get("f.cfg"), "short\r\n");
  ASSERT_TRUE(Put("log.txt", OwnFileUse::kAppend, "one\r\n"));
  ASSERT_TRUE(Put("log.txt", OwnFileUse::kAppend, "two\r\n"));
  EXPECT_EQ(Get("log.txt"), "one\r\ntwo\r\n");
}

TEST_F(OwnFile, DirectoryInAFilesPlaceIsRefused) {
  ASSERT_TRUE(CreateDirectoryA("d.cfg", nullptr));
  EXPECT_EQ(OpenOwnFile("d.cfg", OwnFileUse::kRead), nullptr);
  EXPECT_EQ(OpenOwnFile("d.cfg", OwnFileUse::kRewrite), nullptr);
  EXPECT_EQ(OpenOwnFile("d.cfg", OwnFileUse::kAppend), nullptr);
}

// Whether the file's DACL is protected and holds one ACE, allowing the user.
bool GrantsTheUserAlone(const char* name) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(name, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  void* ace = nullptr;
  const std::vector<BYTE> user = UserSid();
  const bool alone =
      GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) &&
      dacl && dacl->AceCount == 1 && GetAce(dacl, 0, &ace) &&
      static_cast<ACCESS_ALLOWED_ACE*>(ace)->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
      !user.empty() &&
      EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, const_cast<BYTE*>(user.data()));
  LocalFree(sd);
  return alone;
}

// Whether this system keeps the rights a file is created with (Wine maps
// them to Unix mode bits and reads back other ones).
bool KeepsRightsAsGiven() {
  std::vector<BYTE> user = UserSid();
  BYTE aclBytes[256];
  SECURITY_DESCRIPTOR sd;
  auto* acl = reinterpret_cast<ACL*>(aclBytes);
  if (user.empty() || !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user.data()) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &sd, FALSE};
  HANDLE h = CreateFileA("control.txt", GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return GrantsTheUserAlone("control.txt");
}

// The credentials file holds the sealed password: a new one inherits nothing
// from its directory and lets the user alone in; an existing one keeps its
// rights.
TEST_F(OwnFile, NewRewrittenFileGrantsTheUserAlone) {
  ASSERT_TRUE(Put("f.cfg", OwnFileUse::kRewrite, "x\r\n"));
  if (!KeepsRightsAsGiven()) GTEST_SKIP() << "this system does not keep a file's rights as given";
  EXPECT_TRUE(GrantsTheUserAlone("f.cfg"));
  ASSERT_TRUE(Put("log.txt", OwnFileUse::kAppend, "x\r\n"));
  EXPECT_FALSE(GrantsTheUserAlone("log.txt"));  // a log inherits its directory's rights
}

// Symbolic links need a privilege (or developer mode) on Windows; where none
// can be made here the cases are skipped.
TEST_F(OwnFile, OwnLinkIsFollowedAnotherUsersIsNot) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  ASSERT_TRUE(Put("victim.txt", OwnFileUse::kRewrite, "victim\r\n"));
  if (!CreateSymbolicLinkA("link.txt", "victim.txt", kUnprivileged) &&
      !CreateSymbolicLinkA("link.txt", "victim.txt", 0))
    GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
  HANDLE probe = CreateFileA("link.txt", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool isReparse = probe != INVALID_HANDLE_VALUE &&
                         GetFileInformationByHandle(probe, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  if (!isReparse) GTEST_SKIP() << "the system reports a link made but there is none";

  EXPECT_EQ(Get("link.txt"), "victim\r\n");
  ASSERT_TRUE(Put("link.txt", OwnFileUse::kAppend, "more\r\n"));
  EXPECT_EQ(Get("victim.txt"), "victim\r\nmore\r\n");

  // Handed to LocalSystem, as if another account had made it.
  PSID system = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  HANDLE link = CreateFileA("link.txt", WRITE_OWNER, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const bool handed = link != INVALID_HANDLE_VALUE &&
                      SetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system,
                                      nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  if (link != INVALID_HANDLE_VALUE) CloseHandle(link);
  FreeSid(system);
  if (!handed) GTEST_SKIP() << "the link's owner cannot be changed here";
  EXPECT_EQ(Get("link.txt"), "<none>");
  EXPECT_FALSE(Put("link.txt", OwnFileUse::kRewrite, "x"));
  EXPECT_EQ(Get("victim.txt"), "victim\r\nmore\r\n");
}

TEST(Program, NoFaultDialogOrReportAfterStart) {
  KeepMemoryPrivate();
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  EXPECT_TRUE(mode & SEM_NOGPFAULTERRORBOX);
}

}  // namespace
