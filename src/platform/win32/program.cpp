#include "program.h"

#include <windows.h>

#include <vector>

std::string ProgramPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      int bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(n), nullptr, 0,
                                      nullptr, nullptr);
      std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
      if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(n), utf8.data(), bytes,
                            nullptr, nullptr);
      return utf8;
    }
    path.resize(path.size() * 2);  // cut: try again with room to spare
  }
}

// Windows writes no core file; what a crash can leave is an error report
// with a dump. No fault dialog and no report for this process (the report is
// what the dialog would send), and should a report still be made, one
// without the heap. WerSetFlags is looked up, as systems before Vista lack
// it.
namespace {
// WER_FAULT_REPORTING_FLAG_NOHEAP of werapi.h, which mingw's headers cannot
// compile on their own.
constexpr DWORD kWerNoHeap = 1;
}  // namespace

void KeepMemoryPrivate() {
  const UINT previous = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetErrorMode(previous | SEM_NOGPFAULTERRORBOX);
  using WerSetFlagsCall = HRESULT(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto setFlags = kernel ? reinterpret_cast<WerSetFlagsCall>(
                               reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))
                         : nullptr;
  if (setFlags) setFlags(kWerNoHeap);
}
