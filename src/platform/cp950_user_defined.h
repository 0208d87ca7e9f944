// The user-defined areas of code page 950 (lead bytes 0x81-0xA0 and
// 0xFA-0xFE), which Windows maps to and from the Private Use Area
// U+E000-U+F6B0 and which glibc's CP950 lacks. A rule, not a table: pure
// arithmetic, shared by the program's code-page layer and the gateway.
#pragma once

namespace cp950_user_defined {

inline bool IsBig5Trail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
}

// A run of user-defined lead bytes and the Private Use Area unit its first
// code maps to; the codes follow one another in byte order, every lead byte
// with all its trail bytes, onto consecutive units.
struct UserDefinedBlock {
  unsigned char firstLead;
  unsigned char lastLead;
  char16_t firstUnit;
};
inline constexpr UserDefinedBlock kUserDefinedBlocks[] = {
    {0xFA, 0xFE, 0xE000},
    {0x8E, 0xA0, 0xE311},
    {0x81, 0x8D, 0xEEB8},
};
inline constexpr unsigned char kLowTrailFirst = 0x40, kLowTrailLast = 0x7E;
inline constexpr unsigned char kHighTrailFirst = 0xA1;
inline constexpr int kLowTrails = kLowTrailLast - kLowTrailFirst + 1;             // 63
inline constexpr int kTrailsPerLead = kLowTrails + (0xFE - kHighTrailFirst + 1);  // 157

constexpr int LeadCount(const UserDefinedBlock& b) { return b.lastLead - b.firstLead + 1; }
constexpr int UnitCount(const UserDefinedBlock& b) { return LeadCount(b) * kTrailsPerLead; }
// Together the blocks fill U+E000-U+F6B0, one unit after another.
static_assert(kUserDefinedBlocks[0].firstUnit + UnitCount(kUserDefinedBlocks[0]) ==
              kUserDefinedBlocks[1].firstUnit);
static_assert(kUserDefinedBlocks[1].firstUnit + UnitCount(kUserDefinedBlocks[1]) ==
              kUserDefinedBlocks[2].firstUnit);
static_assert(kUserDefinedBlocks[2].firstUnit + UnitCount(kUserDefinedBlocks[2]) - 1 == 0xF6B0);

// The Private Use Area unit of a user-defined code, or 0 if lead and trail
// are not one.
inline char16_t UserDefinedUnit(unsigned char lead, unsigned char trail) {
  if (!IsBig5Trail(trail)) return 0;
  int trailIndex =
      trail <= kLowTrailLast ? trail - kLowTrailFirst : kLowTrails + (trail - kHighTrailFirst);
  for (const UserDefinedBlock& b : kUserDefinedBlocks)
    if (lead >= b.firstLead && lead <= b.lastLead)
      return static_cast<char16_t>(b.firstUnit + (lead - b.firstLead) * kTrailsPerLead +
                                   trailIndex);
  return 0;
}

// The two bytes of the user-defined code a unit stands for; false if the
// unit is none.
inline bool UserDefinedCode(char16_t unit, char* bytes) {
  for (const UserDefinedBlock& b : kUserDefinedBlocks) {
    if (unit < b.firstUnit || unit >= b.firstUnit + UnitCount(b)) continue;
    int index = unit - b.firstUnit;
    int trailIndex = index % kTrailsPerLead;
    bytes[0] = static_cast<char>(b.firstLead + index / kTrailsPerLead);
    bytes[1] =
        static_cast<char>(trailIndex < kLowTrails ? kLowTrailFirst + trailIndex
                                                  : kHighTrailFirst + (trailIndex - kLowTrails));
    return true;
  }
  return false;
}

}  // namespace cp950_user_defined
