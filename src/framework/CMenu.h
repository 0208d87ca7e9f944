// A popup menu; the dialog's system menu is one of these.
#pragma once

#include <vector>

#include "CString.h"
#include "afx.h"

class CMenu {
 public:
  struct Item {
    UINT flags;
    UINT_PTR id;
    CString text;
  };

  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
  const std::vector<Item>& Items() const { return m_items; }

 private:
  std::vector<Item> m_items;
};
