/*
 * Reads and drives live windows through Win32 and oleacc calls, working on the calling thread's
 * own windows and queue. Control queries turn a dialog and id into an HWND, then read its style or
 * send it a message; text is fetched as UTF-16 and returned as UTF-8. The closer's constructor,
 * timer procedure and destructor share one global record: the constructor must run before the
 * modal box opens, the box's own message loop delivers the ticks, and results must be read before
 * the destructor clears them.
 */
#include <windows.h>
#include <oleacc.h>

#include <utility>

#include "Win32Probe.h"

namespace probe {

namespace {

constexpr int kMenuText = 128;
constexpr UINT kCloserTickMs = 50;
constexpr int kCloserMaxTicks = 200;  // ten seconds

// The one closer of this thread; the timer procedure has no context pointer.
struct CloserState {
  HWND owner = nullptr;
  UINT_PTR timer = 0;
  int ticks = 0;
  bool closed = false;
  bool ownerWasEnabled = false;
  bool ownedWasActive = false;
  std::function<void()> onFound;
};
// Only one closer may live at a time, since each constructor overwrites this record.
CloserState g_closer;

// Returning FALSE stops the enumeration, so the first visible window owned by the owner is kept.
BOOL CALLBACK FindOwned(HWND h, LPARAM found) {
  if (h == g_closer.owner || !IsWindowVisible(h) || GetWindow(h, GW_OWNER) != g_closer.owner) return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}

void CALLBACK CloserTick(HWND, UINT, UINT_PTR, DWORD) {
  if (g_closer.closed) return;
  HWND owned = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindOwned, reinterpret_cast<LPARAM>(&owned));
  if (owned) {
    // Set before onFound runs, so a tick that arrives while the callback pumps messages returns at
    // once and IDOK is posted only once.
    g_closer.closed = true;
    // Both states are read before IDOK is posted, because closing the box enables and activates
    // the owner again.
    g_closer.ownerWasEnabled = IsWindowEnabled(g_closer.owner) != FALSE;
    g_closer.ownedWasActive = GetActiveWindow() == owned;
    if (g_closer.onFound) g_closer.onFound();
    PostMessageW(owned, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  } else if (++g_closer.ticks >= kCloserMaxTicks) {
    g_closer.closed = true;  // nothing to close: end the modal loop instead
    PostQuitMessage(0);
  }
}

HWND Item(void* dialog, int id) { return GetDlgItem(static_cast<HWND>(dialog), id); }

std::string Utf8(const wchar_t* w) {
  // The length -1 makes n count the terminator: "ab" gives 3, and the last resize cuts it to 2. A
  // failed conversion gives 0 and ends as an empty string.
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
  // FALSE asks for the window's own menu with its added items; TRUE would reset it to the default
  // one.
  HMENU menu = GetSystemMenu(static_cast<HWND>(dialog), FALSE);
  for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
    wchar_t text[kMenuText] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, kMenuText, MF_BYPOSITION);
    UINT id = GetMenuItemID(menu, i);
    // GetMenuItemID gives -1 for an item that opens a submenu, so that too is listed as 0.
    items.emplace_back(id == static_cast<UINT>(-1) ? 0u : id, Utf8(text));
  }
  return items;
}

bool WantsReturn(void* dialog, int id) { return HasStyle(dialog, id, ES_WANTRETURN); }

bool HasScrolling(void* dialog, int id) {
  unsigned long s = StyleOf(Item(dialog, id));
  // One of these bits is enough, whereas HasStyle needs all of its bits.
  return (s & (ES_AUTOVSCROLL | WS_VSCROLL | WS_HSCROLL)) != 0;
}

bool IsPassword(void* dialog, int id) { return HasStyle(dialog, id, ES_PASSWORD); }

bool IsMultiline(void* dialog, int id) { return HasStyle(dialog, id, ES_MULTILINE); }

bool IsAppWindow(void* dialog) {
  return (GetWindowLongW(static_cast<HWND>(dialog), GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0;
}

void* ActiveWindow() { return GetActiveWindow(); }

void* ForegroundWindow() { return GetForegroundWindow(); }

void* FocusWindow() { return GetFocus(); }

void* Control(void* dialog, int id) { return Item(dialog, id); }

bool IsEnabled(void* hwnd) { return IsWindowEnabled(static_cast<HWND>(hwnd)) != FALSE; }

void FocusControl(void* dialog, int id) {
  SendMessageW(static_cast<HWND>(dialog), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(dialog, id)), TRUE);
}

// Sent, not posted: a command that opens a modal box returns only after the box closes, so the
// closer must already exist.
void SendSysCommand(void* hwnd, unsigned id) { SendMessageW(static_cast<HWND>(hwnd), WM_SYSCOMMAND, id, 0); }

namespace {

// The client object's IAccessible; COM is started once for this thread.
IAccessible* ClientObject(void* hwnd) {
  static const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(static_cast<HWND>(hwnd), static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                        reinterpret_cast<void**>(&acc))))
    return nullptr;
  return acc;
}

VARIANT Self() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = CHILDID_SELF;
  return v;
}

long LongOf(const VARIANT& v) { return v.vt == VT_I4 ? v.lVal : -1; }

}  // namespace

std::string AccessibleName(void* hwnd) {
  IAccessible* acc = ClientObject(hwnd);
  if (!acc) return "<none>";
  BSTR name = nullptr;
  HRESULT hr = acc->get_accName(Self(), &name);
  std::string out = SUCCEEDED(hr) && name ? Utf8(name) : std::string();
  SysFreeString(name);
  acc->Release();
  return out;
}

long AccessibleState(void* hwnd) {
  IAccessible* acc = ClientObject(hwnd);
  if (!acc) return -1;
  VARIANT state;
  VariantInit(&state);
  long out = SUCCEEDED(acc->get_accState(Self(), &state)) ? LongOf(state) : -1;
  VariantClear(&state);
  acc->Release();
  return out;
}

bool AccessibleUnavailable(void* hwnd) {
  long s = AccessibleState(hwnd);
  // -1 has every bit set, so it is ruled out before the mask.
  return s != -1 && (s & STATE_SYSTEM_UNAVAILABLE) != 0;
}

int NextTabStop(void* dialog, int id) {
  HWND next = GetNextDlgTabItem(static_cast<HWND>(dialog), Item(dialog, id), FALSE);
  return next ? GetDlgCtrlID(next) : 0;
}

void PressKey(void* dialog, unsigned vk, bool ctrl) {
  BYTE saved[256];
  GetKeyboardState(saved);
  BYTE state[256];
  CopyMemory(state, saved, sizeof state);
  // The high bit, 0x80, marks a key as down in this thread's key table, which key translation
  // consults.
  state[VK_CONTROL] = state[VK_LCONTROL] = ctrl ? 0x80 : 0;
  SetKeyboardState(state);
  HWND focus = GetFocus();
  // The scan code belongs in bits 16 to 23: 0x1C becomes 0x1C0000, and the repeat count 1 makes it
  // 0x1C0001.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(focus, WM_KEYDOWN, vk, 1 | scan);
  PostMessageW(focus, WM_KEYUP, vk, static_cast<LPARAM>(1 | scan | 0xC0000000u));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A message handled here has already been translated and dispatched; going on would deliver it
    // twice.
    if (IsDialogMessageW(static_cast<HWND>(dialog), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Restored only once the queue is empty, as the posted keys are processed in the loop above.
  SetKeyboardState(saved);
}

void SetSelection(void* dialog, int id, int start, int end) { SendMessageW(Item(dialog, id), EM_SETSEL, start, end); }

OwnedWindowCloser::OwnedWindowCloser(void* owner, std::function<void()> onFound) {
  g_closer = CloserState{};
  g_closer.owner = static_cast<HWND>(owner);
  g_closer.onFound = std::move(onFound);
  g_closer.timer = SetTimer(nullptr, 0, kCloserTickMs, CloserTick);
}

OwnedWindowCloser::~OwnedWindowCloser() {
  KillTimer(nullptr, g_closer.timer);
  MSG msg;
  // A WM_QUIT left in the queue would end the next modal loop as soon as it started.
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  g_closer = CloserState{};
}

// Giving up also sets closed, but with ticks at 200; a window found after 199 misses still counts.
bool OwnedWindowCloser::Closed() const { return g_closer.closed && g_closer.ticks < kCloserMaxTicks; }

bool OwnedWindowCloser::OwnerWasEnabled() const { return g_closer.ownerWasEnabled; }

bool OwnedWindowCloser::OwnedWasActive() const { return g_closer.ownedWasActive; }

}  // namespace probe
