// Buffered files, folders and searches on device paths.
#include <fnmatch.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NvBaseLog.h"
#include "NvOsHandles.h"
#include "NvOsSystemServices.h"
#include "InputFile.h"
#include "OutputFile.h"

namespace {

// A stream, or a file written whole: its bytes are held until the close puts
// them in the file's place at once (a temporary beside it until then).
struct FileObject : NvOsObject {
    FILE* stream = nullptr;
    std::unique_ptr<toolfiles::OutputFile> whole;
    std::string bytes;
    std::string path;     // the Linux path, for a failure's message
    bool writes = false;  // opened to write or append
    ~FileObject() override {
        if (stream) fclose(stream);
    }
};

struct SearchObject : NvOsObject {
    std::vector<std::string> names;
    size_t next = 0;
};

std::mutex gModuleMutex;
std::string gModulePath;  // empty: the default

std::mutex gFailureMutex;
std::string gWriteFailure;  // the first write that failed: "PATH: reason"

// A log line says a save failed; this tells the host which file and why.
void NoteWriteFailure(const std::string& text) {
    std::lock_guard<std::mutex> guard(gFailureMutex);
    if (gWriteFailure.empty()) gWriteFailure = text;
}

void NoteWriteFailure(const std::string& path, int error) {
    NoteWriteFailure(path + ": " + strerror(error ? error : EIO));
}

bool Map(const char* device_path, std::string* linux_path) {
    char buffer[4096];
    const NvStatus status = NvOsDevicePathMap(device_path, buffer, sizeof buffer);
    if (status != ENvOk) {
        NvOsSetLastError(ENvOsErrorInvalidName);
        return false;
    }
    *linux_path = buffer;
    return true;
}

std::shared_ptr<FileObject> File(NvOsHandle file) {
    std::shared_ptr<FileObject> f = NvOsHandleGet<FileObject>(file);
    return f && (f->stream || f->whole) ? f : nullptr;
}

// Puts the held bytes in the file's place: synced, renamed over it, the
// folder synced. The old file stays on any failure.
NvStatus Commit(FileObject* f) {
    toolfiles::OutputFile& out = *f->whole;
    if (!out.Write(f->bytes.data(), f->bytes.size()) || !out.Commit()) {
        NoteWriteFailure(out.error());
        NvOsSetLastErrno(out.errorNumber() ? out.errorNumber() : EIO);
        out.Discard();
        return NvOsLastError(nullptr);
    }
    return ENvOk;
}

NvStatus WriteName(const std::string& name, char* buffer, uint32_t size) {
    if (name.size() + 1 > size) return ENvOutOfBounds;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return ENvOk;
}

std::string DefaultModulePath() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string name = "host.exe";
    if (n > 0) {
        exe[n] = '\0';
        const char* slash = strrchr(exe, '/');
        name = slash ? slash + 1 : exe;
    }
    return "\\Windows\\" + name;
}

std::string ModulePath() {
    std::lock_guard<std::mutex> guard(gModuleMutex);
    return gModulePath.empty() ? DefaultModulePath() : gModulePath;
}

size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

}  // namespace

NvStatus NvOsFileOpen(const char* path, NvOsHandle* file, const char* mode) {
    if (!file) return ENvInvalidArgument;
    *file = 0;
    std::string linux_path;
    if (!path || !mode || !Map(path, &linux_path)) return ENvFileOpen;
    const bool writes = strpbrk(mode, "wa+") != nullptr;
    FILE* stream = fopen(linux_path.c_str(), mode);
    if (!stream) {
        if (writes) NoteWriteFailure(linux_path, errno);
        NvOsSetLastErrno(errno);
        return ENvFileOpen;
    }
    auto object = std::make_shared<FileObject>();
    object->stream = stream;
    object->path = linux_path;
    object->writes = writes;
    *file = NvOsHandleAdd(object);
    return *file ? ENvOk : ENvFileOpen;
}

NvStatus NvOsFileCreateWhole(const char* path, NvOsHandle* file) {
    if (!file) return ENvInvalidArgument;
    *file = 0;
    std::string linux_path;
    if (!path || !Map(path, &linux_path)) return ENvFileOpen;
    auto object = std::make_shared<FileObject>();
    object->whole = std::make_unique<toolfiles::OutputFile>(linux_path);
    object->path = linux_path;
    if (!object->whole->ok()) {
        NoteWriteFailure(object->whole->error());
        NvOsSetLastErrno(object->whole->errorNumber());
        return ENvFileOpen;
    }
    *file = NvOsHandleAdd(object);
    return *file ? ENvOk : ENvFileOpen;
}

NvStatus NvOsFileClose(NvOsHandle* file) {
    if (!file) return ENvInvalidArgument;
    if (*file == 0) return ENvNullPointer;
    std::shared_ptr<FileObject> f = NvOsHandleGet<FileObject>(*file);
    NvOsHandleRemove(*file);
    *file = 0;
    if (f && f->whole) {
        const NvStatus status = Commit(f.get());
        f->whole.reset();
        return status;
    }
    if (!f || !f->stream) return ENvGeneralFailure;
    FILE* stream = f->stream;
    f->stream = nullptr;
    if (fclose(stream) == 0) return ENvOk;
    if (f->writes) NoteWriteFailure(f->path, errno);
    return ENvGeneralFailure;
}

uint32_t NvOsFileRead(void* buffer, uint32_t size, uint32_t count, NvOsHandle file) {
    std::shared_ptr<FileObject> f = File(file);
    if (!f || !f->stream || !buffer || size == 0 || count == 0) return 0;
    return static_cast<uint32_t>(fread(buffer, size, count, f->stream));
}

uint32_t NvOsFileWrite(const void* buffer, uint32_t size, uint32_t count, NvOsHandle file) {
    std::shared_ptr<FileObject> f = File(file);
    if (!f || !buffer || size == 0 || count == 0) return 0;
    if (f->whole) {
        f->bytes.append(static_cast<const char*>(buffer), size_t{size} * count);
        return count;
    }
    const size_t written = fwrite(buffer, size, count, f->stream);
    if (written < count) NoteWriteFailure(f->path, errno);
    return static_cast<uint32_t>(written);
}

NvStatus NvOsFileFlush(NvOsHandle file) {
    std::shared_ptr<FileObject> f = File(file);
    if (!f) return ENvGeneralFailure;
    if (f->whole) return ENvOk;  // a file written whole reaches the disk at its close
    if (fflush(f->stream) == 0) return ENvOk;
    if (f->writes) NoteWriteFailure(f->path, errno);
    return ENvGeneralFailure;
}

NvStatus NvOsFileSkip(NvOsHandle file, uint32_t count, uint32_t origin) {
    std::shared_ptr<FileObject> f = File(file);
    if (!f || !f->stream || origin > 2) return ENvOk;
    for (uint32_t i = 0; i < count; ++i) {
        if (fgetc(f->stream) == EOF) break;
    }
    return ENvOk;
}

int32_t NvOsFilePrintf(NvOsHandle file, const char* format, ...) {
    std::shared_ptr<FileObject> f = File(file);
    if (!f || !format) return 0;
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return 0;
    const size_t length = std::min<size_t>(static_cast<size_t>(n), sizeof text - 1);
    if (f->whole) {
        f->bytes.append(text, length);
        return static_cast<int32_t>(length);
    }
    const size_t written = fwrite(text, 1, length, f->stream);
    if (written < length) NoteWriteFailure(f->path, errno);
    return static_cast<int32_t>(written);
}

NvStatus NvOsFolderCreate(const char* root, const char* name) {
    if (!name) return ENvInvalidArgument;
    if (*name == '\0') {
        NvBaseLogTrace(NVBASE_LEVEL_WARNING, 0, "NvOsFolderCreate", "acd");
        return ENvInvalidArgument;
    }
    if (strlen(name) > kNvOsMaxPath) {
        NvBaseLogTrace(NVBASE_LEVEL_WARNING, 0, "NvOsFolderCreate", "acc");
        return ENvInvalidArgument;
    }
    const std::string path = root ? std::string(root) + "\\" + name : std::string(name);
    std::string linux_path;
    if (!Map(path.c_str(), &linux_path)) return NvOsLastError(nullptr);
    if (mkdir(linux_path.c_str(), 0777) != 0) {
        NvOsSetLastErrno(errno);
        return NvOsLastError(nullptr);
    }
    return ENvOk;
}

NvStatus NvOsFileCopy(const char* source, const char* target) {
    if (!source || !target) return ENvInvalidArgument;
    std::string from;
    if (!Map(source, &from)) return NvOsLastError(nullptr);
    FILE* in = fopen(from.c_str(), "rb");
    if (!in) {
        NvOsSetLastErrno(errno);
        return NvOsLastError(nullptr);
    }
    NvOsHandle out = 0;
    if (NvOsFileCreateWhole(target, &out) != ENvOk) {
        fclose(in);
        return NvOsLastError(nullptr);
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        NvOsFileWrite(buffer, 1, static_cast<uint32_t>(n), out);
    const bool read = !ferror(in);
    fclose(in);
    if (!read) {
        // Not committed: the target stays as it was.
        NvOsHandleRemove(out);
        NvOsSetLastErrno(EIO);
        return NvOsLastError(nullptr);
    }
    return NvOsFileClose(&out);
}

NvStatus NvOsFileWriteWhole(const char* path, const void* data, uint32_t size) {
    if (!path || (!data && size > 0)) return ENvInvalidArgument;
    NvOsHandle file = 0;
    const NvStatus opened = NvOsFileCreateWhole(path, &file);
    if (opened != ENvOk) return opened;
    if (size > 0) NvOsFileWrite(data, 1, size, file);
    return NvOsFileClose(&file);
}

bool NvOsFileExists(const char* path) {
    std::string linux_path;
    struct stat st;
    return path && Map(path, &linux_path) && stat(linux_path.c_str(), &st) == 0;
}

NvStatus NvOsFindFirst(NvOsHandle* search, const char* folder, const char* pattern, char* name,
                       uint32_t size) {
    if (!search || !folder || !pattern || !name) return ENvInvalidArgument;
    *search = 0;
    const std::string joined = std::string(folder) + pattern;
    const size_t split = LastSeparator(joined);
    const std::string directory = split == std::string::npos ? "" : joined.substr(0, split + 1);
    const std::string mask = split == std::string::npos ? joined : joined.substr(split + 1);
    std::string linux_dir;
    if (!Map(directory.c_str(), &linux_dir)) return NvOsLastError(nullptr);
    DIR* dir = opendir(linux_dir.c_str());
    if (!dir) {
        NvOsSetLastError(ENvOsErrorPathNotFound);
        return NvOsLastError(nullptr);
    }
    auto object = std::make_shared<SearchObject>();
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (fnmatch(mask.c_str(), entry->d_name, FNM_CASEFOLD) == 0) {
            object->names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    if (object->names.empty()) {
        NvOsSetLastError(ENvOsErrorFileNotFound);
        return NvOsLastError(nullptr);
    }
    std::sort(object->names.begin(), object->names.end());
    *search = NvOsHandleAdd(object);
    if (*search == 0) {
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return NvOsLastError(nullptr);
    }
    object->next = 1;
    return WriteName(object->names[0], name, size);
}

NvStatus NvOsFindNext(NvOsHandle search, char* name, uint32_t size) {
    if (!name) return ENvInvalidArgument;
    std::shared_ptr<SearchObject> s = NvOsHandleGet<SearchObject>(search);
    if (!s) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    if (s->next >= s->names.size()) {
        NvOsSetLastError(ENvOsErrorNoMoreFiles);
        return NvOsLastError(nullptr);
    }
    return WriteName(s->names[s->next++], name, size);
}

NvStatus NvOsFindClose(NvOsHandle* search) {
    if (!search) return ENvInvalidArgument;
    if (*search == 0) return ENvNullPointer;
    const bool known = NvOsHandleRemove(*search) != nullptr;
    *search = 0;
    if (!known) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    return ENvOk;
}

NvStatus NvOsFileSize(const char* path, uint32_t* size) {
    if (!path || !size) return ENvInvalidArgument;
    std::string linux_path;
    if (!Map(path, &linux_path)) return NvOsLastError(nullptr);
    struct stat st;
    if (stat(linux_path.c_str(), &st) != 0) {
        NvOsSetLastErrno(errno);
        return NvOsLastError(nullptr);
    }
    *size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return ENvOk;
}

NvStatus NvOsFileReadWhole(const char* path, uint32_t maxBytes, std::string* data,
                           std::string* why) {
    if (!path || !data || !why) return ENvInvalidArgument;
    std::string linux_path;
    if (!Map(path, &linux_path)) {
        *why = std::string(path) + ": not a device path";
        return ENvFileOpen;
    }
    // The engine reads its own files and saves them again: they are no
    // inputs that a save must keep off.
    return toolfiles::ReadWholeFile(linux_path, maxBytes, data, why, false) ? ENvOk : ENvFileOpen;
}

NvStatus NvOsModulePathSet(const char* device_path) {
    std::lock_guard<std::mutex> guard(gModuleMutex);
    gModulePath = device_path ? device_path : "";
    return ENvOk;
}

NvStatus NvOsModuleFolder(char* buffer, uint32_t size) {
    if (!buffer) return ENvInvalidArgument;
    const std::string path = ModulePath();
    const size_t split = LastSeparator(path);
    const std::string folder = split == std::string::npos ? "" : path.substr(0, split + 1);
    if (folder.empty() || folder.size() + 1 > size) {
        if (size < 2) return ENvOutOfBounds;
        strcpy(buffer, "\\");
        return ENvOk;
    }
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return ENvOk;
}

NvStatus NvOsModuleName(char* buffer, uint32_t size) {
    if (!buffer) return ENvInvalidArgument;
    const std::string path = ModulePath();
    const size_t split = LastSeparator(path);
    return WriteName(split == std::string::npos ? path : path.substr(split + 1), buffer, size);
}

namespace {

struct OwnFile {
    std::string linux_path;
    std::string lowered;  // letters lowered: a device path's case does not count
    std::string what;
};
std::mutex gOwnMutex;
std::vector<OwnFile> gOwn;

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void NvOsOwnFileAdd(const char* path, const char* what) {
    std::string linux_path;
    if (!path || !Map(path, &linux_path)) return;
    std::lock_guard<std::mutex> guard(gOwnMutex);
    gOwn.push_back({linux_path, Lowered(linux_path), what ? what : ""});
}

void NvOsOwnFileClear() {
    std::lock_guard<std::mutex> guard(gOwnMutex);
    gOwn.clear();
}

int NvOsOwnFileFind(const char* path, char* what, uint32_t size) {
    std::string linux_path;
    if (!path || !Map(path, &linux_path)) return 0;
    const std::string lowered = Lowered(linux_path);
    struct stat st {};
    const bool exists = stat(linux_path.c_str(), &st) == 0;
    std::lock_guard<std::mutex> guard(gOwnMutex);
    for (const OwnFile& own : gOwn) {
        struct stat other {};
        const bool same =
            own.lowered == lowered || (exists && stat(own.linux_path.c_str(), &other) == 0 &&
                                       other.st_dev == st.st_dev && other.st_ino == st.st_ino);
        if (!same) continue;
        if (what && size > 0) snprintf(what, size, "%s", own.what.c_str());
        return 1;
    }
    return 0;
}

int NvOsFileWriteFailure(char* why, uint32_t size) {
    std::lock_guard<std::mutex> guard(gFailureMutex);
    if (gWriteFailure.empty()) return 0;
    if (why && size > 0) snprintf(why, size, "%s", gWriteFailure.c_str());
    return 1;
}

void NvOsFileWriteFailureClear() {
    std::lock_guard<std::mutex> guard(gFailureMutex);
    gWriteFailure.clear();
}
