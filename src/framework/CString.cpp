#include "CString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "StringTable.h"

CString::CString(const char* psz) : m_str(psz ? psz : "") {}

CString::CString(const char* pch, int nLength)
    : m_str(pch ? std::string(pch, static_cast<size_t>(nLength > 0 ? nLength : 0))
                : std::string()) {}

CString::CString(std::string_view bytes) : m_str(bytes) {}

CString& CString::operator=(const char* psz) {
  m_str = psz ? psz : "";
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

void CString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures. It runs on a copy because vsnprintf uses up its va_list and the
  // second pass needs args intact.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) {
    m_str.clear();
  } else {
    // One byte more for the terminating NUL, trimmed afterwards: "ab" needs 3, then keeps 2.
    m_str.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(m_str.data(), m_str.size(), fmt, args);
    m_str.resize(static_cast<size_t>(n));
  }
  va_end(args);
}

BOOL CString::LoadString(UINT nID) {
  // A missing id leaves the present text unchanged.
  const CString* s = AfxFindString(nID);
  if (!s) return FALSE;
  *this = *s;
  return TRUE;
}
