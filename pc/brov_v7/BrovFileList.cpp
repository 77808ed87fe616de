#include "BrovFileList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "InputFile.h"
#include "NvByteOrder.h"

namespace {

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t n = pread(fd, p, length, static_cast<off_t>(offset));
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string FieldText(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The check mark stays: a file that was chosen and has gone, or turned into
// something else, must stop the download that wanted it, not vanish from it.
void MarkUnknown(CBROV_FILELIST_ITEM& entry) {
    entry.target = "unknown";
    entry.type = kFileUnknown;
}

}  // namespace

void BrovStderrNotice::ShowNotice(BrovNoticeKind, const std::string& text,
                                  const std::string& caption) {
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
}

BrovStderrNotice& BrovStderrNotice::Instance() {
    static BrovStderrNotice notice;
    return notice;
}

std::string FileSizeText(uint64_t bytes) {
    int64_t kb = static_cast<int64_t>(bytes / 1024);
    char text[32];
    if (kb >= 10000)
        std::snprintf(text, sizeof text, "%" PRId64 "MB", (kb + 512) / 1024);
    else
        std::snprintf(text, sizeof text, "%" PRId64 "KB", kb);
    return text;
}

int ReadImageHeaderType(int fd, CBROV_FILELIST_ITEM& entry) {
    uint8_t head[72];
    if (!ReadAt(fd, 0, head, 48) || std::memcmp(head, "[HEADER]", 8) != 0) return 0;
    std::string type = FieldText(head + 16, 16);
    if (type == "RAW_IMAGE") {
        entry.crc = NvGetLe32(head + 12);
        entry.target = FieldText(head + 32, 16);
        entry.type = kFileRawImage;
        return 1;
    }
    // A KERNEL_IMAGE container is not an area image for the list.
    if (type == "FILESYSTEM_IMAGE" && ReadAt(fd, 48, head + 48, 16)) {
        entry.crc = NvGetLe32(head + 12);
        entry.target = FieldText(head + 48, 16);
        entry.type = kFileSystemImage;
        return 1;
    }
    return 0;
}

int ReadRomHeader(int fd, CBROV_FILELIST_ITEM& entry) {
    uint8_t word[4];
    if (!ReadAt(fd, 12, word, 4)) return 0;
    uint64_t base;
    if (word[0] == '_' || word[0] == 'L')
        base = 0;
    else if (word[0] == 'W')
        base = 4096;
    else
        return 0;
    std::string target;
    uint32_t type;
    switch (word[1]) {
        case 'B': {
            uint8_t signature[4];
            if (!ReadAt(fd, base + 104, signature, 4) || std::memcmp(signature, "V7  ", 4) != 0)
                return 0;
            target = "BOOT";
            type = kFileBootRom;
            break;
        }
        case 'K':
            target = "KERNEL";
            type = kFileKernelRom;
            break;
        case 'M':
            target = "MAIN";
            type = kFileMainRom;
            break;
        default:
            return 0;
    }
    uint8_t crc[4];
    if (word[2] != '_' || word[3] != '_' || !ReadAt(fd, 24, crc, 4)) return 0;
    entry.target = target;
    entry.type = type;
    entry.crc = NvGetLe32(crc);
    return 1;
}

int IsKernelFile(int fd, CBROV_FILELIST_ITEM& entry) {
    uint8_t block[2048];
    if (!ReadAt(fd, 0, block, 1024)) return 0;
    bool accepted = (block[0] == 0x1F && (block[1] == 0x8B || block[1] == 0x9E)) ||
                    std::memcmp(block, "-rom1fs-", 8) == 0 || NvGetLe32(block) == 0x28CD3D45u;
    if (!accepted) {
        if (!ReadAt(fd, 1024, block + 1024, 1024)) return 0;
        uint16_t minix = NvGetLe16(block + 1040);
        accepted = minix == 0x137F || minix == 0x138F || NvGetLe16(block + 1080) == 0xEF53;
    }
    if (!accepted) return 0;
    entry.target = "KERNEL";
    entry.type = kFileKernelBinary;
    return 1;
}

int IsMtdImage(int fd, CBROV_FILELIST_ITEM& entry) {
    uint8_t words[8];
    if (!ReadAt(fd, 0, words, 8) || NvGetLe32(words) != 3 || NvGetLe32(words + 4) != 1) return 0;
    entry.target = "MTD";
    entry.type = kFileMtdImage;
    return 1;
}

void CBrovFileList::ReadFileInfo(CBROV_FILELIST_ITEM& entry) {
    entry.crc = 0;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // O_NONBLOCK: a FIFO in the list is never waited on, only found no file.
    int fd = open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        entry.sizeText = "-";
        entry.time = 0;
        MarkUnknown(entry);
        return;
    }
    entry.sizeText = FileSizeText(static_cast<uint64_t>(st.st_size));
    entry.time = static_cast<int64_t>(st.st_mtime);
    if (!ReadImageHeaderType(fd, entry) && !ReadRomHeader(fd, entry) && !IsKernelFile(fd, entry) &&
        !IsMtdImage(fd, entry))
        MarkUnknown(entry);
    close(fd);
}

int CBrovFileList::Find(const CBROV_FILELIST_ITEM& entry, size_t* index) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        if (item.type == entry.type && item.target == entry.target) {
            *index = i;
            return 1;
        }
        if (item.type > entry.type || (item.type == entry.type && item.target > entry.target)) {
            *index = i;
            return 0;
        }
    }
    *index = items_.size();
    return 0;
}

void CBrovFileList::Insert(const CBROV_FILELIST_ITEM& entry) {
    size_t index = 0;
    if (Find(entry, &index))
        items_[index] = entry;
    else
        items_.insert(items_.begin() + static_cast<long>(index), entry);
}

int CBrovFileList::AddFile(const std::string& path, uint32_t check, int showError) {
    CBROV_FILELIST_ITEM entry;
    entry.check = check;
    entry.path = path;
    ReadFileInfo(entry);
    if (showError == 1 && entry.type == kFileUnknown) {
        char text[1024];
        std::snprintf(text, sizeof text, "Error! - Not supported file\n\"%s\"", path.c_str());
        (notice_ ? *notice_ : BrovStderrNotice::Instance())
            .ShowNotice(BrovNoticeKind::Error, text, "");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Insert(entry);
    return 1;
}

void CBrovFileList::RefreshAll() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::vector<CBROV_FILELIST_ITEM> copies = items_;
    for (auto& copy : copies) ReadFileInfo(copy);
    items_.clear();
    for (const auto& copy : copies) Insert(copy);
}

void CBrovFileList::RemoveAt(size_t index) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<long>(index));
}

bool CBrovFileList::SetCheck(size_t index, uint32_t check) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (index >= items_.size()) return false;
    items_[index].check = check;
    return true;
}

void CBrovFileList::RemoveAll() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    items_.clear();
}

std::string CBrovFileList::CheckedProblem() {
    for (const CBROV_FILELIST_ITEM& item : Items()) {
        if (item.check != 1 || item.type != kFileUnknown) continue;
        std::string why;
        if (!toolfiles::ReadableFile(item.path, &why)) return why;
        return item.path + ": not a ROM, kernel, ramdisk, [HEADER] image or MTD file";
    }
    return "";
}

size_t CBrovFileList::GetCount() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return items_.size();
}

std::vector<CBROV_FILELIST_ITEM> CBrovFileList::Items() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return items_;
}

bool CBrovFileList::GetAt(size_t index, CBROV_FILELIST_ITEM* entry) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (index >= items_.size()) return false;
    *entry = items_[index];
    return true;
}
