// Sorvane.ini beside Sorvane.exe, read through the file's UTF-16 name; names
// looked up with Windows Sockets 1.1's gethostbyname (hosts file, DNS).
#include "siteconfig.h"

#include <windows.h>
#include <winsock.h>

#include <vector>

#include "program.h"
#include "siteconfig_layer.h"

namespace {

constexpr const char* kFileName = "Sorvane.ini";
constexpr DWORD kReadChunk = 4096;

class Handle {
 public:
  explicit Handle(HANDLE h) : m_h(h) {}
  ~Handle() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return m_h; }

 private:
  HANDLE m_h;
};

std::wstring Wide(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

}  // namespace

namespace siteconfig_layer {

std::string SystemPath() {
  const std::string program = ProgramPath();
  const std::size_t slash = program.find_last_of("\\/");
  if (slash == std::string::npos) return std::string();
  return program.substr(0, slash + 1) + kFileName;
}

bool LookupIPv4(const std::string& host, std::string* dotted) {
  const hostent* found = gethostbyname(host.c_str());
  if (!found || found->h_addrtype != AF_INET || found->h_length != sizeof(in_addr) ||
      !found->h_addr_list || !found->h_addr_list[0])
    return false;
  in_addr address;
  CopyMemory(&address, found->h_addr_list[0], sizeof address);
  const char* text = inet_ntoa(address);
  if (!text) return false;
  *dotted = text;
  return true;
}

}  // namespace siteconfig_layer

SiteConfigRead ReadSiteConfig(const std::string& path, std::string* bytes) {
  bytes->clear();
  const std::wstring name = Wide(path);
  if (name.empty()) return SiteConfigRead::kUnreadable;
  Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? SiteConfigRead::kMissing
               : SiteConfigRead::kUnreadable;
  }
  LARGE_INTEGER size{};
  if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size) ||
      static_cast<unsigned long long>(size.QuadPart) > kSiteConfigMaxBytes)
    return SiteConfigRead::kUnreadable;
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.Get(), chunk.data(), kReadChunk, &n, nullptr))
      return SiteConfigRead::kUnreadable;
    if (n == 0) return SiteConfigRead::kRead;
    bytes->append(chunk.data(), n);
    if (bytes->size() > kSiteConfigMaxBytes) return SiteConfigRead::kUnreadable;  // grew meanwhile
  }
}
