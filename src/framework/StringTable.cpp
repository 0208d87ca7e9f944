#include "StringTable.h"

#include <map>

#include "CString.h"
#include "codepage.h"

namespace {

// The whole table in CP950, built on first use and kept for the process.
const std::map<UINT, CString>& AnsiTable() {
  static const std::map<UINT, CString> table = [] {
    std::map<UINT, CString> t;
    for (int i = 0; i < g_stringTableSize; ++i)
      t.emplace(g_stringTable[i].id, CString(Utf8ToAnsi(g_stringTable[i].utf8)));
    return t;
  }();
  return table;
}

}  // namespace

const CString* AfxFindString(UINT nID) {
  const auto& table = AnsiTable();
  auto it = table.find(nID);
  return it == table.end() ? nullptr : &it->second;
}
