/*
 * Keeps the coloured lines of a log view in memory and mirrors them to an optional text file. Each
 * change to the list takes the next number from one counter and stamps the line it touched, so a
 * reader that remembers the last count can fetch just the tail that changed. One mutex guards
 * lines, counter and file, which lets writers and readers run on different threads.
 */
#include "BrovLineModel.h"

#include "InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr char kBannerRule[] = "============================================\n";

}  // namespace

CBrovListBox::~CBrovListBox() {
    CloseLog();
}

// An empty path means no log file and still succeeds; 0 is returned only when the file cannot be
// opened. A failed banner write is kept in logError_ but does not fail the call.
int CBrovListBox::Init(int minimumLevel, const std::string& logPath, const std::string& title) {
    std::lock_guard<std::mutex> lock(lock_);
    minimumLevel_ = minimumLevel;
    logPath_ = logPath;
    logError_.clear();
    if (log_) {
        std::fclose(log_);
        log_ = nullptr;
    }
    if (logPath.empty()) return 1;
    log_ = toolfiles::OpenInPlaceOutput(logPath, false, &logError_);
    if (!log_) return 0;
    if (!title.empty()) {
        std::fputs(kBannerRule, log_);
        std::fprintf(log_, "        %s\n", title.c_str());
        std::fputs(kBannerRule, log_);
        std::fputs("\n", log_);
        if (std::fflush(log_) != 0) logError_ = std::strerror(errno);
    }
    return 1;
}

void CBrovListBox::CloseLog() {
    std::lock_guard<std::mutex> lock(lock_);
    if (log_ && std::fclose(log_) != 0 && logError_.empty()) logError_ = std::strerror(errno);
    log_ = nullptr;
}

// The caller must hold lock_, which is not recursive; the same goes for Append. Flushing per line
// means a full disk shows up at the line it hits.
void CBrovListBox::WriteLog(const std::string& text) {
    if (!log_) return;
    const bool written = std::fputs(text.c_str(), log_) >= 0 && std::fputs("\n", log_) >= 0 &&
                         std::fflush(log_) == 0;
    // The first failure is the one that tells why the log ends short.
    if (!written && logError_.empty()) logError_ = std::strerror(errno);
}

void CBrovListBox::Append(const CBROV_LISTBOX_ITEM& item) {
    items_.push_back(item);
    written_.push_back(++changes_);
}

int CBrovListBox::AddLine(const std::string& text, uint32_t background, uint32_t textColour) {
    std::lock_guard<std::mutex> lock(lock_);
    Append({text, background, textColour});
    WriteLog(text);
    return int(items_.size()) - 1;
}

void CBrovListBox::ReplaceLastLine(const std::string& text, uint32_t background,
                                   uint32_t textColour) {
    std::lock_guard<std::mutex> lock(lock_);
    if (items_.empty()) return;
    items_.back() = {text, background, textColour};
    // The newest number goes to the last line, so written_ stays ascending, as the binary search
    // in ChangedSince needs. The file is only added to, so it keeps both the old and the new text.
    written_.back() = ++changes_;
    WriteLog(text);
}

void CBrovListBox::AddLog(int level, const std::string& text) {
    std::string line;
    uint32_t background = BROV_NO_COLOUR;
    uint32_t textColour = BROV_NO_COLOUR;
    switch (level) {
        case 0:
            line = "[DEBUG] " + text;
            textColour = BrovRgb(100, 100, 100);
            break;
        case 1:
            line = "[INFO] " + text;
            textColour = BrovRgb(100, 100, 100);
            break;
        case 2:
            line = "[ERROR] " + text;
            textColour = BrovRgb(255, 255, 255);
            background = BrovRgb(255, 50, 50);
            break;
        default:
            line = text;
            break;
    }
    std::lock_guard<std::mutex> lock(lock_);
    // The level filters the list alone: with a minimum of 2, an [INFO] line is missing from the
    // view but still reaches the file.
    if (level >= minimumLevel_) Append({line, background, textColour});
    WriteLog(line);
}

void CBrovListBox::AddLogFunc(int level, const std::string& function, const std::string& text) {
    AddLog(level, function + " : " + text);
}

void CBrovListBox::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    items_.clear();
    written_.clear();
    // Clearing counts as a change, so that readers with an older count notice it.
    clearedAt_ = ++changes_;
}

std::vector<CBROV_LISTBOX_ITEM> CBrovListBox::Lines() const {
    std::lock_guard<std::mutex> lock(lock_);
    return items_;
}

std::string CBrovListBox::LogPath() const {
    std::lock_guard<std::mutex> lock(lock_);
    return logPath_;
}

std::string CBrovListBox::LogError() const {
    std::lock_guard<std::mutex> lock(lock_);
    return logError_;
}

uint64_t CBrovListBox::ChangeCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return changes_;
}

BrovLineDelta CBrovListBox::ChangedSince(uint64_t seen) const {
    std::lock_guard<std::mutex> lock(lock_);
    BrovLineDelta delta;
    delta.changes = changes_;
    // With stamps {1, 2, 5} and seen = 2, the search gives index 2 and only the third line is
    // copied. If the list was cleared after seen, old positions mean nothing and the search is
    // skipped.
    if (clearedAt_ <= seen)
        delta.first =
            size_t(std::upper_bound(written_.begin(), written_.end(), seen) - written_.begin());
    delta.lines.assign(items_.begin() + std::ptrdiff_t(delta.first), items_.end());
    return delta;
}
