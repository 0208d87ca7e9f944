// The fuzzed code loads no strings; CString's LoadString still needs the
// string lookup to link.
#include "StringTable.h"

const CString* AfxFindString(UINT) { return nullptr; }
