// The credentials file "Sorvane.cfg" in the current directory: the account on
// the first line, the password in protected form on the second, CR LF line
// ends. Parsing and composing are pure; the two file operations below are
// what CSmsDlg::LoadCredentials and CSmsDlg::SaveCredentials forward to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "CString.h"

namespace credentials {

inline constexpr const char* kFileName = "Sorvane.cfg";
// The account is read into an 80-byte buffer: 79 bytes and the NUL.
inline constexpr std::size_t kAccountReadMax = 79;
// A second field taken as a plain password keeps this many bytes.
inline constexpr std::size_t kPlainPasswordMax = 79;

struct Fields {
  std::string account;
  std::string second;  // a protected form, or a plain password
};

// The two reads of the file's bytes. A line ends at LF, and a CR directly
// before the LF is not part of it. The account takes at most 79 bytes; a
// longer first line leaves its rest, line end included, for the second field,
// which is the rest of its line whole.
Fields ParseFields(std::string_view bytes);
// The password a second field stands for: what it opens to when it is a
// protected form made for this user, else its first 79 bytes.
std::string PasswordFromField(std::string_view second);
// The file's bytes for an account and the password's protected form.
std::string ComposeFile(std::string_view account, std::string_view word);

// Both texts always get a value; any failure to read gives empty texts.
void ReadCredentials(CString* account, CString* password);
// Leaves the file as it was when it cannot be opened for writing, and when
// the password cannot be protected (it is never written in clear).
void WriteCredentials(const CString& account, const CString& password);

}  // namespace credentials
