/*
 * Gives device paths such as "\NAND\a.txt" file, folder, search and free space calls on top of
 * Linux files. A call first turns the device path into a Linux path with Map, then makes the
 * system call, and reports a failure through the OS layer's last error. DeviceFile owns one
 * descriptor, with Begin as the common start of Read and Write. A fault hook can make opens,
 * reads, writes and seeks fail, and a capacity table makes a top folder look like a medium of
 * limited size. One mutex guards both the hook and the table.
 */
#include "DeviceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "NvOsSystemServices.h"

namespace {

std::mutex gMutex;
// Shared ownership keeps a hook alive while a thread is running it, even if it is replaced
// meanwhile.
std::shared_ptr<const DeviceFileFaultHook> gHook;  // guarded by gMutex

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::map<std::string, uint64_t> DefaultCapacities() {
    return {{"NAND", kDeviceDefaultMediumBytes}, {"STORAGE CARD", kDeviceDefaultMediumBytes}};
}

std::map<std::string, uint64_t>& Capacities()  // by upper-case folder, guarded by gMutex
{
    // Never deleted, so it can still be used during static destruction. Keys are upper-case, which
    // makes folder names case-insensitive; a folder without an entry has no limit.
    static auto* table = new std::map<std::string, uint64_t>(DefaultCapacities());
    return *table;
}

bool Faulted(DeviceFileOp op, const std::string& path) {
    std::shared_ptr<const DeviceFileFaultHook> hook;
    {
        std::lock_guard<std::mutex> guard(gMutex);
        // Just the pointer is copied under the lock. The hook runs unlocked and so may call
        // functions here that take gMutex.
        hook = gHook;
    }
    if (hook && (*hook)(op, path)) {
        NvOsSetLastError(ENvOsErrorGeneral);
        return true;
    }
    return false;
}

// Sets the last error itself on failure, so callers can return at once. Trailing slashes are
// removed, but a lone "/" stays.
bool Map(const std::string& devicePath, std::string* linuxPath) {
    char buffer[4096];
    const NvStatus status = NvOsDevicePathMap(devicePath.c_str(), buffer, sizeof buffer);
    if (status != ENvOk) {
        NvOsSetLastError(status == ENvInvalidData ? ENvOsErrorInvalidName : ENvOsErrorPathNotFound);
        return false;
    }
    *linuxPath = buffer;
    while (linuxPath->size() > 1 && linuxPath->back() == '/') linuxPath->pop_back();
    return true;
}

// Must come straight after the failed system call, before anything else changes errno. It returns
// false so that callers can write "call == 0 || Fail()".
bool Fail() {
    NvOsSetLastErrno(errno);
    return false;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The first folder of a device path: "\Storage Card\x" -> "Storage Card".
std::string MediumOf(const std::string& devicePath) {
    // Leading separators are skipped, so a path made of separators alone gives an empty name.
    size_t at = 0;
    while (at < devicePath.size() && IsSeparator(devicePath[at])) ++at;
    size_t end = at;
    while (end < devicePath.size() && !IsSeparator(devicePath[end])) ++end;
    return devicePath.substr(at, end - at);
}

// Bytes held by the regular files below a folder.
uint64_t UsedBytes(const std::string& folder) {
    uint64_t used = 0;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened counts as empty instead of making the whole sum fail.
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const std::string path = folder + "/" + name;
        // lstat does not follow symbolic links, so a link to a parent folder cannot cause endless
        // recursion and a link's target is not counted.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            used += UsedBytes(path);
        else if (S_ISREG(st.st_mode))
            used += uint64_t(st.st_size);
    }
    closedir(dir);
    return used;
}

// Matches the whole name, ignoring case: '?' stands for one character, '*' for any number,
// including none. For "*.txt" and "a.TXT" the star first tries to match nothing, fails on 'a',
// then takes it, and the rest matches.
bool MatchFrom(const char* p, const char* n) {
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            while (p[1] == '*') ++p;
            // Tries the rest of the pattern at each position, including the end of the name, so a
            // final '*' can take everything. The loop ends by returning, so a star never reaches
            // the checks below.
            for (const char* rest = n;; ++rest) {
                if (MatchFrom(p + 1, rest)) return true;
                if (!*rest) return false;
            }
        }
        if (!*n) return false;
        if (*p != '?' &&
            tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*n)))
            return false;
    }
    return *n == '\0';
}

}  // namespace

DeviceFile::DeviceFile(DeviceFile&& other) noexcept
    : fd_(other.fd_), flags_(other.flags_), path_(std::move(other.path_)) {
    // Leaves the source without a descriptor; otherwise both destructors would close the same one.
    other.fd_ = -1;
}

DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
    // Without this check a self-assignment would close its own descriptor and then lose it.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        flags_ = other.flags_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

DeviceFile::~DeviceFile() {
    Close();
}

DeviceFile DeviceFile::Create(const std::string& devicePath, uint32_t access, uint32_t creation,
                              uint32_t flags) {
    DeviceFile file;
    // The device path is kept, not the Linux one, because the fault hook is called with it on
    // later reads, writes and seeks.
    file.path_ = devicePath;
    std::string path;
    // Each failure returns a file without a descriptor and with the last error set.
    if (!Map(devicePath, &path) || Faulted(DeviceFileOp::Open, devicePath)) return file;
    const bool read = access & kDeviceGenericRead, write = access & kDeviceGenericWrite;
    // With neither access bit set the file is opened read-only.
    int mode = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    switch (creation) {
        case kDeviceCreateNew:
            // O_EXCL makes the check and the creation one step, so an existing file is refused
            // even if it appears at the last moment.
            mode |= O_CREAT | O_EXCL;
            break;
        case kDeviceCreateAlways:
            mode |= O_CREAT | O_TRUNC;
            break;
        case kDeviceOpenExisting:
            break;
        case kDeviceOpenAlways:
            mode |= O_CREAT;
            break;
        case kDeviceTruncateExisting:
            mode |= O_TRUNC;
            break;
        default:
            NvOsSetLastError(ENvOsErrorInvalidParameter);
            return file;
    }
    // Emptying a file needs write access, so both "create always" and "truncate existing" are
    // refused without it.
    if ((mode & O_TRUNC) && !write) {
        NvOsSetLastError(ENvOsErrorInvalidParameter);
        return file;
    }
    if (flags & kDeviceFlagWriteThrough) mode |= O_DSYNC;
    const int fd = open(path.c_str(), mode, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            NvOsSetLastError(ENvOsErrorAlreadyExists);
        else
            Fail();
        return file;
    }
    struct stat st {};
    // Linux lets a folder be opened read-only, so it has to be recognised and refused here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        NvOsSetLastError(ENvOsErrorAccessDenied);
        return file;
    }
    file.fd_ = fd;
    file.flags_ = flags;
    // Clears an error left by an earlier call.
    NvOsSetLastError(ENvOsErrorSuccess);
    return file;
}

// Prepares a transfer. A null count pointer is redirected to the caller's local variable, so the
// loops can use *done freely, and the count is zeroed even if the call then fails. The start
// offset is kept for dropping the cached pages afterwards; it is negative where the descriptor
// cannot seek.
bool DeviceFile::Begin(DeviceFileOp op, uint32_t** done, uint32_t* ignored, off_t* start) {
    if (!*done) *done = ignored;
    **done = 0;
    if (fd_ < 0) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return false;
    }
    if (Faulted(op, path_)) return false;
    *start = lseek(fd_, 0, SEEK_CUR);
    return true;
}

bool DeviceFile::Read(void* buffer, uint32_t size, uint32_t* done) {
    uint32_t ignored = 0;
    off_t start = 0;
    if (!Begin(DeviceFileOp::Read, &done, &ignored, &start)) return false;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // One read may return less than asked, so it is repeated until the buffer is full or the file
    // ends. Reaching the end is a success with a smaller count.
    while (*done < size) {
        const ssize_t n = read(fd_, bytes + *done, size - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error stay counted in *done.
            return Fail();
        }
        if (n == 0) break;
        *done += uint32_t(n);
    }
    // Drops the pages just read from the cache. The check of *done matters: a length of 0 would
    // tell posix_fadvise to go on to the end of the file.
    if ((flags_ & kDeviceFlagNoBuffering) && start >= 0 && *done)
        posix_fadvise(fd_, start, *done, POSIX_FADV_DONTNEED);
    return true;
}

bool DeviceFile::Write(const void* buffer, uint32_t size, uint32_t* done) {
    uint32_t ignored = 0;
    off_t start = 0;
    if (!Begin(DeviceFileOp::Write, &done, &ignored, &start)) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (*done < size) {
        const ssize_t n = write(fd_, bytes + *done, size - *done);
        if (n < 0) {
            // A signal interrupted the call before it wrote anything, so it is simply repeated.
            if (errno == EINTR) continue;
            return Fail();
        }
        *done += uint32_t(n);
    }
    if ((flags_ & kDeviceFlagNoBuffering) && start >= 0 && *done) {
        // Dirty pages cannot be dropped: write them first.
        if (!(flags_ & kDeviceFlagWriteThrough) && fdatasync(fd_) != 0) return Fail();
        posix_fadvise(fd_, start, *done, POSIX_FADV_DONTNEED);
    }
    return true;
}

bool DeviceFile::Seek(int64_t distance, DeviceSeekOrigin origin, uint64_t* position) {
    if (fd_ < 0) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return false;
    }
    if (Faulted(DeviceFileOp::Seek, path_)) return false;
    // An origin other than begin or current counts from the end.
    const int whence = origin == kDeviceSeekBegin     ? SEEK_SET
                       : origin == kDeviceSeekCurrent ? SEEK_CUR
                                                      : SEEK_END;
    // The distance may be negative, and a position past the end is allowed; one before the start
    // fails.
    const off_t at = lseek(fd_, off_t(distance), whence);
    if (at < 0) {
        NvOsSetLastError(ENvOsErrorInvalidParameter);
        return false;
    }
    if (position) *position = uint64_t(at);
    return true;
}

bool DeviceFile::SetEnd() {
    if (fd_ < 0) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return false;
    }
    // Cuts or extends the file to the current position, which itself does not move; an extension
    // reads as zeros.
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd_, at) != 0) return Fail();
    return true;
}

bool DeviceFile::Size(uint64_t* size) const {
    struct stat st {};
    // A failing fstat is reported as an invalid handle too, not by its errno.
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return false;
    }
    *size = uint64_t(st.st_size);
    return true;
}

bool DeviceFile::Close() {
    // A second Close returns false without touching the last error, so the destructor may call
    // this at any time.
    if (fd_ < 0) return false;
    const int fd = fd_;
    // Forgotten before closing: Linux releases the descriptor even when close reports an error,
    // and a retry could hit a number that is in use again.
    fd_ = -1;
    return close(fd) == 0 || Fail();
}

bool DevicePathFromLinux(const std::string& linuxPath, std::string* devicePath) {
    char root[4096];
    if (NvOsDeviceRootGet(root, sizeof root) != ENvOk) return false;
    std::error_code ec;
    // Both paths are made canonical, so symbolic links and ".." are resolved before they are
    // compared; the last parts need not exist.
    const std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
    const std::filesystem::path path = std::filesystem::weakly_canonical(linuxPath, ec);
    if (ec) return false;
    const std::filesystem::path relative = path.lexically_relative(base);
    // A relative path that starts with ".." lies outside the device root. The last error is not
    // set here.
    if (relative.empty() || *relative.begin() == "..") return false;
    std::string text = "\\";
    for (const auto& part : relative) {
        // The root itself is relative path "." and so gives just "\". With the root /dev-root,
        // /dev-root/NAND/a.txt gives "\NAND\a.txt".
        if (part == ".") continue;
        if (text.size() > 1) text += "\\";
        text += part.string();
    }
    *devicePath = text;
    return true;
}

bool DeviceCreateDirectory(const std::string& devicePath) {
    std::string path;
    if (!Map(devicePath, &path)) return false;
    if (mkdir(path.c_str(), 0755) == 0) return true;
    // Handled apart from Fail so that an existing folder gives the "already exists" error, as in
    // DeviceFile::Create.
    if (errno == EEXIST) {
        NvOsSetLastError(ENvOsErrorAlreadyExists);
        return false;
    }
    return Fail();
}

bool DeviceRemoveDirectory(const std::string& devicePath) {
    std::string path;
    // rmdir removes just empty folders; the contents of others stay and the call fails.
    return Map(devicePath, &path) && (rmdir(path.c_str()) == 0 || Fail());
}

bool DeviceDeleteFile(const std::string& devicePath) {
    std::string path;
    if (!Map(devicePath, &path)) return false;
    struct stat st {};
    // Folders are refused with "access denied" before unlink is tried. lstat looks at a link
    // itself, so a link to a folder can be deleted.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        NvOsSetLastError(ENvOsErrorAccessDenied);
        return false;
    }
    return unlink(path.c_str()) == 0 || Fail();
}

bool DeviceNameMatches(const std::string& pattern, const std::string& name) {
    // The plain match comes first; the rule below just adds names without a dot, such as "readme"
    // for "*.*", where the pattern shrinks to "*".
    if (MatchFrom(pattern.c_str(), name.c_str())) return true;
    // "*.*" and "x.*": an empty extension matches a name without a dot.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return MatchFrom(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    return false;
}

// Reads all matches into a sorted list at once, and Next hands them out from there. Files created
// or deleted later therefore do not disturb a search in progress.
bool DeviceFindFile::First(const std::string& pattern, DeviceFindData* data) {
    Close();
    const size_t slash = pattern.find_last_of("\\/");
    // The separator stays with the folder, so "\*.txt" searches "\" and not an empty path. A
    // pattern without a separator searches the root.
    const std::string folder = slash == std::string::npos ? "\\" : pattern.substr(0, slash + 1);
    const std::string names = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::string path;
    if (!Map(folder, &path)) return false;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        NvOsSetLastError(ENvOsErrorPathNotFound);
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !DeviceNameMatches(names, name)) continue;
        struct stat st {};
        // stat follows links, so a link is listed with its target's type and size, and one whose
        // target is missing is skipped.
        if (stat((path + "/" + name).c_str(), &st) != 0) continue;
        entries_.push_back(
            {name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size)});
    }
    closedir(dir);
    // readdir gives no fixed order; sorting by name makes results repeatable.
    std::sort(entries_.begin(), entries_.end(),
              [](const DeviceFindData& a, const DeviceFindData& b) { return a.name < b.name; });
    if (entries_.empty()) {
        NvOsSetLastError(ENvOsErrorFileNotFound);
        return false;
    }
    return Next(data);
}

bool DeviceFindFile::Next(DeviceFindData* data) {
    // An object that was closed or never started has an empty list and ends here too.
    if (next_ >= entries_.size()) {
        NvOsSetLastError(ENvOsErrorNoMoreFiles);
        return false;
    }
    *data = entries_[next_++];
    return true;
}

void DeviceFindFile::Close() {
    entries_.clear();
    next_ = 0;
}

bool DeviceDiskFreeSpace(const std::string& devicePath, DeviceSpace* space) {
    std::string path;
    if (!Map(devicePath, &path)) return false;
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return Fail();
    // f_bavail leaves out the blocks reserved for privileged users, which f_bfree below includes.
    space->freeToCaller = uint64_t(fs.f_bavail) * fs.f_frsize;
    space->total = uint64_t(fs.f_blocks) * fs.f_frsize;
    space->totalFree = uint64_t(fs.f_bfree) * fs.f_frsize;
    const std::string medium = MediumOf(devicePath);
    const uint64_t capacity = DeviceMediumCapacity(medium);
    // No limit is set for this medium, so the figures of the Linux file system stand.
    if (capacity == 0) return true;
    std::string mediumPath;
    if (!Map("\\" + medium, &mediumPath)) return false;
    const uint64_t used = UsedBytes(mediumPath);
    // Stops at 0 where a plain subtraction would wrap. With a capacity of 256M and 100M used, 156M
    // are left.
    const uint64_t left = capacity > used ? capacity - used : 0;
    // The Linux disk may have less room than the medium claims, so the smaller figure is reported.
    space->freeToCaller = std::min(space->freeToCaller, left);
    space->totalFree = std::min(space->totalFree, left);
    space->total = std::min(space->total, capacity);
    return true;
}

void DeviceMediumSetCapacity(const std::string& folder, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(gMutex);
    // Zero removes the entry, which matches DeviceMediumCapacity returning 0 for a folder without
    // a limit.
    if (bytes == 0)
        Capacities().erase(Upper(folder));
    else
        Capacities()[Upper(folder)] = bytes;
}

uint64_t DeviceMediumCapacity(const std::string& folder) {
    std::lock_guard<std::mutex> guard(gMutex);
    const auto it = Capacities().find(Upper(folder));
    return it == Capacities().end() ? 0 : it->second;
}

void DeviceMediumResetCapacities() {
    std::lock_guard<std::mutex> guard(gMutex);
    Capacities() = DefaultCapacities();
}

bool DeviceMediumParse(const std::string& spec, std::string* folder, uint64_t* bytes,
                       std::string* error) {
    // The last '=' splits the text, so a folder name may contain one itself.
    const size_t equal = spec.rfind('=');
    if (equal == std::string::npos || equal == 0) {
        *error = "'" + spec + "': expected FOLDER=SIZE, as NAND=256M";
        return false;
    }
    const std::string name = spec.substr(0, equal);
    for (char c : name) {
        // Limits apply to the first folder of a path, so a name with a separator could never
        // match.
        if (IsSeparator(c) || c == ':') {
            *error = "'" + spec + "': the medium is one folder name, as NAND or Storage Card";
            return false;
        }
    }
    std::string size = spec.substr(equal + 1);
    uint64_t unit = 1;
    if (!size.empty()) {
        switch (toupper(static_cast<unsigned char>(size.back()))) {
            case 'K':
                unit = 1ull << 10;
                break;
            case 'M':
                unit = 1ull << 20;
                break;
            case 'G':
                unit = 1ull << 30;
                break;
            default:
                break;
        }
        // Just a recognised unit letter is removed; any other letter stays and fails the digit
        // check.
        if (unit != 1) size.pop_back();
    }
    uint64_t value = 0;
    // Twelve digits at most keep value far below the 64-bit limit in the loop. A lone "M" is empty
    // by now and is refused.
    bool digits = !size.empty() && size.size() <= 12;
    for (char c : size) {
        digits = digits && isdigit(static_cast<unsigned char>(c));
        if (digits) value = value * 10 + uint64_t(c - '0');
    }
    // Dividing the limit avoids an overflow in the check itself. It matters for G: 999999999999G
    // would not fit in 64 bits. "256M" gives 256 * 1048576 = 268435456.
    if (!digits || value == 0 || value > UINT64_MAX / unit) {
        *error = "'" + spec + "': the size is a positive number of bytes with K, M or G, as 256M";
        return false;
    }
    *folder = name;
    *bytes = value * unit;
    return true;
}

void DeviceFilesSetFaultHook(DeviceFileFaultHook hook) {
    std::lock_guard<std::mutex> guard(gMutex);
    // An empty function is stored as a null pointer, so Faulted never calls an empty hook. A
    // thread already inside the old hook finishes with its own copy of the pointer.
    gHook = hook ? std::make_shared<const DeviceFileFaultHook>(std::move(hook)) : nullptr;
}
