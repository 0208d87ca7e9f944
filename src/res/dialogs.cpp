// The dialog templates as data: every control with its kind, id, text,
// position and size in dialog units, in template order (the tab order).
// Screen readers name an edit by the static text before it; the phone boxes
// (after the group box and their numbers) and the message box (after the
// last phone box) carry names of their own.
#include "DialogTemplate.h"
#include "resource.h"

namespace {

constexpr const char* kDialogFont = "新細明體";
constexpr int kDialogFontPoints = 9;

constexpr UINT kEditStyles = CS_BORDER | CS_TABSTOP | CS_AUTOHSCROLL;

const ControlTemplate kAboutControls[] = {
    {ControlKind::StaticIcon, IDC_STATIC, "", 11, 17, 20, 20, CS_NONE, IDR_MAINFRAME},
    {ControlKind::StaticText, IDC_STATIC, "Sorvane Version 1.0", 40, 10, 119, 8, CS_NOPREFIX, 0},
    {ControlKind::DefPushButton, IDOK, "確定", 178, 7, 50, 14, CS_TABSTOP | CS_GROUP, 0},
};

const ControlTemplate kSmsControls[] = {
    {ControlKind::DefPushButton, IDOK, "傳送簡訊", 27, 181, 50, 14, CS_TABSTOP, 0},
    {ControlKind::PushButton, IDCANCEL, "離開", 153, 181, 50, 14, CS_TABSTOP, 0},
    {ControlKind::StaticText, IDC_STATIC, "帳號：", 16, 19, 25, 8, CS_GROUP, 0},
    {ControlKind::Edit, IDC_EDIT_ACCOUNT, "", 42, 16, 40, 14, kEditStyles, 0},
    {ControlKind::StaticText, IDC_STATIC, "密碼：", 92, 19, 25, 8, CS_GROUP, 0},
    {ControlKind::Edit, IDC_EDIT_PASSWORD, "", 118, 16, 40, 14, kEditStyles | CS_PASSWORD, 0},
    {ControlKind::StaticText, IDC_STATIC, "簡訊內容", 16, 119, 33, 8, CS_GROUP, 0},
    {ControlKind::GroupBox, IDC_STATIC, "傳送號碼", 16, 47, 198, 62, CS_NONE, 0},
    {ControlKind::Edit, IDC_EDIT_PHONE1, "", 32, 61, 45, 14, kEditStyles, 0, "傳送號碼 1"},
    {ControlKind::StaticText, IDC_STATIC, "1.", 23, 65, 8, 8, CS_GROUP, 0},
    {ControlKind::StaticText, IDC_STATIC, "2.", 87, 65, 8, 8, CS_GROUP, 0},
    {ControlKind::Edit, IDC_EDIT_PHONE1 + 1, "", 95, 61, 45, 14, kEditStyles, 0, "傳送號碼 2"},
    {ControlKind::StaticText, IDC_STATIC, "3.", 149, 65, 8, 8, CS_GROUP, 0},
    {ControlKind::Edit, IDC_EDIT_PHONE1 + 2, "", 157, 61, 45, 14, kEditStyles, 0, "傳送號碼 3"},
    {ControlKind::StaticText, IDC_STATIC, "4.", 23, 88, 8, 8, CS_GROUP, 0},
    {ControlKind::Edit, IDC_EDIT_PHONE1 + 3, "", 32, 85, 45, 14, kEditStyles, 0, "傳送號碼 4"},
    {ControlKind::StaticText, IDC_STATIC, "5.", 87, 87, 8, 8, CS_GROUP, 0},
    {ControlKind::Edit, IDC_EDIT_PHONE1 + 4, "", 95, 85, 45, 14, kEditStyles, 0, "傳送號碼 5"},
    {ControlKind::StaticText, IDC_STATIC, "6.", 149, 87, 8, 8, CS_GROUP, 0},
    {ControlKind::Edit, IDC_EDIT_PHONE6, "", 157, 85, 45, 14, kEditStyles, 0, "傳送號碼 6"},
    // Multi-line only: no automatic scrolling, no scroll bar, no want-return,
    // so the text wraps, Enter presses the default button and Ctrl+Enter
    // breaks the line.
    {ControlKind::Edit, IDC_EDIT_MESSAGE, "", 16, 131, 198, 41, CS_BORDER | CS_TABSTOP | CS_MULTILINE, 0,
     "簡訊內容"},
    {ControlKind::PushButton, IDC_CONNECTION_TEST, "連線測試", 167, 16, 47, 14, CS_TABSTOP, 0},
    {ControlKind::PushButton, IDC_QUERY_RESULTS, "查詢結果", 90, 181, 50, 14, CS_TABSTOP, 0},
};

template <int N>
constexpr int Count(const ControlTemplate (&)[N]) { return N; }

const DialogTemplate kTemplates[] = {
    {IDD_ABOUTBOX, "關於 Sorvane", 235, 55, kDialogFont, kDialogFontPoints, DS_SYSMENU,
     kAboutControls, Count(kAboutControls)},
    {IDD_SORVANE_DIALOG, "Sorvane", 232, 203, kDialogFont, kDialogFontPoints,
     DS_VISIBLE | DS_SYSMENU | DS_APPWINDOW, kSmsControls, Count(kSmsControls)},
};

}  // namespace

const DialogTemplate* AfxFindDialogTemplate(UINT nID) {
  for (const DialogTemplate& t : kTemplates)
    if (t.id == nID) return &t;
  return nullptr;
}
