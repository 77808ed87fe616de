/*
 * Keeps a simulated device's data as sparse files in one folder. Open must succeed first: it makes
 * the folder, sets the path that the file paths are built from, and grows the disk and NAND files
 * to their configured sizes. Write, Read and Truncate then open and close the file on each call
 * through OpenStoreFile, so no descriptor is kept between calls and the folder's path is the only
 * state.
 */
#include "SimStore.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InputFile.h"

namespace usbdevsim {

// With no '/' or '.' allowed, a name put into DiskPath cannot lead outside the store's folder.
bool IsSimDiskName(const std::string& name) {
    if (name.empty() || name.size() > BROV_AREA_NAME_SIZE) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

namespace {

bool MakeFolders(const std::string& path, std::string* error) {
    // Starts at 1 so that a leading '/' gives no empty prefix: "/a/b" makes "/a" at 2, then "/a/b"
    // at 4.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The store's files are regular files: a FIFO in one's place is never
// waited on (it would hold the device, and its signals, for good), nor a
// device written. -1 with errno (EINVAL for what is no file) otherwise.
int OpenStoreFile(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

bool SimStore::Open(const std::string& folder, const SimDeviceConfig& config, std::string* error) {
    if (!MakeFolders(folder, error)) return false;
    folder_ = folder;
    // Said at the start, with the reason, rather than failing a step later.
    for (const std::string& path : {FirmwarePath(), SerialPath(), NandPath(), BootPath()}) {
        if (!toolfiles::WritableTarget(path, error)) return false;
    }
    auto grow = [&](const std::string& path, uint64_t length) {
        if (!toolfiles::WritableTarget(path, error)) return false;
        struct stat st {};
        // Files only grow here: one already long enough keeps its length and contents, so data
        // from an earlier run survives.
        if (stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) >= length) return true;
        if (!Truncate(path, length)) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    };
    for (const SimDisk& disk : config.disks) {
        if (!IsSimDiskName(disk.name)) {
            *error = "disk name '" + disk.name + "': letters, digits, '_' and '-', at most 16";
            return false;
        }
        if (!grow(DiskPath(disk.name), uint64_t(disk.sectors) * BROV_SECTOR_SIZE)) return false;
    }
    return grow(NandPath(), config.dump.TotalBytes());
}

bool SimStore::Write(const std::string& path, uint64_t offset, const void* data, size_t length) {
    const int fd = OpenStoreFile(path, O_WRONLY | O_CREAT);
    if (fd < 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // pwrite may take fewer bytes than asked, so the rest is retried from where it stopped.
    while (done < length) {
        const ssize_t n = pwrite(fd, bytes + done, length - done, off_t(offset + done));
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    return close(fd) == 0;
}

bool SimStore::Read(const std::string& path, uint64_t offset, void* data, size_t length) {
    // Zeroed first, so whatever the file does not cover reads as zero: 4 bytes at offset 8 of a
    // 10-byte file give 2 stored bytes and 2 zeros. A missing file counts as all zeros too.
    std::memset(data, 0, length);
    const int fd = OpenStoreFile(path, O_RDONLY);
    if (fd < 0) return errno == ENOENT;
    auto* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, bytes + done, length - done, off_t(offset + done));
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    close(fd);
    return true;
}

bool SimStore::Truncate(const std::string& path, uint64_t length) {
    const int fd = OpenStoreFile(path, O_WRONLY | O_CREAT);
    if (fd < 0) return false;
    const bool ok = ftruncate(fd, off_t(length)) == 0;
    // close stands first so that the descriptor is released even when ftruncate failed.
    return close(fd) == 0 && ok;
}

std::string SimStore::Serial() const {
    // A few digits; the device's own file, no input of the run.
    std::string text, why;
    if (!toolfiles::ReadWholeFile(SerialPath(), 4096, &text, &why, false)) return "";
    return text;
}

}  // namespace usbdevsim
