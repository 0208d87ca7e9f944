#include <windows.h>

#include "Win32Probe.h"

namespace probe {

namespace {

constexpr int kMenuText = 128;

HWND Item(void* dialog, int id) { return GetDlgItem(static_cast<HWND>(dialog), id); }

std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

unsigned long StyleOf(HWND h) { return static_cast<unsigned long>(GetWindowLongW(h, GWL_STYLE)); }

}  // namespace

std::string WindowText(void* hwnd) {
  wchar_t buf[512] = {};
  GetWindowTextW(static_cast<HWND>(hwnd), buf, 512);
  return Utf8(buf);
}

std::string ControlText(void* dialog, int id) { return WindowText(Item(dialog, id)); }

bool HasStyle(void* dialog, int id, unsigned long bits) { return (StyleOf(Item(dialog, id)) & bits) == bits; }

int TextLimit(void* dialog, int id) { return static_cast<int>(SendMessageW(Item(dialog, id), EM_GETLIMITTEXT, 0, 0)); }

std::vector<std::pair<unsigned, std::string>> SystemMenu(void* dialog) {
  std::vector<std::pair<unsigned, std::string>> items;
  HMENU menu = GetSystemMenu(static_cast<HWND>(dialog), FALSE);
  for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
    wchar_t text[kMenuText] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, kMenuText, MF_BYPOSITION);
    UINT id = GetMenuItemID(menu, i);
    items.emplace_back(id == static_cast<UINT>(-1) ? 0u : id, Utf8(text));
  }
  return items;
}

bool WantsReturn(void* dialog, int id) { return HasStyle(dialog, id, ES_WANTRETURN); }

bool HasScrolling(void* dialog, int id) {
  unsigned long s = StyleOf(Item(dialog, id));
  return (s & (ES_AUTOVSCROLL | WS_VSCROLL | WS_HSCROLL)) != 0;
}

bool IsPassword(void* dialog, int id) { return HasStyle(dialog, id, ES_PASSWORD); }

bool IsMultiline(void* dialog, int id) { return HasStyle(dialog, id, ES_MULTILINE); }

bool IsAppWindow(void* dialog) {
  return (GetWindowLongW(static_cast<HWND>(dialog), GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0;
}

}  // namespace probe
