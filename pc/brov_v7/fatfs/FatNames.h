// Name rules of the FAT library: short-name basis and numeric tail, long-name
// entries, time stamps, and UTF-8 <-> UTF-16 for names that come from Linux.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fatfs {

inline constexpr size_t kEntrySize = 32;
inline constexpr size_t kMaxLongName = 255;       // UTF-16 characters
inline constexpr size_t kMaxEntriesPerName = 22;  // long-name entries + short entry
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrLongName = 0x0F;

using ShortName = std::array<uint8_t, 11>;  // 8 + 3, blank padded
using Entry = std::array<uint8_t, kEntrySize>;

// Characters that a long name may not hold (and the control characters).
bool IsLegalLongName(std::u16string_view name);

// 8 base bytes (padded with '_') and 3 extension bytes (blank padded). A
// character that a short name cannot hold becomes '_'.
ShortName MakeShortNameBasis(std::u16string_view name, uint8_t attribute);

// Bytes 4 to 7 of the base become '~' and k as three upper-case hex digits.
ShortName AddNumericTail(const ShortName& basis, unsigned k);

uint8_t ShortNameChecksum(const ShortName& name);

// Long-name entries in on-disk order (ordinal n | 0x40 first).
std::vector<Entry> BuildLongNameEntries(std::u16string_view name, const ShortName& shortName);

struct Stamp {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};
uint16_t FatTime(const Stamp& stamp);
uint16_t FatDate(const Stamp& stamp);

Entry BuildShortEntry(const ShortName& name, uint8_t attribute, uint32_t cluster,
                      const Stamp& stamp);

// "NAME.EXT" with blanks removed (no dot when the extension is blank).
std::u16string ShortNameText(const uint8_t* name11);

// Equal after upper-casing a-z on both sides.
bool NamesEqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace fatfs
