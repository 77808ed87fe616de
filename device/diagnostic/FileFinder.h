// Enumeration of one folder of the device, as the NAND page walks "\NAND"
// and "\Storage Card": a current entry and a look-ahead.
//
//     CFileFinder finder;
//     for (bool more = finder.FindFile("\\NAND\\*.*"); more;) {
//         more = finder.FindNextFile();   // the entry found is now current
//         ... finder.GetFilePath() ...
//     }
#pragma once

#include <cstdint>
#include <string>

#include "DeviceFiles.h"

class CFileFinder {
public:
    // Closes any earlier search; false when nothing matches.
    bool FindFile(const std::string& pattern);
    // Makes the look-ahead current and fetches the next entry; false when
    // the current entry is the last one (it is still valid).
    bool FindNextFile();
    bool IsDots() const;
    bool IsDirectory() const { return current_.folder; }
    std::string GetFileName() const { return current_.name; }
    // The root, a backslash unless the root ends in one, and the name.
    std::string GetFilePath() const;
    uint32_t GetLength() const { return uint32_t(current_.size); }
    void Close();

private:
    DeviceFindFile find_;
    std::string root_;
    DeviceFindData current_;
    DeviceFindData next_;
    bool hasNext_ = false;
};
