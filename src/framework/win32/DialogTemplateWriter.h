// Turns a dialog template of src/res into the bytes of an in-memory Win32
// dialog template (DLGTEMPLATE with DS_SETFONT, then one DLGITEMTEMPLATE per
// control), so the layout is described once and Windows lays it out in
// dialog units of the template's font. Pure bytes: tested on any system.
#pragma once

#include <cstdint>
#include <vector>

struct DialogTemplate;

namespace afx_win32 {

// The template as 16-bit words, little-endian values, each item starting on
// a 4-byte boundary from the start. The dialog is created hidden (no
// WS_VISIBLE) and centred; a static icon gets its picture after creation.
std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& tmpl);

}  // namespace afx_win32
