// Looks at real windows for the dialog tests, which cannot include
// <windows.h> beside the framework's headers. Handles are HWNDs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace probe {

std::string WindowText(void* hwnd);           // UTF-8
std::string ControlText(void* dialog, int id);  // UTF-8
bool HasStyle(void* dialog, int id, unsigned long bits);
int TextLimit(void* dialog, int id);  // EM_GETLIMITTEXT
// The system menu's items: id (0 for a separator) and UTF-8 text.
std::vector<std::pair<unsigned, std::string>> SystemMenu(void* dialog);
bool WantsReturn(void* dialog, int id);  // ES_WANTRETURN
bool HasScrolling(void* dialog, int id);  // ES_AUTOVSCROLL, WS_VSCROLL or WS_HSCROLL
bool IsPassword(void* dialog, int id);
bool IsMultiline(void* dialog, int id);
bool IsAppWindow(void* dialog);

}  // namespace probe
