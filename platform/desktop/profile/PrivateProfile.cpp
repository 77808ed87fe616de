/*
 * Reads INI files from disk into lines, answers look-ups from those lines, and writes changes back
 * as a whole new file. Each read goes from ResolveProfilePath to ReadProfileText; the value is
 * then found either by a search of the lines (FindSection, FindKey) or through the reader's map,
 * and ends in IntOf or CopyOut, which both ways share so that their answers agree. Writes are
 * queued by Put, and Commit reads the file, runs Apply for each and hands the lines to WriteWhole.
 * One process-wide lock covers file access and a second one guards the folder override; where both
 * are needed, the file lock is taken first.
 */
#include "PrivateProfile.h"

#include "CommandLine.h"
#include "InputFile.h"
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace nvprofile {
namespace {

namespace fs = std::filesystem;

// Commit holds this from reading the old text to the finished write, so that two threads cannot
// start from the same text and lose each other's keys. It is not recursive: code that holds it
// must not call ProfileProblem, Commit or the other functions here that take it.
std::mutex& ProfileLock() {
    static std::mutex lock;
    return lock;
}

// Separate from ProfileLock because ResolveProfilePath reaches WindowsFolder while ProfileLock is
// held; with one shared mutex that call would deadlock. Nothing that holds this lock takes
// ProfileLock.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

// Touch it only under FolderLock. Empty means that no override is set.
std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string Unquoted(std::string_view value) {
    // The length check keeps a lone quote character from counting as both ends of a pair. Only the
    // outer pair goes: ""a"" gives "a" with its quotes, and "open without a closing quote stays as
    // it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Must fold case as Lowered does, or the line search and the reader's map would disagree on which
// names match. The casts matter for bytes above 0x7F, since std::tolower is undefined for negative
// values other than EOF.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A "[name]" line gives the section name.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Text after the bracket is ignored and blanks inside it are trimmed, so "[ Main ] x" names
    // Main. "[]" names the section with the empty name.
    return Trim(line.substr(1, close - 1));
}

// A "key=value" line gives the trimmed key.
std::optional<std::string_view> KeyOf(std::string_view line) {
    // The first '=' splits the line, so a value may hold more of them. Comment lines get no
    // special treatment: ";k=1" has the key ";k" and so does not answer for "k".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(0, eq));
}

// The limit itself is allowed: a file of 1048576 bytes is read, one of 1048577 is refused.
constexpr size_t kMaxProfileBytes = size_t(1) << 20;

// A settings file as read: its lines (ends and a UTF-8 mark taken off), how
// it ends them, or why it is no settings file.
struct ProfileText {
    // False only when stat reports ENOENT; a file that is there but cannot be used has this set
    // along with a problem.
    bool exists = false;
    std::string problem;  // empty: lines holds the file
    std::vector<std::string> lines;
    // Kept so that WriteWhole can put the mark back.
    bool utf8Mark = false;
    bool bareLineFeeds = false;  // LF without CR: written back so
};

// Why bytes are no private-profile text, or empty: 8-bit text with at least
// one "[section]" line, unless it holds nothing but blanks and comments.
std::string TextProblem(const std::string& bytes) {
    // Comes before the control byte check, which would otherwise call UTF-16 text binary data
    // because of its zero bytes.
    if (bytes.size() >= 2 && ((uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) ||
                              (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)))
        return "UTF-16 text; settings files are 8-bit text";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = uint8_t(bytes[i]);
        // Bytes from 0x80 up pass, since 8-bit names and values are allowed in any encoding.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A) {
            char at[96];
            std::snprintf(at, sizeof at, "binary data (byte 0x%02X at offset %zu)", c, i);
            return at;
        }
    }
    std::istringstream in(bytes);
    bool content = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#') continue;
        // One bracketed line is enough, even after stray text; the lines before it stay in the
        // file as they are.
        if (text.front() == '[' && text.find(']') != std::string_view::npos) return "";
        // No verdict yet, because a section line may still follow.
        content = true;
    }
    // A file of blanks and comments is accepted, so that a first section can be added to it, while
    // a lone "k=v" is refused.
    return content ? "no [section] line" : "";
}

// Callers hold ProfileLock. Lines are filled only when problem stays empty, which is why callers
// that look only at the lines see a refused file as one without settings.
ProfileText ReadProfileText(const std::string& path) {
    ProfileText t;
    struct stat st {};
    // Only ENOENT counts as missing. Other stat failures go on to the checks below, so that an
    // existing file is not taken for a new one. An empty path also gives ENOENT, which makes a
    // bare name without a folder read as missing.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return t;
    t.exists = true;
    // Not noted as an input of the run: the program rewrites its settings,
    // and a note would outlive the file it names.
    std::string bytes, why;
    // Has to come before the file is opened: opening a FIFO for reading would block until
    // something writes to it.
    if (!toolfiles::ReadableFile(path, &why)) {
        t.problem = why;
        return t;
    }
    std::error_code ec;
    // Checked before the read, so that a huge file is not loaded first. A failure is kept in ec
    // and reported after the read.
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > kMaxProfileBytes) {
        t.problem = path + ": " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kMaxProfileBytes) + " a settings file may hold";
        return t;
    }
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (ec || file.bad()) {
        t.problem = path + ": cannot be read: " + std::strerror(errno);
        return t;
    }
    // With position 0, rfind compares only the start of the text. The mark must go before the
    // lines are examined, because its bytes are not blanks and would hide a "[section]" on the
    // first line.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        t.utf8Mark = true;
        bytes.erase(0, 3);
    }
    if (const std::string problem = TextProblem(bytes); !problem.empty()) {
        t.problem = path + ": not a settings file: " + problem;
        return t;
    }
    // True only with at least one LF and no CRLF at all, so an empty file or one without line ends
    // gets CRLF when written.
    t.bareLineFeeds =
        bytes.find('\n') != std::string::npos && bytes.find("\r\n") == std::string::npos;
    std::istringstream in(bytes);
    // A last line without a line end still counts, and a final line end adds no empty line: "a"
    // and "a\n" both give one line.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        t.lines.push_back(line);
    }
    return t;
}

// Index range [first, end) of the section's lines after its "[name]" line;
// nullopt when the file has no such section.
struct SectionRange {
    // Indexes into the whole file. For the lines "[A]", "k=1", "[B]", section A is header 0, first
    // 1, end 2; an empty section has first equal to end.
    size_t header, first, end;
};
std::optional<SectionRange> FindSection(const std::vector<std::string>& lines,
                                        std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionOf(lines[i]);
        if (!name || !SameName(*name, section)) continue;
        size_t end = i + 1;
        while (end < lines.size() && !SectionOf(lines[end])) ++end;
        return SectionRange{i, i + 1, end};
    }
    return std::nullopt;
}

// Returns an index into lines, not one relative to the range, so Apply can use it directly.
std::optional<size_t> FindKey(const std::vector<std::string>& lines, const SectionRange& range,
                              std::string_view key) {
    for (size_t i = range.first; i < range.end; ++i) {
        auto name = KeyOf(lines[i]);
        if (name && SameName(*name, key)) return i;
    }
    return std::nullopt;
}

// The value of key in the first section of that name, as a search of the
// lines finds it: trimmed, one pair of enclosing quotes taken off.
std::optional<std::string> LookUpIn(const std::vector<std::string>& lines, const char* section,
                                    const char* key) {
    // A string_view must not be built from a null pointer, so this comes before the searches.
    if (!section || !key) return std::nullopt;
    auto range = FindSection(lines, section);
    if (!range) return std::nullopt;
    auto index = FindKey(lines, *range, key);
    if (!index) return std::nullopt;
    // The find cannot fail here, since KeyOf matched the line by its '='. "k=a=b" gives "a=b".
    return Unquoted(Trim(std::string_view(lines[*index]).substr(lines[*index].find('=') + 1)));
}

// A file that is no settings file reads as one without settings.
std::vector<std::string> ReadProfile(const char* fileName) {
    if (!fileName) return {};
    std::lock_guard<std::mutex> lock(ProfileLock());
    return ReadProfileText(ResolveProfilePath(fileName)).lines;
}

uint32_t IntOf(const std::optional<std::string>& value, int defaultValue) {
    // Quotes are already off, so k="" also takes the default. A value without leading digits does
    // not: it goes on and reads 0.
    if (!value || value->empty()) return static_cast<uint32_t>(defaultValue);
    std::string_view text = *value;
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint32_t base = 10;
    // The prefix is looked for after the sign, so "-0x10" reads as 0xFFFFFFF0.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint32_t result = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        result = result * base + digit;  // wraps: the 32-bit pattern is what counts
    }
    // Unsigned negation wraps without overflow: "-1" gives 0xFFFFFFFF, and "-2147483648" gives
    // 0x80000000, which is its own negation.
    return negative ? 0u - result : result;
}

uint32_t CopyOut(const std::optional<std::string>& value, const char* defaultValue, char* buffer,
                 uint32_t size) {
    // Also keeps size - 1 below from wrapping round when size is 0.
    if (!buffer || size == 0) return 0;
    // Unlike in IntOf, a key with an empty value copies as empty text; the default stands in only
    // when no value was found.
    std::string text = value ? *value : std::string(defaultValue ? defaultValue : "");
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

// Through the one atomic write: a settings file that is a link is written
// where the link leads (the link stays), and a failed write leaves the old
// file whole.
bool WriteWhole(const std::string& path, const std::vector<std::string>& lines, bool utf8Mark,
                const char* lineEnd, std::string* error) {
    fs::path target(path);
    std::error_code ec;
    // The result in ec is not examined; a folder that could not be made shows up as a failed write
    // below.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    std::string text = utf8Mark ? "\xEF\xBB\xBF" : "";
    for (const auto& line : lines) text += line + lineEnd;
    toolfiles::OutputFile out(path, true);
    // Commit runs only after a complete Write, so partly written text never replaces the old file.
    if (out.Write(text.data(), text.size()) && out.Commit()) return true;
    *error = out.error();
    return false;
}

}  // namespace

// Also affects a ProfileWriter made earlier, since it keeps only the name and resolves it in
// Commit.
void SetWindowsFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FolderLock());
    FolderOverride() = folder;
}

// Tries the override, then NV_WINDOWS_DIR, then the per-user configuration folder. why is set only
// when the result is empty.
std::string WindowsFolder(std::string* why) {
    {
        // Held just for the override; the environment is consulted after it is released.
        std::lock_guard<std::mutex> lock(FolderLock());
        if (!FolderOverride().empty()) return FolderOverride();
    }
    std::string config, missing;
    // A relative folder would give each working folder settings of its own.
    if (!toolfiles::FolderVariable("NV_WINDOWS_DIR", &config, &missing)) {
        // A variable that is set but refused ends the search. Going on to the per-user folder
        // would quietly use other settings than the ones asked for.
        if (why) *why = "no folder for the settings files: " + missing;
        return "";
    }
    // Empty here means that the variable names no folder, so the per-user one is tried next.
    if (!config.empty()) return config;
    if (toolfiles::UserFolder(toolfiles::UserFolderKind::Config, &config, &missing))
        return config + "/skyvane/windows";
    // Never the current folder or a shared one instead.
    if (why) *why = "no folder for the settings files: " + missing + "; set NV_WINDOWS_DIR to one";
    return "";
}

std::string ProfileProblem(const char* fileName) {
    if (!fileName) return "(no name): no settings file";
    std::lock_guard<std::mutex> lock(ProfileLock());
    const std::string path = ResolveProfilePath(fileName);
    std::string why;
    // ResolveProfilePath drops the reason, so the folder is looked up again just to get it.
    if (path.empty()) WindowsFolder(&why);
    return path.empty() ? why : ReadProfileText(path).problem;
}

// Takes no ProfileLock, because callers run it while holding that lock.
std::string ResolveProfilePath(const char* fileName) {
    std::string name = fileName ? fileName : "";
    // Done before the test for a folder, so "prog\My.INI" becomes "prog/My.INI" and is used as
    // given instead of as a bare name.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.find('/') != std::string::npos) return name;
    const std::string folder = WindowsFolder();
    return folder.empty() ? "" : folder + "/" + name;
}

namespace {

// One write's effect on the lines of a file; false when it leaves them as
// they are.
bool Apply(std::vector<std::string>& lines, const std::string& section,
           const std::optional<std::string>& key, const std::optional<std::string>& value) {
    auto range = FindSection(lines, section);
    if (!key) {
        if (!range) return false;
        // Takes the header and everything up to the next section line, blank lines included.
        lines.erase(lines.begin() + static_cast<long>(range->header),
                    lines.begin() + static_cast<long>(range->end));
        return true;
    }
    // The key is written in the caller's spelling: setting K2 over "k2=2" leaves "K2=two". For a
    // removal this line goes unused.
    std::string line = *key + "=" + value.value_or("");
    if (!range) {
        // Removing a key from a section that is not there must not create the section.
        if (!value) return false;
        // A blank line sets the new section apart, unless the file is empty or already ends with
        // one.
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(line);
        return true;
    }
    auto index = FindKey(lines, *range, *key);
    // Counts as a change even when the new line equals the old one.
    if (index) {
        if (value)
            lines[*index] = line;
        else
            lines.erase(lines.begin() + static_cast<long>(*index));
        return true;
    }
    if (!value) return false;
    // After the section's last non-blank line, so that a blank line before
    // the next section stays where it is.
    size_t at = range->end;
    while (at > range->first && Trim(lines[at - 1]).empty()) --at;
    // For "[A]", "k=1", "", "[B]" the range ends at 3 and at steps back to 2, so the new line
    // lands between "k=1" and the blank line.
    lines.insert(lines.begin() + static_cast<long>(at), line);
    return true;
}

}  // namespace

namespace {

// Makes the map keys for ProfileReader; it must fold as SameName does.
std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The first section of each name and, in it, the first line of each key win,
// as a search of the lines finds them.
ProfileReader::ProfileReader(const char* fileName) {
    std::vector<std::string> lines;
    if (fileName) {
        // Covers only the read. The index is built from the reader's own copy of the lines after
        // the lock is released.
        std::lock_guard<std::mutex> lock(ProfileLock());
        ProfileText text = ReadProfileText(ResolveProfilePath(fileName));
        lines.swap(text.lines);
        exists_ = text.exists;
        error_ = text.problem;
    }
    // Null while lines belong to no usable section: before the first header and inside a repeated
    // section. The pointer stays valid as the map grows, since std::map does not move its
    // elements.
    std::map<std::string, Value>* section = nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (auto name = SectionOf(line)) {
            // For a name already seen, try_emplace inserts nothing and first is false, so the
            // repeated section's lines are skipped.
            auto [at, first] = values_.try_emplace(Lowered(*name));
            section = first ? &at->second : nullptr;
            continue;
        }
        auto key = KeyOf(line);
        if (!section || !key) continue;
        // Keeps the first line of a repeated key. The text is stored raw, and Find trims and
        // unquotes it on each look-up.
        section->try_emplace(Lowered(*key),
                             Value{line.substr(line.find('=') + 1), uint32_t(i + 1)});
    }
}

// The pointer leads into values_, which does not change after construction, so it is good for as
// long as the reader lives.
const ProfileReader::Value* ProfileReader::Entry(const char* section, const char* key) const {
    if (!section || !key) return nullptr;
    auto s = values_.find(Lowered(section));
    if (s == values_.end()) return nullptr;
    auto k = s->second.find(Lowered(key));
    return k == s->second.end() ? nullptr : &k->second;
}

std::optional<std::string> ProfileReader::Find(const char* section, const char* key) const {
    const Value* value = Entry(section, key);
    if (!value) return std::nullopt;
    return Unquoted(Trim(value->raw));
}

// A section without any keys counts too.
bool ProfileReader::HasSection(const char* section) const {
    return section && values_.count(Lowered(section)) > 0;
}

uint32_t ProfileReader::Line(const char* section, const char* key) const {
    const Value* value = Entry(section, key);
    return value ? value->line : 0;
}

uint32_t ProfileReader::Int(const char* section, const char* key, int defaultValue) const {
    return IntOf(Find(section, key), defaultValue);
}

uint32_t ProfileReader::String(const char* section, const char* key, const char* defaultValue,
                               char* buffer, uint32_t size) const {
    return CopyOut(Find(section, key), defaultValue, buffer, size);
}

ProfileWriter::ProfileWriter(const char* fileName) : fileName_(fileName ? fileName : "") {}

void ProfileWriter::Put(const char* section, const char* key, const char* value) {
    if (!section) return;
    // An absent key or value stays distinct from an empty one: a null value removes the key, while
    // "" writes "key=". The strings are copied, so the caller's buffers may go before Commit.
    Write w{section, std::nullopt, std::nullopt};
    if (key) w.key = key;
    if (value) w.value = value;
    writes_.push_back(std::move(w));
}

bool ProfileWriter::Commit() {
    std::vector<Write> writes;
    // Empties the queue before anything can fail, so a second Commit does not repeat these writes,
    // whether or not the first succeeded.
    writes.swap(writes_);
    if (fileName_.empty()) return false;
    std::lock_guard<std::mutex> lock(ProfileLock());
    std::string path = ResolveProfilePath(fileName_.c_str());
    if (path.empty()) {
        // Called only for its reason, which goes into error_.
        WindowsFolder(&error_);
        return false;
    }
    ProfileText text = ReadProfileText(path);
    // What it holds is not ours to rewrite.
    if (!text.problem.empty()) {
        error_ = text.problem;
        return false;
    }
    bool changed = false;
    // Apply has to stand left of the ||. The other way round, the first change would short-circuit
    // the rest and later writes would be skipped.
    for (const Write& w : writes) changed = Apply(text.lines, w.section, w.key, w.value) || changed;
    // Without a change the file is not touched, so removing a key from a missing file succeeds and
    // creates nothing.
    return !changed || WriteWhole(path, text.lines, text.utf8Mark,
                                  text.exists && text.bareLineFeeds ? "\n" : "\r\n", &error_);
}

}  // namespace nvprofile

// One look-up searches the lines: cheaper than the reader's index of them.
uint32_t GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                               const char* fileName) {
    using namespace nvprofile;
    // Every call reads the file anew, so it sees what was last written.
    return IntOf(LookUpIn(ReadProfile(fileName), section, key), defaultValue);
}

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, uint32_t size, const char* fileName) {
    using namespace nvprofile;
    // Tested before the look-up, so that a call without room for a result does not read the file.
    if (!buffer || size == 0) return 0;
    return CopyOut(LookUpIn(ReadProfile(fileName), section, key), defaultValue, buffer, size);
}

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName) {
    // A null key or value is a valid request for a removal; only section and file name are
    // required.
    if (!section || !fileName) return 0;
    nvprofile::ProfileWriter writer(fileName);
    writer.Put(section, key, value);
    return writer.Commit() ? 1 : 0;
}
