// A dialog template as data: the dialog's frame and every control with its
// kind, id, text, position and size in dialog units and the styles that
// matter. Described once in src/res and rendered by each backend.
#pragma once

#include "afx.h"

enum class ControlKind {
  DefPushButton,
  PushButton,
  StaticText,  // left-aligned
  Edit,
  GroupBox,
  StaticIcon,  // text holds nothing; iconId names the icon
};

// Control styles the backends honour.
enum ControlStyle : UINT {
  CS_NONE = 0,
  CS_TABSTOP = 1u << 0,
  CS_GROUP = 1u << 1,
  CS_BORDER = 1u << 2,
  CS_AUTOHSCROLL = 1u << 3,
  CS_PASSWORD = 1u << 4,
  CS_MULTILINE = 1u << 5,
  CS_NOPREFIX = 1u << 6,  // '&' is shown as it is
};

constexpr int IDC_STATIC = -1;

struct ControlTemplate {
  ControlKind kind;
  int id;
  const char* textUtf8;  // the text in UTF-8 source form
  short x, y, cx, cy;    // dialog units
  UINT styles;
  UINT iconId;  // for StaticIcon
  // The name screen readers give the control where the one the platform
  // derives from the template (see afx_internal::AccessibleName) would not
  // tell it apart; nullptr: the derived one.
  const char* accessibleNameUtf8 = nullptr;
};

// Dialog frame styles.
enum DialogStyle : UINT {
  DS_NONE = 0,
  DS_VISIBLE = 1u << 0,
  DS_SYSMENU = 1u << 1,
  DS_APPWINDOW = 1u << 2,  // its own taskbar entry
  DS_MINIMIZEBOX = 1u << 3,
  DS_MAXIMIZEBOX = 1u << 4,
};

struct DialogTemplate {
  UINT id;
  const char* captionUtf8;
  short cx, cy;  // client area, dialog units
  const char* fontFaceUtf8;
  int fontPointSize;
  UINT styles;
  const ControlTemplate* controls;  // in template order, which is the tab order
  int controlCount;
};

// Provided by src/res.
const DialogTemplate* AfxFindDialogTemplate(UINT nID);
