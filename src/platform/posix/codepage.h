// Code-page conversion between the ANSI code page (CP950, Big5) and UTF-16,
// with the Win32 signatures the core is written against, plus UTF-8 helpers
// for the framework backends and the string table.
#pragma once

#include <string>
#include <string_view>

constexpr unsigned int CP_ACP = 0;
constexpr unsigned int CP_UTF8 = 65001;

typedef char16_t WCHAR;

// As on Windows: with cchWideChar == 0 returns the length needed; an invalid
// sequence decodes to U+FFFD; returns 0 on failure.
int MultiByteToWideChar(unsigned int codePage, unsigned long flags, const char* lpMultiByteStr,
                        int cbMultiByte, WCHAR* lpWideCharStr, int cchWideChar);
// As on Windows: a character with no CP950 form becomes '?'; *lpUsedDefaultChar
// (when given) tells whether that happened.
int WideCharToMultiByte(unsigned int codePage, unsigned long flags, const WCHAR* lpWideCharStr,
                        int cchWideChar, char* lpMultiByteStr, int cbMultiByte,
                        const char* lpDefaultChar, int* lpUsedDefaultChar);
// As on Windows: whether a byte starts a double-byte character of the ANSI
// code page (in Big5 0x81..0xFE; the byte after it is its trail byte, whatever
// its value, and may look like ASCII).
int IsDBCSLeadByte(unsigned char testChar);

// CP950 bytes to UTF-8 (invalid sequences become U+FFFD).
std::string AnsiToUtf8(std::string_view ansi);
// UTF-8 to CP950 bytes; *lossy (when given) is set when a character had no
// CP950 form and became '?'.
std::string Utf8ToAnsi(std::string_view utf8, bool* lossy = nullptr);
