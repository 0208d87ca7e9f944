// The Win32 backend: real dialogs from the templates of src/res (built in
// memory, laid out by the dialog manager in the template's font), the real
// system menu, icons and painting, message boxes and the wait cursor. Every
// Win32 call goes through Win32Ui.h.
#include "Win32Backend.h"

#include "BackendSupport.h"
#include "CDialog.h"
#include "DialogTemplate.h"
#include "DialogTemplateWriter.h"
#include "Win32TestSeams.h"
#include "Win32Ui.h"
#include "codepage.h"
#include "icon.h"

namespace afx_win32 {

namespace {

constexpr unsigned kWmPaint = WM_PAINT;

Win32Window* Of(BackendWindow* w) { return static_cast<Win32Window*>(w); }

win32ui::Handle HandleOf(HICON icon) { return reinterpret_cast<win32ui::Handle>(icon); }

// Default processing of the message being dispatched is the dialog
// manager's, once the dialog procedure returns; any other message the
// dialog passes on goes to DefWindowProc at once.
LRESULT DefaultProc(BackendWindow* bw, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Window* w = Of(bw);
  if (message == w->dispatching) {
    w->passOn = true;
    return 0;
  }
  return win32ui::DefWindowProc(w->hwnd, message, wParam, lParam);
}

// The portable menu starts with the standard items (Close); the real menu
// has its own standard items. Whatever the dialog appended after them is
// appended to the real menu too; a revert reverts both.
void SyncSystemMenu(Win32Window* w) {
  if (!w->hasSystemMenu) return;
  const auto& items = w->systemMenu.Items();
  const std::size_t standard = afx_internal::StandardSystemMenu().Items().size();
  if (w->mirroredItems > items.size()) {
    win32ui::RevertSystemMenu(w->hwnd);
    w->mirroredItems = standard;
  }
  for (std::size_t i = w->mirroredItems; i < items.size(); ++i) {
    if (items[i].flags & MF_SEPARATOR)
      win32ui::AppendSystemMenuSeparator(w->hwnd);
    else
      win32ui::AppendSystemMenuString(w->hwnd, items[i].id, AnsiToUtf8(items[i].text.View()));
  }
  w->mirroredItems = items.size();
}

// Static icon controls take their picture from icon resources of src/res.
void GiveStaticIconsTheirPicture(Win32Window* w) {
  for (int i = 0; i < w->tmpl->controlCount; ++i) {
    const ControlTemplate& c = w->tmpl->controls[i];
    if (c.kind != ControlKind::StaticIcon) continue;
    const IconResource* res = AfxFindIconResource(c.iconId);
    // Found by its place: statics share the id IDC_STATIC.
    win32ui::Handle control = win32ui::ChildAt(w->hwnd, i);
    if (control && res)
      win32ui::SetStaticIcon(control, HandleOf(afx_backend::IconFromResource(*res)));
  }
}

// Controls whose accessible name is to differ from the one the system
// derives from the template get it (the phone and message boxes).
void NameForScreenReaders(Win32Window* w) {
  for (int i = 0; i < w->tmpl->controlCount; ++i) {
    const std::string name = afx_internal::AccessibleName(*w->tmpl, i);
    if (name == afx_internal::SystemAccessibleName(*w->tmpl, i)) continue;
    // Controls with a name of their own have an id; statics share IDC_STATIC.
    if (win32ui::Handle control = win32ui::GetDlgItem(w->hwnd, w->tmpl->controls[i].id))
      win32ui::SetAccessibleName(control, name);
  }
}

}  // namespace

bool Win32Window::Message(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                          std::intptr_t* result) {
  const unsigned outerMessage = dispatching;
  const bool outerPassOn = passOn;
  dispatching = message;
  passOn = false;
  inPaint = message == kWmPaint;
  *result = dialog->WindowProc(message, wParam, lParam);
  const bool handled = !passOn;
  inPaint = false;
  dispatching = outerMessage;
  passOn = outerPassOn;
  return handled;
}

void Win32Window::Command(int id) {
  if (enabled) dialog->DispatchCommand(static_cast<UINT>(id));
}

void Win32Window::MenuOpening() { SyncSystemMenu(this); }

}  // namespace afx_win32

using afx_win32::Of;
using afx_win32::Win32Window;

namespace afx_backend {

BackendWindow* CreateDialogWindow(CDialog* pDialog, const DialogTemplate& tmpl,
                                  BackendWindow* owner) {
  auto* w = new Win32Window(pDialog, &tmpl);
  w->owner = owner;
  w->defaultProc = afx_win32::DefaultProc;
  w->words = afx_win32::BuildDialogTemplate(tmpl);
  w->hwnd =
      win32ui::CreateDialogIndirectParam(w->words.data(), owner ? Of(owner)->hwnd : nullptr, w);
  if (!w->hwnd) {
    delete w;
    return nullptr;
  }
  w->mirroredItems = afx_internal::StandardSystemMenu().Items().size();
  afx_win32::GiveStaticIconsTheirPicture(w);
  // Last: the hidden labels it adds come between the template's controls.
  afx_win32::NameForScreenReaders(w);
  return w;
}

void DestroyDialogWindow(BackendWindow* bw) {
  Win32Window* w = Of(bw);
  win32ui::DestroyWindow(w->hwnd);
  delete w;
}

void ShowWindow(BackendWindow* bw) {
  Win32Window* w = Of(bw);
  afx_win32::SyncSystemMenu(w);
  win32ui::ShowDialog(w->hwnd, w->initialFocus);
}

// The window stays up when the loop ends: CDialog::DoModal enables the owner
// next and destroys this window after, the order EndDialog keeps, so that
// activation goes back to the owner. Hidden while the owner was still
// disabled, it would pass activation to some other program's window.
void RunModalLoop(BackendWindow* bw) {
  Win32Window* w = Of(bw);
  if (w->ended) return;
  ShowWindow(w);
  win32ui::RunDialogLoop(w->hwnd, &w->ended);
}

void EndModalLoop(BackendWindow* bw) { win32ui::PostNull(Of(bw)->hwnd); }

void EnableWindow(BackendWindow* bw, bool enable) {
  bw->enabled = enable;
  win32ui::EnableWindow(Of(bw)->hwnd, enable);
}

namespace {

win32ui::Handle ControlOf(BackendWindow* w, int id) { return win32ui::GetDlgItem(Of(w)->hwnd, id); }

bool IsMultiline(BackendWindow* w, int id) {
  for (int i = 0; i < w->tmpl->controlCount; ++i)
    if (w->tmpl->controls[i].id == id) return (w->tmpl->controls[i].styles & CS_MULTILINE) != 0;
  return false;
}

}  // namespace

bool HasControl(BackendWindow* w, int id) { return ControlOf(w, id) != nullptr; }

bool IsEditControl(BackendWindow* w, int id) {
  win32ui::Handle c = ControlOf(w, id);
  return c && win32ui::IsEditClass(c);
}

std::string GetControlText(BackendWindow* w, int id) {
  win32ui::Handle c = ControlOf(w, id);
  return c ? win32ui::GetWindowText(c) : std::string();
}

void SetControlText(BackendWindow* w, int id, std::string_view utf8) {
  win32ui::Handle c = ControlOf(w, id);
  if (!c) return;
  // The edit control shows line breaks only as CR LF.
  win32ui::SetWindowText(c, IsMultiline(w, id) ? afx_internal::ToCrLf(utf8) : std::string(utf8));
}

void SetTextLimit(BackendWindow* w, int id, int nChars) {
  // Limits typing and pasting only: a longer text already in the control
  // stays whole.
  if (win32ui::Handle c = ControlOf(w, id)) win32ui::LimitText(c, nChars);
}

void FocusControl(BackendWindow* w, int id, bool selectAll) {
  win32ui::Handle c = ControlOf(w, id);
  if (!c) return;
  win32ui::NextDlgCtl(Of(w)->hwnd, c);
  if (selectAll && win32ui::IsEditClass(c)) win32ui::SelectAll(c);
}

void FocusFirstTabStop(BackendWindow* bw) {
  Win32Window* w = Of(bw);
  for (int i = 0; i < w->tmpl->controlCount; ++i) {
    const ControlTemplate& c = w->tmpl->controls[i];
    if (!(c.styles & CS_TABSTOP) || c.id == IDC_STATIC) continue;
    w->initialFocus = ControlOf(w, c.id);
    if (w->initialFocus) return;
  }
}

bool IsIconic(BackendWindow* w) { return win32ui::IsIconic(Of(w)->hwnd); }

CRect GetClientRect(BackendWindow* w) {
  int width = 0;
  int height = 0;
  win32ui::GetClientRect(Of(w)->hwnd, &width, &height);
  return CRect{0, 0, width, height};
}

void ApplyIcons(BackendWindow* w) {
  win32ui::SetIcons(Of(w)->hwnd, afx_win32::HandleOf(w->bigIcon),
                    afx_win32::HandleOf(w->smallIcon));
}

HICON IconFromResource(const IconResource& res) {
  // The program's own icon resource where it has one (built from the same
  // data), else the picture made from the data.
  win32ui::Handle h = win32ui::LoadIcon(res.id, res.width, res.height);
  if (!h) h = win32ui::CreateIconFromRgb(res.rgb, res.width, res.height);
  return static_cast<HICON>(h);
}

WPARAM BeginPaint(BackendWindow* bw) {
  Win32Window* w = Of(bw);
  if (!w->inPaint || w->paintDc) return 0;
  w->paintDc = win32ui::BeginPaint(w->hwnd, &w->paint);
  return reinterpret_cast<WPARAM>(w->paintDc);
}

void EndPaint(BackendWindow* bw, WPARAM hdc) {
  Win32Window* w = Of(bw);
  if (!hdc || reinterpret_cast<win32ui::Handle>(hdc) != w->paintDc) return;
  win32ui::EndPaint(w->hwnd, &w->paint);
  w->paintDc = nullptr;
}

bool DrawIcon(BackendWindow* bw, WPARAM hdc, int x, int y, HICON hIcon) {
  Win32Window* w = Of(bw);
  if (!hdc || reinterpret_cast<win32ui::Handle>(hdc) != w->paintDc || !hIcon) return false;
  return win32ui::DrawIcon(w->paintDc, x, y, afx_win32::HandleOf(hIcon));
}

int MessageBox(BackendWindow* owner, const std::string& textUtf8, const std::string& captionUtf8,
               UINT nType) {
  return win32ui::MessageBox(owner ? Of(owner)->hwnd : nullptr, textUtf8, captionUtf8, nType);
}

int GetSystemMetrics(int nIndex) { return win32ui::GetSystemMetrics(nIndex); }

void BeginWaitCursor() { win32ui::SetWaitCursor(true); }

void EndWaitCursor() { win32ui::SetWaitCursor(false); }

}  // namespace afx_backend

namespace win32_test {

void* DialogHandle(const CWnd& wnd) {
  BackendWindow* w = wnd.GetBackendWindow();
  return w ? Of(w)->hwnd : nullptr;
}

}  // namespace win32_test
