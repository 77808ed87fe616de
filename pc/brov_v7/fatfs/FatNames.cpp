/*
 * Turns UTF-16 names into the bytes of FAT directory entries, and short names back into text. A
 * name becomes a short-name basis, which can take a numeric tail; the resulting 11 bytes go into
 * the short entry, and their checksum goes into each long-name entry. The functions keep no state
 * between calls, so the caller must pass the same final short name to both builders.
 */
#include "FatNames.h"

#include <optional>

namespace fatfs {
namespace {

// Byte that a character contributes to a short name; nothing for a blank.
// A dot inside the base (a.b.c, or a folder v1.2) is no more legal than the
// other punctuation here: checkers rename such entries.
std::optional<uint8_t> ShortNameByte(char16_t c) {
    // The caller skips a blank without using up a position, so "My File.txt" gives MYFILE__ and
    // TXT.
    if (c == u' ') return std::nullopt;
    if (c >= 0x100) return uint8_t('_');  // outside the OEM set: never its raw bytes
    if (c >= u'a' && c <= u'z') return uint8_t(c - u'a' + u'A');
    if (c < 0x20 || c == 0x7F) return uint8_t('_');
    switch (c) {
        case u'"':
        case u'*':
        case u'+':
        case u',':
        case u'.':
        case u'/':
        case u':':
        case u';':
        case u'<':
        case u'=':
        case u'>':
        case u'?':
        case u'[':
        case u'\\':
        case u']':
        case u'|':
            return uint8_t('_');
        default:
            return uint8_t(c);
    }
}

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

}  // namespace

bool IsLegalLongName(std::u16string_view name) {
    for (char16_t c : name) {
        if (c < 0x20) return false;
        switch (c) {
            case u'"':
            case u'*':
            case u'/':
            case u':':
            case u'<':
            case u'>':
            case u'?':
            case u'\\':
            case u'|':
                return false;
            default:
                break;
        }
    }
    return true;
}

ShortName MakeShortNameBasis(std::u16string_view name, uint8_t attribute) {
    ShortName out;
    out.fill(' ');
    size_t baseEnd = name.size();
    const size_t nul = name.find(u'\0');
    if (nul != std::u16string_view::npos) baseEnd = nul;
    std::u16string_view whole = name.substr(0, baseEnd);

    if (attribute != kAttrDirectory) {
        // The last dot splits off the extension: "a.b.tar" gives A_B_____ and TAR. A leading dot
        // does not count, so ".bashrc" gives _BASHRC_ with a blank extension.
        const size_t dot = whole.rfind(u'.');
        if (dot != std::u16string_view::npos && dot != 0) {
            size_t n = 0;
            for (char16_t c : whole.substr(dot + 1)) {
                if (n == 3) break;
                if (auto b = ShortNameByte(c)) out[8 + n++] = *b;
            }
            whole = whole.substr(0, dot);
        }
    }

    size_t n = 0;
    for (char16_t c : whole) {
        if (n == 8) break;
        if (auto b = ShortNameByte(c)) out[n++] = *b;
    }
    // Filled with '_' rather than blanks, so that no blank stands before the '~' that
    // AddNumericTail writes at byte 4.
    for (; n < 8; ++n) out[n] = '_';
    return out;
}

// Just the low 12 bits of k are used, so k must stay below 4096 to give distinct names. README__
// with k = 26 becomes READ~01A.
ShortName AddNumericTail(const ShortName& basis, unsigned k) {
    static const char kHex[] = "0123456789ABCDEF";
    ShortName out = basis;
    out[4] = '~';
    out[5] = uint8_t(kHex[(k >> 8) & 0xF]);
    out[6] = uint8_t(kHex[(k >> 4) & 0xF]);
    out[7] = uint8_t(kHex[k & 0xF]);
    return out;
}

uint8_t ShortNameChecksum(const ShortName& name) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the byte modulo 256: 0x41 followed by 0x20 gives
    // 0x80 + 0x20 + 0x20 = 0xC0.
    for (uint8_t b : name) sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + b);
    return sum;
}

std::vector<Entry> BuildLongNameEntries(std::u16string_view name, const ShortName& shortName) {
    static const int kCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const size_t count = (name.size() + 12) / 13;
    const uint8_t checksum = ShortNameChecksum(shortName);
    std::vector<Entry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        // entries[count - 1] sits next to the short entry and holds characters 1-13.
        Entry& e = entries[count - 1 - i];
        e.fill(0);
        // Ordinals count from 1 at the short entry's side, and 0x40 marks the last piece of the
        // name. Twenty characters give 0x42 and then 0x01 on disk.
        e[0] = uint8_t(i + 1) | (i + 1 == count ? 0x40 : 0);
        e[11] = kAttrLongName;
        e[13] = checksum;
        for (int j = 0; j < 13; ++j) {
            // After the name come one 0x0000 and then 0xFFFF: the second piece of a 20-character
            // name holds 7 characters, the terminator and 5 fillers. A length that is a multiple
            // of 13 gets no terminator.
            const size_t pos = i * 13 + size_t(j);
            uint16_t c;
            if (pos < name.size())
                c = name[pos];
            else if (pos == name.size())
                c = 0x0000;
            else
                c = 0xFFFF;
            e[size_t(kCharOffsets[j])] = uint8_t(c);
            e[size_t(kCharOffsets[j]) + 1] = uint8_t(c >> 8);
        }
    }
    return entries;
}

uint16_t FatTime(const Stamp& s) {
    const int hour = s.hour >= 24 ? 0 : s.hour;
    const int minute = s.minute >= 60 ? 0 : s.minute;
    const int second = s.second > 59 ? 0 : s.second;
    // Seconds are stored halved, so an odd second is lost: 12:34:56 gives 24576 + 1088 + 28 =
    // 25692.
    return uint16_t(hour * 2048 + minute * 32 + second / 2);
}

uint16_t FatDate(const Stamp& s) {
    const int year = (s.year < 1980 || s.year > 2107) ? 0 : s.year - 1980;
    const int month = s.month > 12 ? 1 : s.month;
    const int day = s.day > 31 ? 1 : s.day;
    return uint16_t(year * 512 + month * 32 + day);
}

Entry BuildShortEntry(const ShortName& name, uint8_t attribute, uint32_t cluster,
                      const Stamp& stamp) {
    Entry e{};
    for (size_t i = 0; i < 11; ++i) e[i] = name[i];
    if (e[0] == 0xE5) e[0] = 0x05;  // 0xE5 marks a deleted entry
    e[11] = attribute;
    const uint16_t t = FatTime(stamp);
    const uint16_t d = FatDate(stamp);
    auto put16 = [&e](size_t at, uint16_t v) {
        e[at] = uint8_t(v);
        e[at + 1] = uint8_t(v >> 8);
    };
    put16(14, t);
    put16(16, d);
    put16(18, d);
    // The cluster number is split, with the high half here and the low half at byte 26. Bytes 28
    // to 31, the file size, stay 0.
    put16(20, uint16_t(cluster >> 16));
    put16(22, t);
    put16(24, d);
    put16(26, uint16_t(cluster));
    return e;
}

std::u16string ShortNameText(const uint8_t* name11) {
    std::u16string out;
    for (int i = 0; i < 8; ++i) {
        uint8_t b = name11[i];
        // Undoes the replacement that BuildShortEntry makes in the first byte.
        if (i == 0 && b == 0x05) b = 0xE5;
        if (b != ' ') out.push_back(char16_t(b));
    }
    std::u16string ext;
    for (int i = 8; i < 11; ++i)
        if (name11[i] != ' ') ext.push_back(char16_t(name11[i]));
    if (!ext.empty()) out += u"." + ext;
    return out;
}

bool NamesEqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

}  // namespace fatfs
