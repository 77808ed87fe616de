// Directories and files: reading entries with their long names, creating
// files and directories, writing file data, closing files.
#include <algorithm>
#include <cstring>

#include "NvByteOrder.h"
#include "FatFs.h"

namespace fatfs {
namespace {

// Reads and writes FAT directories and the files in them. CursorSector turns a sector index within
// a directory into a disk sector, ScanEntry builds entries with long names on top of it, and the
// lookups and the duplicate check use that scan. CreateEntry writes a new directory at once, but
// for a file it just fills a descriptor; WriteFile or CloseFile later puts the entries on disk,
// and CloseFile records the final size. Directory slots must be opened at the root before they can
// move down. The methods share those slots, the file descriptors, a one-sector directory cache and
// the current time stamp.
constexpr uint32_t kEntriesPerSector = kSectorSize / kEntrySize;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

// Fills the 11-byte name field as it stands, without upper-casing or splitting at a dot: "\ROOT"
// becomes those five characters and six spaces.
ShortName Padded(const char* text) {
    ShortName n;
    n.fill(' ');
    for (size_t i = 0; i < 11 && text[i]; ++i) n[i] = uint8_t(text[i]);
    return n;
}

bool IsDotEntry(const uint8_t* e) {
    return std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0;
}

// Returns -1 for anything that is not a hex digit, which lets ChooseShortName tell a numeric tail
// from ordinary characters.
int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The cluster number is split in the entry, high half at byte 20 and low half at byte 26:
// 0x00012345 is stored as 0x0001 and 0x2345.
void SetEntryCluster(Entry& e, uint32_t cluster) {
    NvPutLe16(&e[20], uint16_t(cluster >> 16));
    NvPutLe16(&e[26], uint16_t(cluster));
}

}  // namespace

uint32_t DirEntryInfo::cluster() const {
    return (uint32_t(NvGetLe16(&entry[20])) << 16) | NvGetLe16(&entry[26]);
}
uint32_t DirEntryInfo::size() const {
    return NvGetLe32(&entry[28]);
}
std::u16string DirEntryInfo::Name() const {
    return longName.empty() ? ShortNameText(entry.data()) : longName;
}

// The stamp goes into entries built after the call, and CloseFile uses the value current at
// closing, so set it before either. The values are stored without a range check here.
void FatFs::SetStampDate(int year, int month, int day) {
    stamp_.year = year;
    stamp_.month = month;
    stamp_.day = day;
}

void FatFs::SetStampTime(int hour, int minute, int second) {
    stamp_.hour = hour;
    stamp_.minute = minute;
    stamp_.second = second;
}

// On FAT12 and FAT16 the root directory lies in its own area outside the clusters and is named by
// a cluster number below 2. A FAT32 root is an ordinary cluster chain.
bool FatFs::IsFixedRoot(const Volume& v, uint32_t cluster) const {
    return v.type != FatType::Fat32 && cluster < 2;
}

// The returned pointer leads into the shared cache and its contents change when another sector is
// read, so callers that edit a sector copy it first.
int FatFs::ReadDirSector(int volume, uint32_t sector, const uint8_t** data) {
    if (dirSectorVolume_ != volume || dirSectorNumber_ != int64_t(sector)) {
        // Forget the cached sector before reading, so that a failed read cannot leave a
        // half-filled buffer that a later call would take for valid.
        dirSectorNumber_ = -1;
        if (DiskRead(sector, 1, dirSector_.data()) != 0) return -1;
        dirSectorVolume_ = volume;
        dirSectorNumber_ = sector;
    }
    *data = dirSector_.data();
    return 0;
}

// -1 past the end of the directory, -2 on a FAT read error.
int64_t FatFs::CursorSector(DirCursor& c, uint32_t index) {
    Volume* v = Vol(c.volume);
    if (!v) return -2;
    if (IsFixedRoot(*v, c.firstCluster)) {
        if (index >= v->rootDirSectors) return -1;
        return v->startSector + v->rootDirSector + index;
    }
    // The limit also ends the walk on a damaged chain that loops back on itself.
    if (index >= kMaxDirectorySectors) return -1;
    const uint32_t clusterIndex = index >> v->spcShift;
    // The cursor remembers the cluster it reached, so a forward scan follows each link once. Links
    // lead forward only, so a fresh cursor or a step back starts again at the first cluster.
    if (c.cluster < 2 || clusterIndex < c.index) {
        c.cluster = c.firstCluster;
        c.index = 0;
    }
    while (c.index < clusterIndex) {
        const int64_t next = GetFatEntry(c.volume, c.cluster);
        if (next == -1) return -1;
        // -1 was the end of the chain; 0 and 1 cannot be links to data, and other negative values
        // are errors too.
        if (next < 2) return -2;
        c.cluster = uint32_t(next);
        ++c.index;
    }
    // The low bits select the sector inside the cluster. With 4 sectors per cluster, index 9 is
    // sector 1 of the third cluster.
    return ClusterSector(*v, c.cluster) + (index & (v->sectorsPerCluster - 1));
}

// The next entry from (index, offset): 1 with it, 0 at the end, -1 on error.
int FatFs::ScanEntry(DirCursor& c, uint32_t& index, uint32_t& offset, DirEntryInfo* out) {
    // Long names come in pieces of 13 characters, at most 20 of them. The array starts unset, and
    // pieceCount stays 0 until an entry with bit 0x40 has cleared it.
    char16_t pieces[20 * 13];
    int pieceCount = 0;
    for (;;) {
        if (offset >= kSectorSize) {
            ++index;
            offset = 0;
        }
        const int64_t sector = CursorSector(c, index);
        if (sector == -1) return 0;
        if (sector < 0) return -1;
        const uint8_t* data = nullptr;
        if (ReadDirSector(c.volume, uint32_t(sector), &data) != 0) return -1;
        const uint8_t* e = data + offset;
        // A zero first byte marks the end of the used entries. The offset is not advanced, so
        // scanning again from here gives the end again.
        if (e[0] == 0x00) return 0;
        offset += kEntrySize;
        if (e[0] == 0xE5) {
            // A deleted slot breaks the run, so pieces collected before it must not be attached to
            // the next short entry.
            pieceCount = 0;
            continue;
        }
        const uint8_t attribute = e[11];
        if (attribute == kAttrLongName) {
            const int ordinal = e[0] & 0x1F;
            // The last piece of a name is stored first and carries bit 0x40, so its ordinal tells
            // how many pieces follow down to 1.
            if (e[0] & 0x40) {
                pieceCount = ordinal;
                std::fill(std::begin(pieces), std::end(pieces), u'\0');
            }
            if (ordinal >= 1 && ordinal <= pieceCount && ordinal <= 20) {
                // The 13 characters lie in three groups, because the attribute, checksum and
                // cluster fields keep their places between them. Ordinal 2 fills characters 13 to
                // 25 of the name.
                static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (int j = 0; j < 13; ++j)
                    pieces[(ordinal - 1) * 13 + j] = char16_t(NvGetLe16(e + kOffsets[j]));
            }
            continue;
        }
        // Volume labels and the dot entries are passed over, so callers do not see them; an
        // attribute of exactly 0x18 is let through.
        if (((attribute & kAttrVolumeLabel) && attribute != 0x18) || IsDotEntry(e)) {
            pieceCount = 0;
            continue;
        }
        std::memcpy(out->entry.data(), e, kEntrySize);
        out->sector = uint32_t(sector);
        out->offset = offset - kEntrySize;
        out->longName.clear();
        for (int i = 0; i < pieceCount * 13 && pieces[i] != u'\0'; ++i)
            out->longName.push_back(pieces[i]);
        return 1;
    }
}

// The slot keeps just the read position. The cursor is new on each call and follows the chain
// again from the directory's first cluster. Slots are numbered from 1, and the result is that of
// ScanEntry, or -1 for a slot that is not open.
int FatFs::ReadDirectoryEntry(int descriptor, DirEntryInfo* out) {
    if (descriptor < 1 || descriptor > kMaxDirectories || !dirs_[size_t(descriptor)].open)
        return -1;
    DirDescriptor& d = dirs_[size_t(descriptor)];
    DirCursor c{d.volume, d.cluster, 0, 0};
    return ScanEntry(c, d.readSector, d.readOffset, out);
}

void FatFs::RewindDirectory(int descriptor) {
    if (descriptor >= 1 && descriptor <= kMaxDirectories) {
        dirs_[size_t(descriptor)].readSector = 0;
        dirs_[size_t(descriptor)].readOffset = 0;
    }
}

// Gives 0 for the fixed root of FAT12 and FAT16, so 0 is a valid answer and -1 is the failure.
int64_t FatFs::DirectoryCluster(int descriptor) const {
    if (descriptor < 1 || descriptor > kMaxDirectories || !dirs_[size_t(descriptor)].open)
        return -1;
    return dirs_[size_t(descriptor)].cluster;
}

// Apart from kRootDirectory, the cluster argument is a position counted from 1 among the
// subdirectories of the directory now open in this slot: 2 opens the second one. Returns the
// descriptor, 0 if that is out of range, or -1 on other failures.
int FatFs::OpenDirectory(int volume, int cluster, int descriptor) {
    if (descriptor < 1 || descriptor > kMaxDirectories) return 0;
    const Volume* v = Vol(volume);
    if (!v) return -1;
    DirDescriptor& d = dirs_[size_t(descriptor)];
    if (cluster == kRootDirectory) {
        d = DirDescriptor{};
        d.open = true;
        d.volume = volume;
        d.cluster = v->type == FatType::Fat32 ? v->rootCluster : 0;
        // The root has no entry of its own on disk, so one is made up for the slot.
        const ShortName root = Padded("\\ROOT");
        std::copy(root.begin(), root.end(), d.self.begin());
        d.self[11] = kAttrDirectory;
        return descriptor;
    }
    if (!d.open || d.volume != volume || cluster < 1) return -1;
    DirCursor c{volume, d.cluster, 0, 0};
    uint32_t index = 0, offset = 0;
    DirEntryInfo info;
    int seen = 0;
    for (;;) {
        const int r = ScanEntry(c, index, offset, &info);
        if (r <= 0) return -1;
        if (!(info.attribute() & kAttrDirectory)) continue;
        if (++seen == cluster) {
            // The slot changes only once the subdirectory is found, so a failed call leaves it
            // where it was.
            d.cluster = info.cluster();
            d.self = info.entry;
            d.readSector = d.readOffset = 0;
            return descriptor;
        }
    }
}

// Moves the slot down one level. The name is compared with the long name where there is one, so
// the short alias of such a directory does not match. ScanEntry hides the dot entries, so the way
// back up is to open the root again.
int FatFs::ChangeDirectory(std::u16string_view name, int descriptor) {
    if (descriptor < 1 || descriptor > kMaxDirectories || !dirs_[size_t(descriptor)].open)
        return -1;
    DirDescriptor& d = dirs_[size_t(descriptor)];
    DirCursor c{d.volume, d.cluster, 0, 0};
    uint32_t index = 0, offset = 0;
    DirEntryInfo info;
    for (;;) {
        if (ScanEntry(c, index, offset, &info) <= 0) return -1;
        if ((info.attribute() & kAttrDirectory) && NamesEqualIgnoringAsciiCase(info.Name(), name)) {
            d.cluster = info.cluster();
            d.self = info.entry;
            d.readSector = d.readOffset = 0;
            return 0;
        }
    }
}

// One pass over the directory both refuses a name that exists and notes which numeric tails are in
// use, then the lowest free tail is taken.
int FatFs::ChooseShortName(int descriptor, std::u16string_view name, const ShortName& basis,
                           ShortName* out) {
    const DirDescriptor& d = dirs_[size_t(descriptor)];
    DirCursor c{d.volume, d.cluster, 0, 0};
    uint32_t index = 0, offset = 0;
    DirEntryInfo info;
    // One flag for each value of three hex digits, 16 * 16 * 16.
    std::vector<bool> taken(4096, false);
    for (;;) {
        const int r = ScanEntry(c, index, offset, &info);
        if (r < 0) return kErrRead;
        if (r == 0) break;
        if (NamesEqualIgnoringAsciiCase(info.Name(), name)) return kErrExists;
        // A name that really begins with 0xE5 is stored with 0x05, since 0xE5 marks a deleted
        // entry.
        uint8_t first = info.entry[0] == 0x05 ? 0xE5 : info.entry[0];
        // Only the first four characters and the tail count, not the extension. For a matching
        // "ABCD~01F" the digits give 1 * 16 + 15, so tail 31 is taken.
        if (first == basis[0] && std::memcmp(&info.entry[1], &basis[1], 3) == 0 &&
            info.entry[4] == '~') {
            const int a = HexDigit(info.entry[5]), b = HexDigit(info.entry[6]),
                      e = HexDigit(info.entry[7]);
            if (a >= 0 && b >= 0 && e >= 0) taken[size_t(a * 256 + b * 16 + e)] = true;
        }
    }
    for (unsigned k = 1; k <= 4094; ++k)
        if (!taken[k]) {
            *out = AddNumericTail(basis, k);
            return 0;
        }
    return kErrNoTail;
}

// Counts the free slots where new entries go: the run of deleted entries just
// before the first never-used entry (or that entry) up to the directory's end.
int FatFs::CountRoom(int volume, uint32_t dirCluster, Room* room, uint32_t* count) {
    DirCursor c{volume, dirCluster, 0, 0};
    int64_t runStart = -1, start = -1;
    uint32_t slots = 0;
    for (uint32_t index = 0;; ++index) {
        const int64_t sector = CursorSector(c, index);
        if (sector == -1) break;
        if (sector < 0) return -1;
        slots += kEntriesPerSector;
        // Once the start is known, later sectors are only counted and need not be read.
        if (start >= 0) continue;
        const uint8_t* data = nullptr;
        if (ReadDirSector(volume, uint32_t(sector), &data) != 0) return -1;
        for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
            const uint8_t first = data[i * kEntrySize];
            const int64_t slot = int64_t(index) * kEntriesPerSector + i;
            if (first == 0x00) {
                start = runStart >= 0 ? runStart : slot;
                break;
            }
            if (first == 0xE5) {
                if (runStart < 0) runStart = slot;
            } else {
                // An entry in use ends the run, so deleted slots further up are not offered.
                runStart = -1;
            }
        }
    }
    // Without a never-used entry the count is 0, even if deleted slots exist, and FindFreeEntries
    // has to make room.
    if (start < 0) {
        *count = 0;
        return 0;
    }
    // With 16 slots per sector, slot 37 is sector 2, entry 5. In a directory of four sectors that
    // leaves 64 - 37 = 27 slots.
    room->index = uint32_t(start / kEntriesPerSector);
    room->offset = uint32_t(start % kEntriesPerSector) * kEntrySize;
    DirCursor at{volume, dirCluster, 0, 0};
    CursorSector(at, room->index);
    room->cluster = IsFixedRoot(*Vol(volume), dirCluster) ? 0 : at.cluster;
    *count = slots - uint32_t(start);
    return 0;
}

// A fixed root cannot grow, so room comes from squeezing out deleted entries. The order is kept
// because long-name pieces must stay directly before their short entry, and the zeros behind them
// mark the new end.
int FatFs::CompactFixedRoot(Volume& v) {
    std::vector<uint8_t> root(size_t(v.rootDirSectors) * kSectorSize);
    if (DiskRead(v.startSector + v.rootDirSector, v.rootDirSectors, root.data()) != 0) return -1;
    std::vector<uint8_t> packed(root.size(), 0);
    size_t used = 0;
    for (size_t at = 0; at < root.size(); at += kEntrySize) {
        if (root[at] == 0x00) break;
        if (root[at] == 0xE5) continue;
        std::memcpy(&packed[used], &root[at], kEntrySize);
        used += kEntrySize;
    }
    return DiskWrite(v.startSector + v.rootDirSector, v.rootDirSectors, packed.data());
}

int FatFs::FindFreeEntries(int volume, uint32_t dirCluster, uint32_t n, Room* room) {
    Volume* v = Vol(volume);
    if (!v) return kErrMissing;
    for (int attempt = 0;; ++attempt) {
        uint32_t count = 0;
        if (CountRoom(volume, dirCluster, room, &count) != 0) return kErrRead;
        if (count >= n) return 0;
        // Room is made at most twice. A name of 255 characters needs 20 pieces and a short entry,
        // more than the 16 slots of a one-sector cluster, so one extension may not be enough.
        if (attempt == 2) return kErrNoEntryRoom;
        if (IsFixedRoot(*v, dirCluster)) {
            if (CompactFixedRoot(*v) != 0) return kErrNoEntryRoom;
        } else if (ExtendChain(volume, dirCluster) < 0) {
            return kErrNoEntryRoom;
        }
    }
}

// The entries go into consecutive slots and may cross sectors, so one sector is gathered in the
// buffer and written when the next is needed.
int FatFs::WriteEntries(int volume, uint32_t dirCluster, const Room& room,
                        const std::vector<Entry>& entries, uint32_t* shortSector,
                        uint32_t* shortOffset) {
    DirCursor c{volume, dirCluster, 0, 0};
    uint32_t index = room.index, offset = room.offset;
    std::array<uint8_t, kSectorSize> buffer{};
    int64_t held = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (offset >= kSectorSize) {
            ++index;
            offset = 0;
        }
        const int64_t sector = CursorSector(c, index);
        if (sector < 0) return -1;
        if (sector != held) {
            if (held >= 0 && DiskWrite(uint32_t(held), 1, buffer.data()) != 0) return -1;
            const uint8_t* data = nullptr;
            if (ReadDirSector(volume, uint32_t(sector), &data) != 0) return -1;
            std::memcpy(buffer.data(), data, kSectorSize);
            held = sector;
        }
        std::memcpy(&buffer[offset], entries[i].data(), kEntrySize);
        // The short entry comes last, and its place is reported so that CloseFile can fill in the
        // size later.
        if (i + 1 == entries.size()) {
            *shortSector = uint32_t(sector);
            *shortOffset = offset;
        }
        offset += kEntrySize;
    }
    // The last sector touched is still only in the buffer.
    if (held >= 0 && DiskWrite(uint32_t(held), 1, buffer.data()) != 0) return -1;
    return 0;
}

// Returns a file number for a file, but the first cluster of the new directory for a directory;
// other results are error codes.
int FatFs::CreateEntry(std::u16string_view name, uint8_t attribute, int descriptor) {
    if (name.empty() || name[0] == u'\0') return kErrEmptyName;
    if (descriptor < 1 || descriptor > kMaxDirectories || !dirs_[size_t(descriptor)].open)
        return kErrBadDirectory;
    const bool directory = attribute == kAttrDirectory;
    if (directory && name[0] == u'.') return -1;
    if (name.size() > kMaxLongName || !IsLegalLongName(name)) return kErrEmptyName;
    const DirDescriptor& d = dirs_[size_t(descriptor)];
    const int volume = d.volume;
    if (!Vol(volume)) return kErrMissing;

    ShortName shortName;
    const int r =
        ChooseShortName(descriptor, name, MakeShortNameBasis(name, attribute), &shortName);
    if (r != 0) return r;
    std::vector<Entry> entries = BuildLongNameEntries(name, shortName);

    if (!directory) {
        int f = 0;
        for (int i = 1; i <= kMaxFiles; ++i)
            if (!files_[size_t(i)].used) {
                f = i;
                break;
            }
        if (f == 0) return kErrNoFileDescriptor;
        FileDescriptor& fd = files_[size_t(f)];
        fd = FileDescriptor{};
        fd.used = true;
        fd.volume = volume;
        fd.dirCluster = d.cluster;
        fd.attribute = attribute;
        entries.push_back(BuildShortEntry(shortName, attribute, 0, stamp_));
        fd.entries = std::move(entries);
        return f;
    }

    const uint32_t parent = d.cluster;
    Room room;
    // One slot more than the list holds, for the short entry that is appended once the cluster is
    // known.
    const int roomResult = FindFreeEntries(volume, parent, uint32_t(entries.size() + 1), &room);
    if (roomResult != 0) return roomResult == kErrRead ? kErrRead : kErrNoEntryRoom;
    const int64_t cluster = AllocateCluster(volume, room.cluster);
    if (cluster < 0) return kErrNoCluster;
    // The cluster must be zero so that the slots after the dot entries read as the end of the
    // directory. It is prepared before the parent entry is written, so that entry does not point
    // at old data.
    if (ZeroCluster(volume, uint32_t(cluster)) != 0) return kErrZeroCluster;
    std::array<uint8_t, kSectorSize> first{};
    const Volume& v = *Vol(volume);
    // By FAT convention ".." holds 0 when the parent is the root, even on FAT32, where the root
    // has a real cluster number.
    const bool parentIsRoot = IsFixedRoot(v, parent) || parent == v.rootCluster;
    const Entry dot = BuildShortEntry(Padded("."), kAttrDirectory, uint32_t(cluster), stamp_);
    const Entry dotdot =
        BuildShortEntry(Padded(".."), kAttrDirectory, parentIsRoot ? 0 : parent, stamp_);
    std::memcpy(&first[0], dot.data(), kEntrySize);
    std::memcpy(&first[kEntrySize], dotdot.data(), kEntrySize);
    if (DiskWrite(ClusterSector(v, uint32_t(cluster)), 1, first.data()) != 0) return kErrDotEntries;
    AddUsedClusters(volume, 1);
    entries.push_back(BuildShortEntry(shortName, kAttrDirectory, uint32_t(cluster), stamp_));
    uint32_t sector = 0, offset = 0;
    if (WriteEntries(volume, parent, room, entries, &sector, &offset) != 0) return kErrWrite;
    if (FlushFat() != 1) return kErrCacheWrite;
    return int(cluster);
}

// Serves CloseFile for a file whose entries are not on disk yet, such as one that received no
// data.
int FatFs::WriteFileEntries(FileDescriptor& f, uint32_t cluster) {
    Room room;
    const int r = FindFreeEntries(f.volume, f.dirCluster, uint32_t(f.entries.size()), &room);
    if (r != 0) return r;
    Entry& shortEntry = f.entries.back();
    SetEntryCluster(shortEntry, cluster);
    NvPutLe32(&shortEntry[28], 0);
    if (WriteEntries(f.volume, f.dirCluster, room, f.entries, &f.shortSector, &f.shortOffset) != 0)
        return kErrEntryWrite;
    f.entriesWritten = true;
    return 0;
}

// Writes at the file's current position, extending the cluster chain as needed. Returns the
// length, or 0 without touching the disk when the length is 0.
int FatFs::WriteFile(int file, const uint8_t* buffer, uint32_t length) {
    if (file < 1 || file > kMaxFiles || !files_[size_t(file)].used) return kErrBadFile;
    FileDescriptor& f = files_[size_t(file)];
    Volume* v = Vol(f.volume);
    if (!buffer || !v) return kErrMissing;
    if (f.position >= kMaxFileSize || f.position > f.size) return kErrOffset;
    if (length == 0) return 0;
    // The size field is 32 bits: a write may not carry the file past 4 GiB - 1.
    if (f.position + length > kMaxFileSize) return kErrOffset;

    uint32_t newClusters = 0;
    // The first data finds the directory slots before taking a cluster, so a full directory does
    // not use one up.
    if (f.firstCluster == 0) {
        Room room;
        const int r = FindFreeEntries(f.volume, f.dirCluster, uint32_t(f.entries.size()), &room);
        if (r != 0) return r == kErrRead ? kErrRead : kErrNoEntryRoom;
        const int64_t c = AllocateCluster(f.volume, room.cluster);
        if (c < 0) return kErrNoCluster;
        ++newClusters;
        f.firstCluster = uint32_t(c);
        f.currentIndex = 0;
        f.currentCluster = f.firstCluster;
        if (!f.entriesWritten) {
            Entry& shortEntry = f.entries.back();
            SetEntryCluster(shortEntry, f.firstCluster);
            // The size stays 0 on disk while the file is open; CloseFile writes the real one.
            NvPutLe32(&shortEntry[28], 0);
            if (WriteEntries(f.volume, f.dirCluster, room, f.entries, &f.shortSector,
                             &f.shortOffset) != 0)
                return kErrEntryWrite;
            f.entriesWritten = true;
        }
        if (FlushFat() != 1) return kErrCacheWrite;
    }

    uint64_t position = f.position;
    const uint8_t* src = buffer;
    uint32_t remaining = length;
    while (remaining > 0) {
        // With 4096-byte clusters, position 10000 is cluster index 2 at offset 1808, so this pass
        // writes at most 2288 bytes.
        const uint32_t index = uint32_t(position >> v->clusterShift);
        const uint32_t offset = uint32_t(position & (v->clusterBytes - 1));
        // The chain cannot be followed backwards, so an earlier position starts again from the
        // first cluster.
        if (index < f.currentIndex) {
            f.currentIndex = 0;
            f.currentCluster = f.firstCluster;
        }
        while (f.currentIndex < index) {
            int64_t next = GetFatEntry(f.volume, f.currentCluster);
            // The chain ends before the wanted position, so a new cluster is taken and linked
            // behind the current one.
            if (next == -1) {
                next = AllocateCluster(f.volume, f.currentCluster);
                if (next < 0) {
                    AddUsedClusters(f.volume, newClusters);
                    return kErrNoCluster;
                }
                if (SetFatEntry(f.volume, f.currentCluster, next) != 0) return kErrNoEntryRoom;
                ++newClusters;
            } else if (next < 2) {
                return kErrWrite;
            }
            f.currentCluster = uint32_t(next);
            ++f.currentIndex;
        }
        const uint32_t n = std::min(remaining, v->clusterBytes - offset);
        if (WriteClusterData(f.volume, f.currentCluster, offset, src, n) < 0) return kErrWrite;
        position += n;
        src += n;
        remaining -= n;
    }
    // Overwriting data inside the file leaves its size alone.
    if (position > f.size) {
        f.size = uint32_t(position);
        f.sizeGrown = true;
    }
    f.dataWritten = true;
    AddUsedClusters(f.volume, newClusters);
    f.position = position;
    if (FlushFat() != 1) return kErrCacheWrite;
    return int(length);
}

// Closing completes the directory entry, so a file with data has its size on disk only after this
// call.
int FatFs::CloseFile(int file) {
    if (file < 1 || file > kMaxFiles || !files_[size_t(file)].used) return -1;
    FileDescriptor& f = files_[size_t(file)];
    int result = 0;
    if (!f.entriesWritten) {
        // An empty file is recorded too: its entries with cluster 0, size 0.
        if (WriteFileEntries(f, 0) != 0) result = -1;
    } else if (f.dataWritten || f.sizeGrown) {
        const uint8_t* data = nullptr;
        if (ReadDirSector(f.volume, f.shortSector, &data) != 0) {
            result = -1;
        } else {
            // Just the short entry is patched at the place WriteEntries reported; the other
            // entries in the sector are written back as read.
            std::array<uint8_t, kSectorSize> s{};
            std::memcpy(s.data(), data, kSectorSize);
            uint8_t* e = &s[f.shortOffset];
            e[11] = uint8_t(f.attribute);
            NvPutLe16(e + 22, FatTime(stamp_));
            NvPutLe16(e + 24, FatDate(stamp_));
            NvPutLe16(e + 20, uint16_t(f.firstCluster >> 16));
            NvPutLe16(e + 26, uint16_t(f.firstCluster));
            NvPutLe32(e + 28, f.size);
            if (DiskWrite(f.shortSector, 1, s.data()) != 0) result = -1;
        }
    }
    if (FlushFat() != 1) result = -1;
    // The descriptor is released even after a failure, so the close cannot be tried again.
    f = FileDescriptor{};
    return result;
}

}  // namespace fatfs
