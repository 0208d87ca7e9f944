// CString: a byte string in the ANSI code page (CP950, Big5). Lengths are in
// bytes; a Big5 character counts two. Never scan it as ASCII text: Big5 trail
// bytes include 0x40..0x7E (the backslash among them).
#pragma once

#include <string>
#include <string_view>

#include "afx.h"

class CString {
 public:
  CString() = default;
  CString(const char* psz);  // NOLINT: implicit as in the framework
  CString(const char* pch, int nLength);
  explicit CString(std::string_view bytes);

  int GetLength() const { return static_cast<int>(m_str.size()); }
  BOOL IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  const char* GetString() const { return m_str.c_str(); }
  operator const char*() const { return m_str.c_str(); }  // NOLINT
  char GetAt(int i) const { return m_str[static_cast<size_t>(i)]; }
  std::string_view View() const { return m_str; }

  CString& operator=(const char* psz);
  CString& operator+=(const CString& s) {
    m_str += s.m_str;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b);
  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }

  // printf-style formatting; the format is a CP950 string. Safe for Big5:
  // no Big5 trail byte is '%'.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Loads string resource nID (converted to CP950 once); FALSE if missing.
  BOOL LoadString(UINT nID);

 private:
  std::string m_str;
};
