#include "DialogTemplateWriter.h"

#include <string_view>

#include "DialogTemplate.h"
#include "Win32Styles.h"
#include "codepage.h"

namespace afx_win32 {

namespace {

class Writer {
 public:
  void Word(std::uint16_t w) { m_words.push_back(w); }
  void Dword(std::uint32_t d) {
    // Low word first: 0x12345678 is stored as 0x5678, 0x1234.
    Word(static_cast<std::uint16_t>(d & 0xFFFF));
    Word(static_cast<std::uint16_t>(d >> 16));
  }
  // Negative values keep their two's complement bits: -1 becomes 0xFFFF.
  void Short(int v) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
  // A NUL-terminated UTF-16 string from UTF-8 source text.
  void String(const char* utf8) {
    std::string_view text = utf8 ? utf8 : "";
    // Empty text skips the conversion, which fails on a zero length, and leaves just the
    // terminator.
    if (!text.empty()) {
      const int n = static_cast<int>(text.size());
      // One unit per UTF-8 byte is always enough: three bytes give one UTF-16 unit, four bytes
      // give two.
      std::vector<WCHAR> wide(text.size());
      int got = MultiByteToWideChar(CP_UTF8, 0, text.data(), n, wide.data(), n);
      for (int i = 0; i < got; ++i) Word(static_cast<std::uint16_t>(wide[i]));
    }
    // With an explicit length the conversion adds no terminator, so it is written here.
    Word(0);
  }
  void AlignToDword() {
    // Everything is written in whole words, so one zero word is enough: 13 words (26 bytes) become
    // 14 (28 bytes).
    if (m_words.size() % 2) Word(0);
  }
  std::vector<std::uint16_t> Take() { return std::move(m_words); }

 private:
  std::vector<std::uint16_t> m_words;
};

std::uint32_t DialogStyle(const DialogTemplate& t) {
  // kDsSetFont promises a point size and face name after the caption; BuildDialogTemplate must
  // keep writing both.
  std::uint32_t s = kWsPopup | kWsCaption | kDsModalFrame | kDsSetFont | kDs3dLook | kDsCenter;
  if (t.styles & DS_SYSMENU) s |= kWsSysMenu;
  if (t.styles & DS_MINIMIZEBOX) s |= kWsMinimizeBox;
  if (t.styles & DS_MAXIMIZEBOX) s |= kWsMaximizeBox;
  return s;
}

std::uint32_t KindStyle(const ControlTemplate& c) {
  switch (c.kind) {
    case ControlKind::DefPushButton:
      return kBsDefPushButton;
    case ControlKind::PushButton:
      return kBsPushButton;
    case ControlKind::GroupBox:
      return kBsGroupBox;
    case ControlKind::StaticText:
      return kSsLeft | ((c.styles & CS_NOPREFIX) ? kSsNoPrefix : 0);
    case ControlKind::StaticIcon:
      return kSsIcon;
    case ControlKind::Edit:
      return kEsLeft | ((c.styles & CS_MULTILINE) ? kEsMultiline : 0) |
             ((c.styles & CS_PASSWORD) ? kEsPassword : 0) |
             ((c.styles & CS_AUTOHSCROLL) ? kEsAutoHScroll : 0);
  }
  return 0;
}

std::uint32_t ControlStyle(const ControlTemplate& c) {
  std::uint32_t s = kWsChild | kWsVisible | KindStyle(c);
  if (c.styles & CS_TABSTOP) s |= kWsTabStop;
  if (c.styles & CS_GROUP) s |= kWsGroup;
  if (c.styles & CS_BORDER) s |= kWsBorder;
  return s;
}

std::uint16_t ClassAtom(ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit:
      return kEditAtom;
    case ControlKind::StaticText:
    case ControlKind::StaticIcon:
      return kStaticAtom;
    default:
      // Push buttons and group boxes share the button class; the bits from KindStyle tell them
      // apart.
      return kButtonAtom;
  }
}

void WriteControl(Writer& w, const ControlTemplate& c) {
  w.AlignToDword();
  w.Dword(ControlStyle(c));
  w.Dword(0);  // extended style
  w.Short(c.x);
  w.Short(c.y);
  w.Short(c.cx);
  w.Short(c.cy);
  w.Word(static_cast<std::uint16_t>(
      c.id));      // IDC_STATIC is 0xFFFF, as the resource compiler writes it
  w.Word(0xFFFF);  // class by atom
  w.Word(ClassAtom(c.kind));
  w.String(c.kind == ControlKind::StaticIcon ? "" : c.textUtf8);
  w.Word(0);  // no creation data
}

}  // namespace

std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& t) {
  Writer w;
  w.Dword(DialogStyle(t));
  w.Dword((t.styles & DS_APPWINDOW) ? kWsExAppWindow : 0);
  // Must equal the number of controls written below, since Windows reads that many items.
  w.Word(static_cast<std::uint16_t>(t.controlCount));
  w.Short(0);  // x, y: DS_CENTER places it
  w.Short(0);
  w.Short(t.cx);
  w.Short(t.cy);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.String(t.captionUtf8);
  w.Word(static_cast<std::uint16_t>(t.fontPointSize));
  w.String(t.fontFaceUtf8);
  // Template order is also the creation order, which sets the Tab order and the extent of each
  // group.
  for (int i = 0; i < t.controlCount; ++i) WriteControl(w, t.controls[i]);
  return w.Take();
}

}  // namespace afx_win32
