// Prints how code page 950's user-defined areas convert: every code with a
// lead byte 0x81-0xA0 or 0xFA-0xFE decoded ("D 8140 EEB8"), then every unit
// of the Private Use Area they map to encoded ("E EEB8 8140", "?" when the
// default character was used). Built for Linux over the POSIX code-page layer
// and for Windows over the system's own conversion, so that
// scripts/test-win32.sh can compare the two outputs line by line.
#include <cstdio>

#include "codepage.h"

namespace {

constexpr int kLeadRanges[][2] = {{0x81, 0xA0}, {0xFA, 0xFE}};
constexpr unsigned kFirstUnit = 0xE000, kLastUnit = 0xF6B0;
constexpr int kCp950 = 950;

bool IsTrail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

void DumpDecoding(int lead, int trail) {
  const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  WCHAR wide[4];
  int n = MultiByteToWideChar(kCp950, 0, bytes, 2, wide, 4);
  std::printf("D %02X%02X", lead, trail);
  for (int i = 0; i < n; ++i) std::printf(" %04X", static_cast<unsigned>(wide[i]));
  std::printf("\n");
}

void DumpEncoding(unsigned unit) {
  const WCHAR wide[1] = {static_cast<WCHAR>(unit)};
  char bytes[8];
  int usedDefault = 0;
  int n = WideCharToMultiByte(kCp950, 0, wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
  std::printf("E %04X ", unit);
  if (usedDefault) {
    std::printf("?");
  } else {
    for (int i = 0; i < n; ++i) std::printf("%02X", static_cast<unsigned char>(bytes[i]));
  }
  std::printf("\n");
}

}  // namespace

int main() {
  for (const auto& range : kLeadRanges)
    for (int lead = range[0]; lead <= range[1]; ++lead)
      for (int trail = 0x40; trail <= 0xFE; ++trail)
        if (IsTrail(trail)) DumpDecoding(lead, trail);
  for (unsigned unit = kFirstUnit; unit <= kLastUnit; ++unit) DumpEncoding(unit);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
