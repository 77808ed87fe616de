// Device paths and device names below the host's device root.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <filesystem>

#include "CommandLine.h"
#include "InputFile.h"
#include "NvOsSystemServices.h"

namespace {

// Turns device paths and device names into Linux paths below one root folder, and settles which
// folder that is. A root set by the host is kept for the whole process under a mutex; while none
// is set, the user's default is worked out again on each request. NvOsDeviceRootChoose checks a
// given folder or creates the default one and explains a failure in text. NvOsDevicePathMap then
// splits a device path, resolves its dots and matches the remaining components against the disk
// without regard to case.
std::mutex gRootMutex;
std::string gRoot;  // empty: the default

// Empty without a user's folder: never a shared one instead.
std::string DefaultRoot() {
    std::string data, why;
    if (!toolfiles::UserFolder(toolfiles::UserFolderKind::Data, &data, &why)) return "";
    return data + "/skyvane/device";
}

std::string Root() {
    // The root is returned as a copy, so callers search the disk without holding the lock and
    // finish with one root even if another is set meanwhile.
    std::lock_guard<std::mutex> guard(gRootMutex);
    return gRoot.empty() ? DefaultRoot() : gRoot;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// "COM3:", "NVX1:": letters, digits and a final colon, nothing else.
bool IsDeviceName(const char* text) {
    const char* p = text;
    if (!isalpha(static_cast<unsigned char>(*p))) return false;
    while (isalpha(static_cast<unsigned char>(*p))) ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    // The colon must end the text: "COM3:" is a device name, while "COM3" and "COM3:x" are mapped
    // as ordinary paths.
    return p[0] == ':' && p[1] == '\0';
}

// The entry of folder whose name equals component ignoring case (an exact
// match first); the component itself when there is none.
std::string FindEntry(const std::string& folder, const std::string& component) {
    struct stat st;
    // lstat does not follow links, so a link with a missing target still counts as an exact match.
    if (lstat((folder + "/" + component).c_str(), &st) == 0) return component;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened leaves the component as given, so a path to something not yet
    // created keeps the caller's spelling from there on.
    if (!dir) return component;
    std::string found = component;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, component.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

NvStatus NvOsDeviceRootSet(const char* linux_folder) {
    // Null and "" both go back to the default root. Trailing slashes are dropped because the
    // mapping adds its own, but a lone "/" is kept.
    std::string root = linux_folder ? linux_folder : "";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Cut to fit, it would be another folder.
    if (root.size() > kNvOsMaxRoot) return ENvOutOfBounds;
    std::lock_guard<std::mutex> guard(gRootMutex);
    gRoot = root;
    return ENvOk;
}

bool NvOsDeviceRootFind(std::string* root, std::string* why) {
    *root = Root();
    if (!root->empty()) return true;
    std::string data;
    // Root() discards the reason for a failure, so the lookup is repeated here just to obtain its
    // text.
    toolfiles::UserFolder(toolfiles::UserFolderKind::Data, &data, why);
    *why = "no device root: " + *why;
    return false;
}

bool NvOsDeviceRootChoose(const std::string& folder, std::string* why) {
    if (!folder.empty()) {
        if (!toolfiles::ExistingFolder(folder, why)) {
            *why = "--device-root " + *why;
            return false;
        }
        // The device writes below its root (messages, registry, logs): one it
        // cannot enter and write would fail later, at a step that cannot name it.
        if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
            *why = "--device-root " + folder +
                   ": cannot be entered and written: " + std::strerror(errno);
            return false;
        }
        if (NvOsDeviceRootSet(folder.c_str()) < 0) {
            *why = "--device-root " + folder + ": the path is too long (" +
                   std::to_string(folder.size()) + " characters; at most " +
                   std::to_string(kNvOsMaxRoot) + ")";
            return false;
        }
    }
    std::string root;
    // Only the default root is created on demand; a folder named by the user must already exist,
    // as checked above.
    if (folder.empty() ? NvOsDeviceRootMakeDefault(why) : NvOsDeviceRootFind(&root, why))
        return true;
    *why += "; give --device-root DIR";
    return false;
}

bool NvOsDeviceRootMakeDefault(std::string* why) {
    std::string root;
    if (!NvOsDeviceRootFind(&root, why)) return false;
    const std::string named = "the default device root " + root + " (below XDG_DATA_HOME or HOME)";
    if (root.size() > kNvOsMaxRoot) {
        *why = named + ": the path is too long (at most " + std::to_string(kNvOsMaxRoot) +
               " characters)";
        return false;
    }
    // Made now: a root that cannot be made or written fails here, named,
    // rather than at the first message, key or file below it.
    std::error_code ec;
    // A folder that already exists is not an error here, so repeated starts pass through.
    std::filesystem::create_directories(root, ec);
    if (ec) {
        *why = named + ": cannot be made: " + ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(root, ec)) {
        *why = named + ": not a folder";
        return false;
    }
    if (access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
        *why = named + ": cannot be entered and written: " + std::strerror(errno);
        return false;
    }
    return true;
}

NvStatus NvOsDeviceRootGet(char* buffer, uint32_t size) {
    if (!buffer) return ENvInvalidArgument;
    const std::string root = Root();
    if (root.empty()) return ENvPathNotFound;
    if (root.size() + 1 > size) return ENvOutOfBounds;
    memcpy(buffer, root.c_str(), root.size() + 1);
    return ENvOk;
}

NvStatus NvOsDevicePathMap(const char* device_path, char* buffer, uint32_t size) {
    if (!device_path || !buffer) return ENvInvalidArgument;
    if (strlen(device_path) > kNvOsMaxPath) return ENvInvalidData;
    const std::string root = Root();
    if (root.empty()) return ENvPathNotFound;
    std::string mapped;
    if (IsDeviceName(device_path)) {
        // The colon is cut and the rest upper-cased: "com3:" becomes "<root>/dev/COM3". No disk
        // lookup is made, so entries in dev need upper-case names to be found.
        std::string name(device_path, strlen(device_path) - 1);
        for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        mapped = root + "/dev/" + name;
    } else {
        std::vector<std::string> components;
        std::string current;
        // Ends the current component. Dots are resolved on the text alone, before the disk is
        // consulted: "a\..\b" leaves just b, whether or not a exists, while "a\..\.." finds the
        // list empty at the second ".." and is refused.
        auto flush = [&]() -> bool {
            // Leading and doubled separators give empty components, so "\x", "x" and "\\x" all map
            // to the same place below the root.
            if (current.empty() || current == ".") {
            } else if (current == "..") {
                if (components.empty()) return false;  // would climb above the root
                components.pop_back();
            } else {
                components.push_back(current);
            }
            current.clear();
            return true;
        };
        for (const char* p = device_path; *p; ++p) {
            if (!IsSeparator(*p)) {
                current += *p;
            } else if (!flush()) {
                return ENvInvalidData;
            }
        }
        // The last component has no separator after it, so it is still pending here and may itself
        // be a "..".
        if (!flush()) return ENvInvalidData;
        mapped = root;
        for (const std::string& component : components) {
            // The lookup uses the path matched so far: with "Windows" on disk, "windows\log" first
            // becomes "<root>/Windows", and log is then searched for inside that folder.
            mapped += "/" + FindEntry(mapped, component);
        }
        const size_t length = strlen(device_path);
        // A trailing separator is carried over, but not when no component is left: "\" maps to the
        // root without an added slash.
        if (length > 0 && IsSeparator(device_path[length - 1]) && !components.empty()) {
            mapped += "/";
        }
    }
    // The terminating null counts too: a mapped path of 20 characters needs a buffer of 21.
    // Nothing is written when it does not fit.
    if (mapped.size() + 1 > size) return ENvOutOfBounds;
    memcpy(buffer, mapped.c_str(), mapped.size() + 1);
    return ENvOk;
}
