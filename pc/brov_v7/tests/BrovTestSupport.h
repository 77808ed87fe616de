// Helpers for the download parameter tests: a notice that records, ROM files
// stamped as the ROM tool stamps them, and a Windows folder of their own.
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BrovNotice.h"
#include "../image/tests/ImageTestSupport.h"
#include "PrivateProfile.h"
#include "RomcrcTool.h"

namespace brovtest {

using brovimage::testing::ReadBytes;
using brovimage::testing::TempDir;
using brovimage::testing::WriteText;
namespace fs = std::filesystem;

class RecordingNotice : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind kind, const std::string& text,
                    const std::string& caption) override {
        std::lock_guard<std::mutex> lock(mutex_);
        kinds.push_back(kind);
        texts.push_back(text);
        captions.push_back(caption);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts.size();
    }
    std::vector<BrovNoticeKind> kinds;
    std::vector<std::string> texts;
    std::vector<std::string> captions;

private:
    std::mutex mutex_;
};

// A ROM of size bytes whose bytes 12-15 are tag, stamped with its CRCs and
// size as the ROM tool does; extra bytes are put at their offsets first.
inline void MakeRom(const fs::path& path, const char tag[5], size_t size,
                    const std::vector<std::pair<size_t, std::string>>& extra = {}) {
    std::string bytes(size, '\0');
    for (size_t i = 32; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    for (const auto& [offset, text] : extra) bytes.replace(offset, text.size(), text);
    WriteText(path, bytes);
    uint32_t word = uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 |
                    uint32_t(uint8_t(tag[2])) << 16 | uint32_t(uint8_t(tag[3])) << 24;
    StampRomFile(path.string(), std::nullopt, word);
}

// Runs a shell command quietly: empty when it succeeded, else the command.
inline std::string Shell(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0 ? ""
                                                                           : "failed: " + command;
}

// Bare INI names go to a folder of the test's own.
class WindowsFolder {
public:
    WindowsFolder() { nvprofile::SetWindowsFolder(dir.path().string()); }
    ~WindowsFolder() { nvprofile::SetWindowsFolder(""); }
    fs::path operator/(const std::string& name) const { return dir / name; }
    TempDir dir;
};

}  // namespace brovtest
