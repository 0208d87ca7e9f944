#include "BackendSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "DialogTemplate.h"
#include "StringTable.h"
#include "afx.h"

namespace afx_internal {

std::string StringUtf8(UINT nID) {
  for (int i = 0; i < g_stringTableSize; ++i)
    if (g_stringTable[i].id == nID) return g_stringTable[i].utf8;
  return std::string();
}

std::string_view AcceptedInsertion(std::string_view utf8, bool multiLine) {
  // Byte by byte is safe in UTF-8: these ASCII bytes never occur inside a
  // multi-byte sequence.
  const std::string_view stops =
      multiLine ? std::string_view("\0", 1) : std::string_view("\0\r\n", 3);
  return utf8.substr(0, std::min(utf8.size(), utf8.find_first_of(stops)));
}

std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An LF that already follows a CR is left alone, so "a\nb\r\n" becomes "a\r\nb\r\n" and a
    // second pass changes nothing.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string FromCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR, or one at the end, stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool IsPushButton(const DialogTemplate& tmpl, int id) {
  for (int i = 0; i < tmpl.controlCount; ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    if (c.id == id && (c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton))
      return true;
  }
  return false;
}

int EnterCommandId(const DialogTemplate& tmpl, int focusedId) {
  // Controls without an id of their own share IDC_STATIC, so that value cannot tell which one has
  // the focus and must not be looked up.
  if (focusedId != IDC_STATIC && IsPushButton(tmpl, focusedId)) return focusedId;
  for (int i = 0; i < tmpl.controlCount; ++i)
    if (tmpl.controls[i].kind == ControlKind::DefPushButton) return tmpl.controls[i].id;
  return IDOK;
}

std::string WithoutMnemonic(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Skips the marker and copies the next byte unseen, which is how "&&" yields one '&'. A '&' at
    // the very end has nothing to mark and is kept: "&Save && go&" gives "Save & go&".
    if (utf8[i] == '&' && i + 1 < utf8.size()) ++i;
    out += utf8[i];
  }
  return out;
}

namespace {

bool IsStatic(ControlKind kind) {
  return kind == ControlKind::StaticText || kind == ControlKind::GroupBox ||
         kind == ControlKind::StaticIcon;
}

// A control's own text as shown; statics with CS_NOPREFIX show '&' as it is.
std::string ShownText(const ControlTemplate& c) {
  if (c.kind == ControlKind::StaticIcon) return std::string();
  const char* text = c.textUtf8 ? c.textUtf8 : "";
  return (c.styles & CS_NOPREFIX) ? std::string(text) : WithoutMnemonic(text);
}

}  // namespace

std::string SystemAccessibleName(const DialogTemplate& tmpl, int index) {
  if (index < 0 || index >= tmpl.controlCount) return std::string();
  const ControlTemplate& c = tmpl.controls[index];
  if (c.kind != ControlKind::Edit) return ShownText(c);
  // The label search of the platform's accessibility, which walks back the
  // way the dialog manager's mnemonics do.
  for (int i = index - 1; i >= 0; --i) {
    const ControlTemplate& before = tmpl.controls[i];
    // Tested before the styles, so a label that itself carries CS_GROUP still names the edit. An
    // icon ends the search too, with an empty name.
    if (IsStatic(before.kind)) return ShownText(before);
    if (before.styles & (CS_TABSTOP | CS_GROUP)) break;
  }
  return std::string();
}

std::string AccessibleName(const DialogTemplate& tmpl, int index) {
  if (index < 0 || index >= tmpl.controlCount) return std::string();
  const char* own = tmpl.controls[index].accessibleNameUtf8;
  // Only nullptr falls back to the derived name; an empty string in the template counts as a name.
  return own ? std::string(own) : SystemAccessibleName(tmpl, index);
}

int BaseUnitXFromLetterWidth(int totalWidthOf52Letters) {
  return MulDiv(totalWidthOf52Letters, 1, 52);
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // The product of two ints can exceed 32 bits, so it is formed in 64.
  std::int64_t num = static_cast<std::int64_t>(a) * b;
  std::int64_t den = c;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  std::int64_t half = den / 2;
  // Integer division truncates toward zero, so half is added to the magnitude and the sign put
  // back after: -5 * 1 / 2 gives -((5 + 1) / 2) = -3.
  std::int64_t q = num >= 0 ? (num + half) / den : -((-num + half) / den);
  return static_cast<int>(q);
}

}  // namespace afx_internal
