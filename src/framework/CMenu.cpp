/*
 * Adds entries at the end of the list; a separator drops any id and text given.
 */
#include "CMenu.h"

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  if (nFlags & MF_SEPARATOR) {
    m_items.push_back(Item{nFlags, 0, CString()});
    return TRUE;
  }
  if (!lpszNewItem) return FALSE;
  m_items.push_back(Item{nFlags, nIDNewItem, CString(lpszNewItem)});
  return TRUE;
}
