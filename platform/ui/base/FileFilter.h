// File-type filters as the programs write them for their file choosers:
// "Description|pattern;pattern|Description|pattern||", e.g.
// "Rom Files(*.rom)|*.rom|All Files (*.*)|*.*||". nvui::ChooseFile
// (platform/ui/qt/FileChooser.h) turns them into its chooser's filters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nvui {

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;  // as written, spaces trimmed
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// The pairs in order. Parsing stops at the empty field of "||"; a final
// description without patterns is dropped; empty text gives no filters.
std::vector<FileFilter> ParseFileFilter(std::string_view text);

// A pattern as a file system matches it here: "*.*", which means every file
// where the programs come from, becomes "*"; others stay as written.
std::string HostPattern(std::string_view pattern);

}  // namespace nvui
