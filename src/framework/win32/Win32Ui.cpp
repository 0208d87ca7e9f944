// The Win32 side of the backend: the dialog procedure and one-call wrappers.
// Unicode calls throughout, so the template's texts reach the controls
// whatever the ANSI code page is.
#include <windows.h>
#include <oleacc.h>

// These wrappers carry the plain names; the system's are called by their W
// forms below.
#undef CreateDialogIndirectParam
#undef GetWindowText
#undef SetWindowText
#undef LoadIcon
#undef MessageBox
#undef DefWindowProc

#include <vector>

#include "Win32Styles.h"
#include "Win32Ui.h"

namespace {

using namespace afx_win32;

static_assert(kWsPopup == WS_POPUP && kWsChild == WS_CHILD && kWsVisible == WS_VISIBLE &&
              kWsCaption == WS_CAPTION && kWsBorder == WS_BORDER && kWsSysMenu == WS_SYSMENU &&
              kWsGroup == WS_GROUP && kWsTabStop == WS_TABSTOP &&
              kWsMinimizeBox == WS_MINIMIZEBOX && kWsMaximizeBox == WS_MAXIMIZEBOX &&
              kWsExAppWindow == WS_EX_APPWINDOW);
static_assert(kDsModalFrame == DS_MODALFRAME && kDsSetFont == DS_SETFONT &&
              kDs3dLook == DS_3DLOOK && kDsCenter == DS_CENTER);
static_assert(kBsPushButton == BS_PUSHBUTTON && kBsDefPushButton == BS_DEFPUSHBUTTON &&
              kBsGroupBox == BS_GROUPBOX && kEsLeft == ES_LEFT && kEsMultiline == ES_MULTILINE &&
              kEsPassword == ES_PASSWORD && kEsAutoHScroll == ES_AUTOHSCROLL &&
              kSsLeft == SS_LEFT && kSsIcon == SS_ICON && kSsNoPrefix == SS_NOPREFIX);
static_assert(sizeof(PAINTSTRUCT) <= sizeof(win32ui::PaintStorage::bytes));

// Room for "Edit" with space to spare. A longer class name is cut to 15 characters and so still
// compares unequal.
constexpr int kMaxClassName = 16;

HWND Hwnd(win32ui::Handle h) { return static_cast<HWND>(h); }

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = static_cast<int>(utf8.size());
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string Utf8(const wchar_t* wide, int n) {
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(
                       WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                      nullptr);
  return utf8;
}

// Null until WM_INITDIALOG has stored the pointer, and again once DestroyWindow has cleared it.
win32ui::DialogEvents* EventsOf(HWND hwnd) {
  return reinterpret_cast<win32ui::DialogEvents*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

bool IsRouted(UINT message) {
  return message == WM_SYSCOMMAND || message == WM_PAINT || message == WM_QUERYDRAGICON;
}

// A dialog procedure's result for a message whose result is not its return
// value goes through DWLP_MSGRESULT; WM_QUERYDRAGICON's is returned as is.
INT_PTR Handled(HWND hwnd, UINT message, LRESULT result) {
  if (message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(result);
  // Set only after the portable handler has returned: a message sent to this dialog while the
  // handler ran may have written the same slot.
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

// FALSE leaves a message to the dialog manager's default processing; TRUE ends it here.
INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // lParam is the events pointer given to CreateDialogIndirectParam. Messages that arrive before
    // this one find no events and get the default.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    return FALSE;  // the portable side sets the focus
  }
  win32ui::DialogEvents* events = EventsOf(hwnd);
  if (!events) return FALSE;
  if (IsRouted(message)) {
    std::intptr_t result = 0;
    if (!events->Message(message, wParam, lParam, &result)) return FALSE;
    return Handled(hwnd, message, result);
  }
  switch (message) {
    case WM_COMMAND:
      // Clicks, and the dialog manager's IDOK/IDCANCEL for Enter, Escape
      // and Close; edit notifications are not commands.
      if (HIWORD(wParam) == BN_CLICKED) {
        events->Command(LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    // Gives the portable side its chance to bring the real menu up to date; FALSE then lets the
    // menu open as usual.
    case WM_INITMENU:
      events->MenuOpening();
      return FALSE;
    default:
      return FALSE;
  }
}

// Makes a 32-bit bitmap from packed 3-byte pixels; the caller must delete it. Rows of 4-byte
// pixels need no padding, so one index runs through the whole picture.
HBITMAP ColourBitmap(const unsigned char* rgb, int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return nullptr;
  auto* px = static_cast<unsigned char*>(bits);
  // Red and blue trade places, as the bitmap stores blue first. Pixel 2 reads bytes 6, 7, 8 and
  // writes them to 10, 9, 8, with byte 11 zero.
  for (int i = 0; i < width * height; ++i) {
    px[4 * i + 0] = rgb[3 * i + 2];
    px[4 * i + 1] = rgb[3 * i + 1];
    px[4 * i + 2] = rgb[3 * i + 0];
    px[4 * i + 3] = 0;  // no alpha channel: the mask decides, and it shows every pixel
  }
  return bmp;
}

}  // namespace

namespace win32ui {

Handle CreateDialogIndirectParam(const std::uint16_t* dialogTemplate, Handle owner,
                                 DialogEvents* events) {
  return CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                    reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate), Hwnd(owner),
                                    DialogProc, reinterpret_cast<LPARAM>(events));
}

void DestroyWindow(Handle hwnd) {
  // Detach the events first: messages sent during destruction then get default handling and don't
  // reach the portable side.
  SetWindowLongPtrW(Hwnd(hwnd), DWLP_USER, 0);
  ::DestroyWindow(Hwnd(hwnd));
}

void ShowDialog(Handle hwnd, Handle focus) {
  ShowWindow(Hwnd(hwnd), SW_SHOW);
  SetForegroundWindow(Hwnd(hwnd));
  if (focus) NextDlgCtl(hwnd, focus);
  // Sends any pending WM_PAINT at once, so the dialog is drawn before this returns.
  UpdateWindow(Hwnd(hwnd));
}

void RunDialogLoop(Handle hwnd, const bool* ended) {
  MSG msg;
  while (!*ended) {
    // No window filter, so the thread's other windows are served as well. The call blocks, which
    // is why a change of *ended needs PostNull to be noticed.
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // GetMessage has consumed WM_QUIT, so it is posted again. This return leaves *ended false.
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      return;
    }
    if (got < 0) return;
    // A message handled here is already dispatched; sending it on would process it twice.
    if (IsDialogMessageW(Hwnd(hwnd), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PostNull(Handle hwnd) { PostMessageW(Hwnd(hwnd), WM_NULL, 0, 0); }

void EnableWindow(Handle hwnd, bool enable) { ::EnableWindow(Hwnd(hwnd), enable ? TRUE : FALSE); }

Handle GetDlgItem(Handle hwnd, int id) { return ::GetDlgItem(Hwnd(hwnd), id); }

// Walks the siblings in z-order, and gives null when index is past the last child.
// SetAccessibleName inserts labels among the controls, after which template positions no longer
// match.
Handle ChildAt(Handle hwnd, int index) {
  HWND child = GetWindow(Hwnd(hwnd), GW_CHILD);
  for (int i = 0; child && i < index; ++i) child = GetWindow(child, GW_HWNDNEXT);
  return child;
}

bool IsEditClass(Handle control) {
  wchar_t name[kMaxClassName] = {};
  return GetClassNameW(Hwnd(control), name, kMaxClassName) > 0 && lstrcmpiW(name, L"Edit") == 0;
}

// The reported length may exceed the real one, so the count actually copied decides how much is
// converted. The buffer has one unit more for the terminator.
std::string GetWindowText(Handle control) {
  const int n = GetWindowTextLengthW(Hwnd(control));
  if (n <= 0) return std::string();
  std::vector<wchar_t> wide(static_cast<std::size_t>(n) + 1);
  const int got = GetWindowTextW(Hwnd(control), wide.data(), n + 1);
  return Utf8(wide.data(), got);
}

void SetWindowText(Handle control, const std::string& utf8) {
  SetWindowTextW(Hwnd(control), Wide(utf8).c_str());
}

void LimitText(Handle control, int nChars) {
  SendMessageW(Hwnd(control), EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
}

// TRUE marks wParam as a control handle, not a direction. Unlike a bare SetFocus, this also
// updates the default button.
void NextDlgCtl(Handle hwnd, Handle control) {
  SendMessageW(Hwnd(hwnd), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void SelectAll(Handle control) { SendMessageW(Hwnd(control), EM_SETSEL, 0, -1); }

void SetStaticIcon(Handle control, Handle icon) {
  SendMessageW(Hwnd(control), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

namespace {

bool Annotate(HWND control, const std::wstring& name) {
  // COM stays up for the thread's life; a thread already in COM keeps its
  // apartment.
  static thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IAccPropServices, reinterpret_cast<void**>(&services))))
    return false;
  const HRESULT hr = services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT),
                                              CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
  services->Release();
  return SUCCEEDED(hr);
}

bool InsertHiddenLabel(HWND control, const std::wstring& name) {
  HWND dialog = GetParent(control);
  HWND label = CreateWindowExW(0, L"Static", name.c_str(), WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0,
                               0, 0, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(-1)),
                               GetModuleHandleW(nullptr), nullptr);
  if (!label) return false;
  HWND before = GetWindow(control, GW_HWNDPREV);
  SetWindowPos(label, before ? before : HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return true;
}

}  // namespace

bool SetAccessibleName(Handle control, const std::string& utf8) {
  const std::wstring name = Wide(utf8);
  // Both calls are stored before being combined; joined directly by ||, a successful annotation
  // would skip the label.
  const bool annotated = Annotate(Hwnd(control), name);
  const bool labelled = InsertHiddenLabel(Hwnd(control), name);
  return annotated || labelled;
}

void RevertSystemMenu(Handle hwnd) { GetSystemMenu(Hwnd(hwnd), TRUE); }

void AppendSystemMenuSeparator(Handle hwnd) {
  // FALSE yields the window's own copy of the menu, so other windows are unaffected. A window
  // without a system menu gives null and nothing is appended.
  if (HMENU menu = GetSystemMenu(Hwnd(hwnd), FALSE)) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void AppendSystemMenuString(Handle hwnd, std::uintptr_t id, const std::string& utf8) {
  if (HMENU menu = GetSystemMenu(Hwnd(hwnd), FALSE))
    AppendMenuW(menu, MF_STRING, id, Wide(utf8).c_str());
}

bool IsIconic(Handle hwnd) { return ::IsIconic(Hwnd(hwnd)) != FALSE; }

void GetClientRect(Handle hwnd, int* width, int* height) {
  // Zeroed so that a failed call reports a size of 0 by 0.
  RECT r{};
  ::GetClientRect(Hwnd(hwnd), &r);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
}

void SetIcons(Handle hwnd, Handle big, Handle small) {
  SendMessageW(Hwnd(hwnd), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(Hwnd(hwnd), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

Handle CreateIconFromRgb(const unsigned char* rgb, int width, int height) {
  HBITMAP colour = ColourBitmap(rgb, width, height);
  if (!colour) return nullptr;
  // Rows of a 1-bit bitmap are padded to 16 bits: width 17 gives 32 / 16 * 2 = 4 bytes per row.
  // Zero mask bits make the pixels opaque.
  std::vector<unsigned char> zeros(static_cast<std::size_t>((width + 15) / 16 * 2 * height), 0);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);  // copies both bitmaps
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

Handle LoadIcon(unsigned nId, int width, int height) {
  return LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(nId), IMAGE_ICON, width, height,
                    LR_SHARED);
}

// EndPaint needs the same storage, unchanged, to close this paint.
Handle BeginPaint(Handle hwnd, PaintStorage* ps) {
  return ::BeginPaint(Hwnd(hwnd), reinterpret_cast<PAINTSTRUCT*>(ps->bytes));
}

void EndPaint(Handle hwnd, PaintStorage* ps) {
  ::EndPaint(Hwnd(hwnd), reinterpret_cast<PAINTSTRUCT*>(ps->bytes));
}

// Draws at the system's standard icon size, whatever size the icon was made in.
bool DrawIcon(Handle hdc, int x, int y, Handle icon) {
  return ::DrawIcon(static_cast<HDC>(hdc), x, y, static_cast<HICON>(icon)) != FALSE;
}

std::intptr_t DefWindowProc(Handle hwnd, unsigned message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  return DefWindowProcW(Hwnd(hwnd), message, wParam, lParam);
}

int MessageBox(Handle owner, const std::string& textUtf8, const std::string& captionUtf8,
               unsigned type) {
  return MessageBoxW(Hwnd(owner), Wide(textUtf8).c_str(), Wide(captionUtf8).c_str(), type);
}

int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

// Ending the wait sets the arrow, not the cursor shown before. Either shape lasts only until the
// next cursor change, such as a window's answer to WM_SETCURSOR.
void SetWaitCursor(bool wait) { SetCursor(LoadCursorA(nullptr, wait ? IDC_WAIT : IDC_ARROW)); }

}  // namespace win32ui
