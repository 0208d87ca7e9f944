#include "program.h"

#include <windows.h>

#include <vector>

std::string ProgramPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      int bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
      if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(n), utf8.data(), bytes, nullptr, nullptr);
      return utf8;
    }
    path.resize(path.size() * 2);  // cut: try again with room to spare
  }
}
