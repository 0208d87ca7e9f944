// Toolkit-free helpers that every backend shares: line breaks of multi-line
// edits, the Enter key's command, and dialog units to pixels. Internal to
// src/framework.
#pragma once

#include <string>
#include <string_view>

#include "afx.h"

struct DialogTemplate;

namespace afx_internal {

// String resource nID in its UTF-8 source form; empty when missing. For the
// backends' own labels (toolkits take UTF-8).
std::string StringUtf8(UINT nID);

// Multi-line edits hand their text with CR LF line breaks, as the Windows
// edit control does; toolkits keep a bare LF.
std::string ToCrLf(std::string_view text);
std::string FromCrLf(std::string_view text);

// What an edit control takes of a typed or pasted text (UTF-8): up to the
// first NUL, where the clipboard's text ends, and in a single-line edit only
// its first line, as the platform's edit control does.
std::string_view AcceptedInsertion(std::string_view utf8, bool multiLine);

// The command Enter gives: the focused push button's, else the default
// button's (button 1 when the template names none).
int EnterCommandId(const DialogTemplate& tmpl, int focusedId);
bool IsPushButton(const DialogTemplate& tmpl, int id);

// "&&" gives one '&', "&x" gives "x": a text as shown, its mnemonic marker
// gone (UTF-8; '&' never occurs inside a multi-byte sequence).
std::string WithoutMnemonic(std::string_view utf8);

// The accessible name of control `index` of tmpl, as the platform's
// accessibility derives it from the template: a button, static text or group
// box by its own text as shown; an edit by the nearest static text or group
// box before it in template order, the search ending at a tab stop or group
// start that is not one; an icon has none.
std::string SystemAccessibleName(const DialogTemplate& tmpl, int index);
// The name screen readers are to give it: the template's own name where it
// has one, else the derived one. Backends whose platform derives names set
// only those that differ.
std::string AccessibleName(const DialogTemplate& tmpl, int index);

// Dialog base units from the dialog font: x is the average width of "A".."Z"
// and "a".."z" (the total width of the 52 letters / 52, rounded), y the
// font's height.
struct DialogBaseUnits {
  int x;
  int y;
};
int BaseUnitXFromLetterWidth(int totalWidthOf52Letters);
// a * b / c rounded half away from zero, as the platform's MulDiv.
int MulDiv(int a, int b, int c);
inline int DialogXToPixels(int x, DialogBaseUnits base) { return MulDiv(x, base.x, 4); }
inline int DialogYToPixels(int y, DialogBaseUnits base) { return MulDiv(y, base.y, 8); }

}  // namespace afx_internal
