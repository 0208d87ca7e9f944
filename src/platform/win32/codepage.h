// The system's code-page conversion (CP_ACP is the ANSI code page, 950 on a
// Traditional Chinese Windows), plus UTF-8 helpers for the framework backends
// and the string table.
//
// Declared here exactly as the system declares them, without <windows.h>,
// whose typedefs and macros clash with the framework layer's names (see
// winsock.h). A file that includes both includes this one first.
#pragma once

#include <string>
#include <string_view>

constexpr unsigned int CP_ACP = 0;
constexpr unsigned int CP_UTF8 = 65001;

typedef wchar_t WCHAR;

extern "C" {
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned int CodePage,
                                                        unsigned long dwFlags,
                                                        const char* lpMultiByteStr, int cbMultiByte,
                                                        wchar_t* lpWideCharStr, int cchWideChar);
__declspec(dllimport) int __stdcall WideCharToMultiByte(
    unsigned int CodePage, unsigned long dwFlags, const wchar_t* lpWideCharStr, int cchWideChar,
    char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, int* lpUsedDefaultChar);
// Whether a byte starts a double-byte character of the ANSI code page.
__declspec(dllimport) int __stdcall IsDBCSLeadByte(unsigned char TestChar);
}

// ANSI code-page bytes to UTF-8 (invalid sequences become U+FFFD).
std::string AnsiToUtf8(std::string_view ansi);
// UTF-8 to ANSI code-page bytes; *lossy (when given) is set when a character
// had no form in the code page and became the default character.
std::string Utf8ToAnsi(std::string_view utf8, bool* lossy = nullptr);
