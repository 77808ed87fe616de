/*
 * Keeps a registry as a folder tree below a mapped device path: a key is a folder, and its values
 * are lines of the form name=type:data in one ".values" file. The typed getters go through Query,
 * which reads the lines and parses the first match; the typed setters go through Set, which
 * formats the value and rewrites the whole file. Nothing is cached, so each query sees the file as
 * it is then. Changes to value files and tree deletions share one process-wide lock, while queries
 * and key creation do not take it. Failures come back as false or an empty optional.
 */
#include "DeviceRegistry.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "InputFile.h"
#include "NvOsSystemServices.h"
#include "OutputFile.h"

namespace fs = std::filesystem;

namespace {

// Held over the whole read, change and write of a value file. Without it two setters could read
// the same old lines, and the later write would drop the earlier one's value. It is not recursive,
// so code that holds it must not call Set, DeleteValue or DeleteTree.
std::mutex gWriting;  // one value file or tree change at a time in this process

// Key paths are made of names; "." and ".." are no names here, and ".values"
// is where a key keeps its values.
bool ValidKeyPath(const std::string& subkey) {
    size_t at = 0;
    // "<=" lets the last name be checked even when it is empty. For "A\\B" the names are cut at
    // 0..1 and 2..3, then at becomes 4 and the loop ends. Empty names pass, so the empty path
    // stands for the root key.
    while (at <= subkey.size()) {
        size_t end = subkey.find_first_of("\\/", at);
        if (end == std::string::npos) end = subkey.size();
        const std::string name = subkey.substr(at, end - at);
        // Refusing ".." keeps a key path from climbing out of its root. ".values" is refused in
        // any case, so no subkey can take the place of a value file.
        if (name == "." || name == ".." || strcasecmp(name.c_str(), ".values") == 0) return false;
        // The path is later handed on as a C string, which would end at the NUL and name another
        // key than the one asked for.
        if (name.find('\0') != std::string::npos) return false;
        at = end + 1;
    }
    return true;
}

std::string KeyPath(DeviceRegistryRoot root, const std::string& subkey) {
    std::string path = root == DeviceRegistryRoot::LocalMachine ? "\\Registry\\HKEY_LOCAL_MACHINE\\"
                                                                : "\\Registry\\HKEY_CURRENT_USER\\";
    return path + subkey;
}

std::optional<std::string> Map(DeviceRegistryRoot root, const std::string& subkey) {
    // Checked before mapping, so all callers that turn a key into a folder get the same rules.
    if (!ValidKeyPath(subkey)) return std::nullopt;
    char mapped[kNvOsMaxPath + 512];
    if (NvOsDevicePathMap(KeyPath(root, subkey).c_str(), mapped, sizeof mapped) < 0)
        return std::nullopt;
    return std::string(mapped);
}

std::string Join(const std::string& key, const std::string& name) {
    // The root key has an empty path; its subkeys get no leading separator.
    if (key.empty()) return name;
    return key + "\\" + name;
}

struct Line {
    std::string name, data;
};

// The values in file order. A file that cannot be read gives an empty list, the same as a key
// without values.
std::vector<Line> ReadLines(const std::string& folder) {
    std::vector<Line> lines;
    // A FIFO in the file's place is never waited on: the key reads as one
    // without values, and a write to it is refused.
    std::string text, why;
    if (!toolfiles::ReadWholeFile(folder + "/.values", SIZE_MAX, &text, &why, false)) return lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Split at the first "=", so data may hold more of them: a=sz:b=c is the name a with the
        // data sz:b=c.
        const size_t eq = line.find('=');
        // A line without "=" or without a name is skipped. As writes are built from this list,
        // such a line is gone after the next change to the key.
        if (eq == std::string::npos || eq == 0) continue;
        lines.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return lines;
}

// Whole or not at all, and on the disk before the call returns: a device
// loses power without warning.
bool WriteLines(const std::string& folder, const std::vector<Line>& lines) {
    std::string text;
    for (const Line& v : lines) text += v.name + '=' + v.data + '\n';
    toolfiles::OutputFile out(folder + "/.values");
    // Commit is reached only after a complete write, so a failed one never gets committed.
    return out.ok() && out.Write(text.data(), text.size()) && out.Commit();
}

bool ValidName(const std::string& name) {
    // Names are stored without escaping, so the characters that shape a line are refused. The
    // length 4 is needed because the set contains a NUL, at which a plain literal would end.
    return !name.empty() && name.find_first_of(std::string("=\n\r\0", 4)) == std::string::npos;
}

// Text in a value line: backslash, line ends and the item end of a
// multi-string are escaped ("\\", "\n", "\r", "\0").
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            // A NUL would pass unchanged here; Format refuses text with one beforehand and adds
            // the "\0" item ends itself.
            default:
                out += c;
        }
    }
    return out;
}

// The items of an escaped text, split at "\0"; nothing for a bad escape or a
// bare NUL, which no stored value holds.
std::optional<std::vector<std::string>> Unescape(const std::string& text) {
    // Starts with one empty item, so the result is never an empty list. Each "\0" opens a new
    // item: a\0b\0 gives "a", "b" and a last empty one.
    std::vector<std::string> items(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') return std::nullopt;
        if (text[i] != '\\') {
            items.back() += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                items.back() += '\\';
                break;
            case 'n':
                items.back() += '\n';
                break;
            case 'r':
                items.back() += '\r';
                break;
            case '0':
                items.emplace_back();
                break;
            default:
                return std::nullopt;
        }
    }
    return items;
}

std::optional<DeviceRegistryValue> Parse(const std::string& data) {
    if (data.rfind("dword:", 0) == 0) {
        const char* text = data.c_str() + 6;
        char* end = nullptr;
        // strtoul sets errno on overflow but does not clear it, so an old error would refuse a
        // good number.
        errno = 0;
        // Base 0 also takes hex and octal: 0x10 is 16 and 010 is 8. Format writes plain decimal
        // without leading zeros, which reads back unchanged.
        const unsigned long n = std::strtoul(text, &end, 0);
        // Refuses no digits, trailing characters and numbers above 32 bits, which a 64-bit
        // unsigned long would accept. The sign needs its own test because strtoul takes "-1" and
        // wraps it.
        if (end == text || *end != '\0' || errno != 0 || n > 0xFFFFFFFFul || text[0] == '-')
            return std::nullopt;
        return DeviceRegistryValue::Dword(static_cast<uint32_t>(n));
    }
    if (data.rfind("sz:", 0) == 0) {
        auto items = Unescape(data.substr(3));
        // More than one item means that the text contained "\0", which a single string may not
        // hold.
        if (!items || items->size() != 1) return std::nullopt;
        return DeviceRegistryValue::String(std::move(items->front()));
    }
    if (data.rfind("multi_sz:", 0) == 0) {
        auto items = Unescape(data.substr(9));
        // Every item ends with its terminator: the last split part is empty.
        if (!items || !items->back().empty()) return std::nullopt;
        // Drops the empty part after the last terminator. Bare "multi_sz:" is left with no items
        // and is a valid empty list.
        items->pop_back();
        for (const std::string& item : *items) {
            if (item.empty()) return std::nullopt;
        }
        return DeviceRegistryValue::MultiString(std::move(*items));
    }
    return std::nullopt;
}

// The inverse of Parse. It refuses what Parse would not read back, so a value that cannot be
// stored is stopped before the file is touched.
std::optional<std::string> Format(const DeviceRegistryValue& value) {
    switch (value.type) {
        case DeviceRegistryType::Dword:
            return "dword:" + std::to_string(value.dword);
        case DeviceRegistryType::String:
            if (value.strings.size() != 1 || value.strings[0].find('\0') != std::string::npos)
                return std::nullopt;
            return "sz:" + Escape(value.strings[0]);
        case DeviceRegistryType::MultiString: {
            std::string data = "multi_sz:";
            for (const std::string& item : value.strings) {
                // An empty item would look like the end of the list, and Parse refuses it as well.
                if (item.empty() || item.find('\0') != std::string::npos) return std::nullopt;
                data += Escape(item) + "\\0";
            }
            return data;
        }
    }
    return std::nullopt;
}

}  // namespace

// The size of UTF-8 text as UTF-16 with its terminator. A one-, two- and three-byte character
// count one unit each and a four-byte one two, so one of each makes 5 units and (5 + 1) * 2 = 12
// bytes.
uint32_t DeviceRegistryStringBytes(const std::string& text) {
    uint64_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
    }
    const uint64_t bytes = (units + 1) * 2;
    // Capped instead of wrapped: a huge text must not come out small and slip under a caller's
    // limit.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

uint32_t DeviceRegistryValue::Bytes() const {
    switch (type) {
        case DeviceRegistryType::Dword:
            return 4;
        case DeviceRegistryType::String:
            return strings.empty() ? 2 : DeviceRegistryStringBytes(strings[0]);
        case DeviceRegistryType::MultiString: {
            // Starts with the 2 bytes of the extra terminator that closes the list: "ab" and "c"
            // give 2 + 6 + 4 = 12.
            uint64_t bytes = 2;
            for (const std::string& item : strings) bytes += DeviceRegistryStringBytes(item);
            return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
        }
    }
    return 0;
}

std::optional<DeviceRegistryKey> DeviceRegistryKey::Open(DeviceRegistryRoot root,
                                                         const std::string& subkey) {
    const auto folder = Map(root, subkey);
    std::error_code ec;
    // Opening never creates anything. The error_code form makes a failed lookup count as "no
    // folder" instead of throwing.
    if (!folder || !fs::is_directory(*folder, ec)) return std::nullopt;
    return DeviceRegistryKey(root, subkey, *folder);
}

std::optional<DeviceRegistryKey> DeviceRegistryKey::Create(DeviceRegistryRoot root,
                                                           const std::string& subkey) {
    const auto folder = Map(root, subkey);
    if (!folder) return std::nullopt;
    std::error_code ec;
    // Makes missing parents too. The outcome is judged by the folder being there afterwards, so
    // creating an existing key succeeds and opens it.
    fs::create_directories(*folder, ec);
    if (!fs::is_directory(*folder, ec)) return std::nullopt;
    return DeviceRegistryKey(root, subkey, *folder);
}

bool DeviceRegistryKey::DeleteTree(DeviceRegistryRoot root, const std::string& subkey) {
    // True for the empty path and for one made only of separators, both of which would map to the
    // root.
    if (subkey.find_first_not_of("\\/") == std::string::npos) return false;  // the root itself
    const auto folder = Map(root, subkey);
    std::error_code ec;
    if (!folder || !fs::is_directory(*folder, ec)) return false;
    std::lock_guard<std::mutex> guard(gWriting);
    // Takes the key's values and all subkeys with it. When it fails midway the call returns false,
    // but part of the tree may already be gone.
    fs::remove_all(*folder, ec);
    return !ec;
}

std::optional<DeviceRegistryKey> DeviceRegistryKey::OpenSubkey(const std::string& name) const {
    if (folder_.empty()) return std::nullopt;
    // The name may itself contain separators and so reach several levels down; Open checks the
    // joined path as a whole.
    return Open(root_, Join(subkey_, name));
}

std::optional<DeviceRegistryKey> DeviceRegistryKey::CreateSubkey(const std::string& name) const {
    if (folder_.empty()) return std::nullopt;
    return Create(root_, Join(subkey_, name));
}

bool DeviceRegistryKey::DeleteSubkeyTree(const std::string& name) const {
    // The name is tested here as well because the joined path would hide an empty one: "A" and ""
    // give "A\\", which passes the root test in DeleteTree and would delete this key itself.
    if (folder_.empty() || name.find_first_not_of("\\/") == std::string::npos) return false;
    return DeleteTree(root_, Join(subkey_, name));
}

std::optional<DeviceRegistryValue> DeviceRegistryKey::Query(const std::string& name) const {
    if (folder_.empty()) return std::nullopt;
    for (const Line& v : ReadLines(folder_)) {
        // Names match without regard to case and the first match decides. Data that does not parse
        // gives the same answer as a missing value.
        if (strcasecmp(v.name.c_str(), name.c_str()) == 0) return Parse(v.data);
    }
    return std::nullopt;
}

bool DeviceRegistryKey::Set(const std::string& name, const DeviceRegistryValue& value) {
    if (folder_.empty() || !ValidName(name)) return false;
    // Formatted before the lock is taken, so a refused value neither waits nor touches the file.
    const auto data = Format(value);
    if (!data) return false;
    std::lock_guard<std::mutex> guard(gWriting);
    // Must be read under the lock, since these lines are what gets written back.
    std::vector<Line> lines = ReadLines(folder_);
    bool found = false;
    for (Line& v : lines) {
        if (strcasecmp(v.name.c_str(), name.c_str()) == 0) {
            // Only the data changes: setting "VOLUME" where the file has "Volume" keeps the old
            // spelling and the line's place.
            v.data = *data;
            found = true;
        }
    }
    if (!found) lines.push_back({name, *data});
    return WriteLines(folder_, lines);
}

bool DeviceRegistryKey::QueryDword(const std::string& name, uint32_t* value) const {
    if (!value) return false;
    const auto v = Query(name);
    // The stored type must match exactly; sz:5 is not read as a number. On failure *value keeps
    // what it held.
    if (!v || v->type != DeviceRegistryType::Dword) return false;
    *value = v->dword;
    return true;
}

bool DeviceRegistryKey::SetDword(const std::string& name, uint32_t value) {
    return Set(name, DeviceRegistryValue::Dword(value));
}

bool DeviceRegistryKey::QueryString(const std::string& name, std::string* value,
                                    uint32_t max_bytes) const {
    if (!value) return false;
    auto v = Query(name);
    // The limit counts UTF-16 bytes with the terminator, not the length of the UTF-8 text: "abc"
    // needs 8, so a limit of 7 refuses it. Nothing is cut to fit.
    if (!v || v->type != DeviceRegistryType::String || v->Bytes() > max_bytes) return false;
    *value = std::move(v->strings[0]);
    return true;
}

bool DeviceRegistryKey::SetString(const std::string& name, const std::string& value) {
    return Set(name, DeviceRegistryValue::String(value));
}

bool DeviceRegistryKey::QueryMultiString(const std::string& name, std::vector<std::string>* items,
                                         uint32_t max_bytes) const {
    if (!items) return false;
    auto v = Query(name);
    // The size includes the terminator of each item and the closing one, as Bytes adds them up.
    if (!v || v->type != DeviceRegistryType::MultiString || v->Bytes() > max_bytes) return false;
    *items = std::move(v->strings);
    return true;
}

bool DeviceRegistryKey::SetMultiString(const std::string& name,
                                       const std::vector<std::string>& items) {
    return Set(name, DeviceRegistryValue::MultiString(items));
}

bool DeviceRegistryKey::DeleteValue(const std::string& name) {
    if (folder_.empty()) return false;
    std::lock_guard<std::mutex> guard(gWriting);
    std::vector<Line> lines = ReadLines(folder_);
    const size_t before = lines.size();
    // Removes each line whose name matches, so no second spelling of the name can surface
    // afterwards.
    std::erase_if(lines,
                  [&](const Line& v) { return strcasecmp(v.name.c_str(), name.c_str()) == 0; });
    // False when no line matched, and the file is then not rewritten; false as well when the write
    // fails.
    return lines.size() != before && WriteLines(folder_, lines);
}
