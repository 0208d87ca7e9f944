// The accessible names the framework gives the controls of a template: the
// platform's own derivation, and the template's names where that derivation
// cannot tell controls apart.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "BackendSupport.h"
#include "DialogTemplate.h"
#include "resource.h"

namespace {

int IndexOf(const DialogTemplate& t, int id) {
  for (int i = 0; i < t.controlCount; ++i)
    if (t.controls[i].id == id) return i;
  return -1;
}

struct NameCase {
  int id;
  const char* system;  // what the platform derives
  const char* name;    // what screen readers are to say
};

TEST(AccessibleName, EveryControlOfTheMessageDialog) {
  const DialogTemplate* t = AfxFindDialogTemplate(IDD_SORVANE_DIALOG);
  ASSERT_NE(t, nullptr);
  const NameCase cases[] = {
      {IDOK, "傳送簡訊", "傳送簡訊"},
      {IDCANCEL, "離開", "離開"},
      {IDC_EDIT_ACCOUNT, "帳號：", "帳號："},
      {IDC_EDIT_PASSWORD, "密碼：", "密碼："},
      {IDC_EDIT_PHONE1, "傳送號碼", "傳送號碼 1"},  // the group box before it
      {IDC_EDIT_PHONE1 + 1, "2.", "傳送號碼 2"},
      {IDC_EDIT_PHONE1 + 2, "3.", "傳送號碼 3"},
      {IDC_EDIT_PHONE1 + 3, "4.", "傳送號碼 4"},
      {IDC_EDIT_PHONE1 + 4, "5.", "傳送號碼 5"},
      {IDC_EDIT_PHONE6, "6.", "傳送號碼 6"},
      {IDC_EDIT_MESSAGE, "", "簡訊內容"},  // the phone box before it is a tab stop
      {IDC_CONNECTION_TEST, "連線測試", "連線測試"},
      {IDC_QUERY_RESULTS, "查詢結果", "查詢結果"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.id);
    const int i = IndexOf(*t, c.id);
    ASSERT_GE(i, 0);
    EXPECT_EQ(afx_internal::SystemAccessibleName(*t, i), c.system);
    EXPECT_EQ(afx_internal::AccessibleName(*t, i), c.name);
  }
  // Statics and the group box: their own text.
  std::set<std::string> focusable;
  for (int i = 0; i < t->controlCount; ++i) {
    const ControlTemplate& c = t->controls[i];
    if (c.kind == ControlKind::StaticText || c.kind == ControlKind::GroupBox) {
      EXPECT_EQ(afx_internal::AccessibleName(*t, i), c.textUtf8) << i;
    }
    // Every control that takes the focus has a name of its own.
    if (c.styles & CS_TABSTOP) {
      const std::string name = afx_internal::AccessibleName(*t, i);
      EXPECT_FALSE(name.empty()) << i;
      EXPECT_TRUE(focusable.insert(name).second) << name << " twice";
    }
  }
}

TEST(AccessibleName, AboutBox) {
  const DialogTemplate* t = AfxFindDialogTemplate(IDD_ABOUTBOX);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->controlCount, 3);
  EXPECT_EQ(afx_internal::AccessibleName(*t, 0), "");  // the icon
  EXPECT_EQ(afx_internal::AccessibleName(*t, 1), "Sorvane Version 1.0");
  EXPECT_EQ(afx_internal::AccessibleName(*t, 2), "確定");
}

// The derivation on a template made for its edges.
TEST(AccessibleName, DerivationFollowsTheLabelSearch) {
  const ControlTemplate controls[] = {
      {ControlKind::Edit, 10, "", 0, 0, 1, 1, CS_TABSTOP, 0},             // 0: nothing before it
      {ControlKind::StaticText, IDC_STATIC, "&Name:", 0, 0, 1, 1, CS_NONE, 0},
      {ControlKind::Edit, 11, "", 0, 0, 1, 1, CS_TABSTOP, 0},             // 2: "Name:"
      {ControlKind::Edit, 12, "", 0, 0, 1, 1, CS_NONE, 0},                // 3: stops at the tab stop before it
      {ControlKind::StaticText, IDC_STATIC, "R&&D", 0, 0, 1, 1, CS_NOPREFIX, 0},
      {ControlKind::Edit, 13, "", 0, 0, 1, 1, CS_NONE, 0},                // 5: "R&&D" as shown
      {ControlKind::Edit, 14, "", 0, 0, 1, 1, CS_NONE, 0},                // 6: past edit 5 (no stop) to "R&&D"
      {ControlKind::PushButton, 15, "&Send && go", 0, 0, 1, 1, CS_TABSTOP, 0},
      {ControlKind::StaticIcon, IDC_STATIC, "", 0, 0, 1, 1, CS_NONE, 1},
      {ControlKind::Edit, 16, "", 0, 0, 1, 1, CS_TABSTOP, 0, "Own"},      // 9: its own name
      {ControlKind::GroupBox, IDC_STATIC, "&Group", 0, 0, 1, 1, CS_GROUP, 0},
      {ControlKind::Edit, 17, "", 0, 0, 1, 1, CS_TABSTOP, 0},             // 11: the group box
      {ControlKind::StaticText, IDC_STATIC, "Trailing&", 0, 0, 1, 1, CS_NONE, 0},
  };
  const DialogTemplate t{1, "T", 10, 10, "", 9, DS_NONE, controls, 13};
  const char* const want[] = {"", "Name:", "Name:", "", "R&&D", "R&&D", "R&&D", "Send & go", "", "Own",
                              "Group", "Group", "Trailing&"};
  for (int i = 0; i < t.controlCount; ++i) EXPECT_EQ(afx_internal::AccessibleName(t, i), want[i]) << i;
  EXPECT_EQ(afx_internal::SystemAccessibleName(t, 9), "");  // the icon before it has no text
  EXPECT_EQ(afx_internal::AccessibleName(t, -1), "");
  EXPECT_EQ(afx_internal::AccessibleName(t, 13), "");
}

}  // namespace
