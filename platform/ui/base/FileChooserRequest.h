// What a file or folder chooser is asked for, without Qt, so that the
// Qt-free logic of a window can say which chooser it wants
// (nvui::ChooseFile in platform/ui/qt shows it).
#pragma once

#include <string>

namespace nvui {

struct FileChooserRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    std::string title;             // empty: "Open", "Save As" or "Select Folder"
    std::string filter;            // "Description|*.a;*.b|...||" (FileFilter.h); empty: all files
    std::string defaultExtension;  // without the dot; added to a typed name that has none
    std::string initialName;       // proposed file name, or a path
    std::string initialFolder;     // empty: the current folder
    bool overwritePrompt = false;  // Save: ask before replacing an existing file
};

}  // namespace nvui
