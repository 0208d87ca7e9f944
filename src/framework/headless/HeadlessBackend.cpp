// The headless backend: a dialog is its template plus control texts in
// memory. Nothing is shown; message boxes go to the recorder or to stderr.
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Backend.h"
#include "BackendSupport.h"
#include "CDialog.h"
#include "DialogTemplate.h"
#include "HeadlessTestSeams.h"
#include "icon.h"

namespace {

constexpr int kIconSize = 32;
// Base units of the dialog font as the Qt backend finds them at 96 dpi.
constexpr afx_internal::DialogBaseUnits kBaseUnits{6, 12};

// `tmpl` points into the template's own control array, so the template must outlive the window. A
// `limit` of 0 means unlimited. `selection` counts UTF-16 units, not bytes of `text`, and equal
// ends mean that nothing is selected.
struct HeadlessControl {
  const ControlTemplate* tmpl;
  std::string text;  // UTF-8; LF line breaks in multi-line edits
  int limit = 0;
  headless_test::Selection selection{0, 0};
};

struct HeadlessWindow : BackendWindow {
  using BackendWindow::BackendWindow;
  std::vector<HeadlessControl> controls;
  int focusId = 0;
  bool visible = false;
  bool iconic = false;
  CRect client;
  bool painting = false;
  std::vector<headless_test::DrawnIcon> drawn;
};

// The cast holds because CreateDialogWindow makes every window of this backend as a
// HeadlessWindow. A null pointer stays null, which the test seams rely on for a CWnd without a
// window.
HeadlessWindow* Of(BackendWindow* w) { return static_cast<HeadlessWindow*>(w); }
HeadlessWindow* Of(const CWnd& wnd) { return static_cast<HeadlessWindow*>(wnd.GetBackendWindow()); }

// Statics share IDC_STATIC, so that id addresses nothing. The pointer returned goes into
// `controls`, which is filled only while the window is created, so it stays valid until the window
// is destroyed.
HeadlessControl* Find(HeadlessWindow* w, int id) {
  if (!w || id == IDC_STATIC) return nullptr;
  for (HeadlessControl& c : w->controls)
    if (c.tmpl->id == id) return &c;
  return nullptr;
}

// UTF-8 helpers: character boundaries and lengths in UTF-16 units, the unit
// the edit control counts its limit in.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
// A lead byte of 0xF0 or more starts a four-byte sequence, a character above U+FFFF, which UTF-16
// writes as two units.
int Utf16Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

// Counts lead bytes only: the bytes 41 E4 B8 AD are two characters and give 2.
int Utf16Length(std::string_view s) {
  int n = 0;
  for (unsigned char c : s)
    if (!IsContinuation(c)) n += Utf16Units(c);
  return n;
}

// Byte offset of character index `chars` (UTF-16 units).
size_t ByteOffset(std::string_view s, int chars) {
  // With the bytes E4 B8 AD 61 and `chars` 1, the lead byte brings n to 1, the inner loop skips B8
  // and AD, and the result is 3. An index inside a two-unit character lands after it, and one past
  // the end gives the size of s.
  size_t i = 0;
  int n = 0;
  while (i < s.size() && n < chars) {
    n += Utf16Units(static_cast<unsigned char>(s[i]));
    ++i;
    while (i < s.size() && IsContinuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i;
}

// The longest prefix of s within `room` UTF-16 units, whole characters only.
std::string_view PrefixWithin(std::string_view s, int room) {
  size_t i = 0;
  int n = 0;
  while (i < s.size()) {
    int units = Utf16Units(static_cast<unsigned char>(s[i]));
    // A two-unit character with only one unit of room left is dropped whole, and the scan stops
    // there even if a later, narrower character would fit.
    if (n + units > room) break;
    n += units;
    ++i;
    while (i < s.size() && IsContinuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return s.substr(0, i);
}

headless_test::ModalScript& Script() {
  static headless_test::ModalScript script;
  return script;
}

// Begin and end calls must pair up for this to come back to 0; nothing clamps it.
int g_waitCursorDepth = 0;

}  // namespace

namespace afx_backend {

BackendWindow* CreateDialogWindow(CDialog* pDialog, const DialogTemplate& tmpl,
                                  BackendWindow* owner) {
  auto* w = new HeadlessWindow(pDialog, &tmpl);
  w->owner = owner;
  for (int i = 0; i < tmpl.controlCount; ++i)
    w->controls.push_back(HeadlessControl{&tmpl.controls[i], tmpl.controls[i].textUtf8});
  w->client = CRect{0, 0, afx_internal::DialogXToPixels(tmpl.cx, kBaseUnits),
                    afx_internal::DialogYToPixels(tmpl.cy, kBaseUnits)};
  return w;
}

// Deleting through the derived type also destroys the control list and the recorded icons.
void DestroyDialogWindow(BackendWindow* w) { delete Of(w); }

void ShowWindow(BackendWindow* w) { Of(w)->visible = true; }

// Runs the script in place of an event loop. A dialog that ended before this call is never shown
// and its script is skipped. Otherwise the script runs to its end on this call stack, and a nested
// DoModal inside it comes back here with the same script.
void RunModalLoop(BackendWindow* w) {
  if (!w->ended) {
    Of(w)->visible = true;
    // The script is called through a copy, so it may call SetModalScript itself without destroying
    // the function that is running.
    if (headless_test::ModalScript script = Script()) script(*w->dialog);
  }
  if (!w->ended) {
    w->ended = true;
    w->result = IDCANCEL;
  }
  Of(w)->visible = false;
}

// There is no loop to leave: RunModalLoop goes on when the script returns, and then looks at
// `ended`, which is not set here.
void EndModalLoop(BackendWindow* w) { Of(w)->visible = false; }

void EnableWindow(BackendWindow* w, bool enable) { w->enabled = enable; }

bool HasControl(BackendWindow* w, int id) { return Find(Of(w), id) != nullptr; }

bool IsEditControl(BackendWindow* w, int id) {
  HeadlessControl* c = Find(Of(w), id);
  return c && c->tmpl->kind == ControlKind::Edit;
}

// The stored text keeps LF; only the copy handed out gets CR LF, and only for a multi-line
// control.
std::string GetControlText(BackendWindow* w, int id) {
  HeadlessControl* c = Find(Of(w), id);
  if (!c) return std::string();
  return (c->tmpl->styles & CS_MULTILINE) ? afx_internal::ToCrLf(c->text) : c->text;
}

void SetControlText(BackendWindow* w, int id, std::string_view utf8) {
  HeadlessControl* c = Find(Of(w), id);
  if (!c) return;
  c->text = (c->tmpl->styles & CS_MULTILINE) ? afx_internal::FromCrLf(utf8) : std::string(utf8);
  // The old offsets may lie beyond the end of the new text, so the selection is reset with it.
  c->selection = {0, 0};
}

// A text already longer than the limit is left as it is; the limit takes effect in TypeText.
void SetTextLimit(BackendWindow* w, int id, int nChars) {
  if (HeadlessControl* c = Find(Of(w), id)) c->limit = nChars;
}

void FocusControl(BackendWindow* w, int id, bool selectAll) {
  HeadlessControl* c = Find(Of(w), id);
  if (!c) return;
  Of(w)->focusId = id;
  // Selecting everything makes the next TypeText replace the text instead of appending to it.
  if (selectAll) c->selection = {0, Utf16Length(c->text)};
}

// Takes the first tab stop in template order; without one, the focus stays where it was.
void FocusFirstTabStop(BackendWindow* w) {
  for (const HeadlessControl& c : Of(w)->controls) {
    if (c.tmpl->styles & CS_TABSTOP) {
      Of(w)->focusId = c.tmpl->id;
      return;
    }
  }
}

bool IsIconic(BackendWindow* w) { return Of(w)->iconic; }

CRect GetClientRect(BackendWindow* w) { return Of(w)->client; }

// Nothing to pass on: WindowIcon reads the two handles straight from the window.
void ApplyIcons(BackendWindow*) {}

// The handle is the address of the resource itself, so nothing is allocated or freed, and the same
// resource gives an equal handle each time.
HICON IconFromResource(const IconResource& icon) {
  return reinterpret_cast<HICON>(const_cast<IconResource*>(&icon));
}

WPARAM BeginPaint(BackendWindow* w) {
  Of(w)->painting = true;
  // Any nonzero value would do as the paint token, since DrawIcon refuses 0.
  return 1;
}

void EndPaint(BackendWindow* w, WPARAM) { Of(w)->painting = false; }

bool DrawIcon(BackendWindow* w, WPARAM hdc, int x, int y, HICON hIcon) {
  if (!hdc || !Of(w)->painting || !hIcon) return false;
  // Entries pile up over successive paints; nothing here clears the list.
  Of(w)->drawn.push_back({x, y, hIcon});
  return true;
}

// The box type is ignored, so a box with Yes and No buttons is answered with IDOK as well.
int MessageBox(BackendWindow*, const std::string& textUtf8, const std::string& captionUtf8, UINT) {
  // Never blocks: a test that did not set a recorder still runs to its end.
  std::fprintf(stderr, "[message box] %s: %s\n", captionUtf8.c_str(), textUtf8.c_str());
  return IDOK;
}

int GetSystemMetrics(int nIndex) {
  return (nIndex == SM_CXICON || nIndex == SM_CYICON) ? kIconSize : 0;
}

void BeginWaitCursor() { ++g_waitCursorDepth; }
void EndWaitCursor() { --g_waitCursorDepth; }

}  // namespace afx_backend

namespace headless_test {

void SetModalScript(ModalScript script) { Script() = std::move(script); }

std::string ControlText(const CWnd& wnd, int id) {
  HeadlessControl* c = Find(Of(wnd), id);
  return c ? c->text : std::string();
}

void SetControlText(CWnd& wnd, int id, std::string_view utf8) {
  if (HeadlessControl* c = Find(Of(wnd), id)) {
    // Stored as given, without the CR LF conversion that the backend's own SetControlText makes
    // for multi-line controls.
    c->text = utf8;
    c->selection = {0, 0};
  }
}

void TypeText(CWnd& wnd, int id, std::string_view utf8) {
  HeadlessWindow* w = Of(wnd);
  HeadlessControl* c = Find(w, id);
  if (!c) return;
  w->focusId = id;
  int length = Utf16Length(c->text);
  Selection sel = c->selection;
  // With nothing selected the caret position is ignored and the text goes to the end.
  if (sel.start == sel.end) sel = {length, length};
  // As the edit control: what no longer fits is dropped; a text already over
  // the limit takes nothing more.
  int kept = length - (sel.end - sel.start);
  // The selected part is about to go, so it frees room: with limit 8, a text of 8 and 3 units
  // selected, 5 are kept and room is 3. With a text of 10 and no selection, room is 0 rather than
  // -2.
  int room = c->limit > 0 ? (c->limit > kept ? c->limit - kept : 0) : INT_MAX;
  const bool multiLine = (c->tmpl->styles & CS_MULTILINE) != 0;
  std::string_view insert = PrefixWithin(afx_internal::AcceptedInsertion(utf8, multiLine), room);
  // The selection is in UTF-16 units but std::string::replace wants bytes, so both ends are
  // converted before the text changes.
  size_t from = ByteOffset(c->text, sel.start);
  size_t to = ByteOffset(c->text, sel.end);
  c->text.replace(from, to - from, insert);
  int caret = sel.start + Utf16Length(insert);
  c->selection = {caret, caret};
}

int TextLimit(const CWnd& wnd, int id) {
  HeadlessControl* c = Find(Of(wnd), id);
  return c ? c->limit : 0;
}

int FocusedControl(const CWnd& wnd) { return Of(wnd) ? Of(wnd)->focusId : 0; }

Selection GetSelection(const CWnd& wnd, int id) {
  HeadlessControl* c = Find(Of(wnd), id);
  return c ? c->selection : Selection{0, 0};
}

bool IsEnabled(const CWnd& wnd) { return Of(wnd) && Of(wnd)->enabled; }
bool IsVisible(const CWnd& wnd) { return Of(wnd) && Of(wnd)->visible; }

// The id is dispatched without a check that it names a button. A disabled dialog, one with another
// box over it, ignores the press.
void PressButton(CDialog& dlg, int id) {
  if (Of(dlg) && Of(dlg)->enabled) dlg.DispatchCommand(static_cast<UINT>(id));
}

void PressEnter(CDialog& dlg) {
  HeadlessWindow* w = Of(dlg);
  if (w && w->enabled)
    dlg.DispatchCommand(static_cast<UINT>(afx_internal::EnterCommandId(*w->tmpl, w->focusId)));
}

void PressEscape(CDialog& dlg) {
  if (Of(dlg) && Of(dlg)->enabled) dlg.DispatchCommand(IDCANCEL);
}

void CloseBox(CDialog& dlg) {
  // Goes through WindowProc, not straight to IDCANCEL, so the dialog's own system command handling
  // decides.
  if (Of(dlg) && Of(dlg)->enabled) dlg.WindowProc(WM_SYSCOMMAND, SC_CLOSE, 0);
}

BOOL ChooseSystemMenuItem(CDialog& dlg, UINT id) {
  HeadlessWindow* w = Of(dlg);
  if (!w || !w->hasSystemMenu) return FALSE;
  for (const CMenu::Item& item : w->systemMenu.Items()) {
    // Separators are passed over first, so a separator's id can never be chosen by accident.
    if (!(item.flags & MF_SEPARATOR) && item.id == id) {
      dlg.WindowProc(WM_SYSCOMMAND, id, 0);
      // Leaves at once after the dispatch, since the handler may have changed the menu this loop
      // is walking.
      return TRUE;
    }
  }
  return FALSE;
}

void SetIconic(CWnd& wnd, bool iconic) {
  if (Of(wnd)) Of(wnd)->iconic = iconic;
}

void SetClientSize(CWnd& wnd, int width, int height) {
  if (Of(wnd)) Of(wnd)->client = CRect{0, 0, width, height};
}

std::vector<DrawnIcon> DrawnIcons(const CWnd& wnd) {
  return Of(wnd) ? Of(wnd)->drawn : std::vector<DrawnIcon>{};
}

void Paint(CDialog& dlg) { dlg.WindowProc(WM_PAINT, 0, 0); }

HICON WindowIcon(const CWnd& wnd, bool big) {
  if (!Of(wnd)) return nullptr;
  return big ? Of(wnd)->bigIcon : Of(wnd)->smallIcon;
}

int WaitCursorDepth() { return g_waitCursorDepth; }

}  // namespace headless_test
