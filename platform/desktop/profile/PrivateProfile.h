// Private-profile (INI) files with the Windows semantics that the downloaders
// rely on: section and key names compare case-insensitively and the first
// match wins; values are trimmed and lose one pair of enclosing quotes;
// integers written with "%d" read back as the same 32-bit pattern. A bare file
// name (no folder) lives in one per-user "Windows folder"; a name with a
// folder is used as given, '\' counting as a folder separator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nvprofile {

// The folder that bare file names live in. Empty restores the default: the
// NV_WINDOWS_DIR environment variable (an absolute path), else
// $XDG_CONFIG_HOME/skyvane/windows or ~/.config/skyvane/windows.
void SetWindowsFolder(const std::string& folder);
// Empty, with why naming the variables, when there is none (no HOME, or a
// relative NV_WINDOWS_DIR): bare names then read as missing files and are
// never written.
std::string WindowsFolder(std::string* why = nullptr);

// Where a file name given to the profile functions lives on this machine;
// empty for a bare name without a Windows folder.
std::string ResolveProfilePath(const char* fileName);

// Why the file cannot hold settings, naming it ("PATH: not a settings file:
// binary data (byte 0x00 at offset 12)", "...: UTF-16 text ...", "...: no
// [section] line", "PATH: a FIFO, not a file", a file over 1 MiB), or empty
// when it can: a missing file, or 8-bit text with a section. Such a file
// reads as one without settings and is never rewritten.
std::string ProfileProblem(const char* fileName);

// A file read once for many look-ups: each answers as GetPrivateProfileIntA
// and GetPrivateProfileStringA would have when the file was read.
class ProfileReader {
public:
    explicit ProfileReader(const char* fileName);
    // Whether the file was there, and why it holds no settings (see
    // ProfileProblem); such a file answers every look-up with the default.
    bool exists() const { return exists_; }
    const std::string& error() const { return error_; }
    uint32_t Int(const char* section, const char* key, int defaultValue) const;
    uint32_t String(const char* section, const char* key, const char* defaultValue, char* buffer,
                    uint32_t size) const;
    // The value as the look-ups see it (trimmed, quotes off), or nullopt.
    std::optional<std::string> Find(const char* section, const char* key) const;
    bool HasSection(const char* section) const;
    // The line (from 1) that gives the value, 0 when none does.
    uint32_t Line(const char* section, const char* key) const;

private:
    struct Value {
        std::string raw;
        uint32_t line = 0;
    };
    const Value* Entry(const char* section, const char* key) const;
    // By lowered section name, then lowered key: the raw value.
    std::map<std::string, std::map<std::string, Value>> values_;
    bool exists_ = false;
    std::string error_;
};

// Many writes to one file as one: the file is read and written once, ending
// as WritePrivateProfileStringA would leave it after each write in turn.
class ProfileWriter {
public:
    explicit ProfileWriter(const char* fileName);
    // As WritePrivateProfileStringA: a null value removes the key, a null key
    // the section. Nothing happens before Commit.
    void Put(const char* section, const char* key, const char* value);
    // Applies the writes held; false when the file could not be written or
    // is no settings file (left as it was), with error() saying why.
    bool Commit();
    const std::string& error() const { return error_; }

private:
    struct Write {
        std::string section;
        std::optional<std::string> key;
        std::optional<std::string> value;
    };
    std::string fileName_;
    std::vector<Write> writes_;
    std::string error_;
};

}  // namespace nvprofile

// The value of key in section as a 32-bit pattern: optional sign, "0x" for
// hexadecimal, digits up to the first other character ("12ab" reads 12,
// junk reads 0). A missing file, section or key, or an empty value, gives
// defaultValue.
uint32_t GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                               const char* fileName);

// Copies the value (or defaultValue, or "" when that is null) into buffer,
// cut to size - 1 characters and terminated; returns the characters copied.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, uint32_t size, const char* fileName);

// Sets key to value, keeping the order of the file, its line ends and every
// other line. A null value removes the key, a null key the whole section.
// The file is rewritten whole through a temporary file and a rename, under
// one lock for the process. Returns 1, or 0 when the file could not be
// written or is no settings file (see ProfileProblem).
int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName);
