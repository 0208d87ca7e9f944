// String resources: the program's string table is kept as UTF-8 data in
// src/res and turned into CP950 once, on first use.
#pragma once

#include "afx.h"

class CString;

struct StringResource {
  UINT id;
  const char* utf8;
};

// Provided by src/res: the table and its length.
extern const StringResource g_stringTable[];
extern const int g_stringTableSize;

// The CP950 text of string nID, or nullptr when the table has none.
const CString* AfxFindString(UINT nID);
