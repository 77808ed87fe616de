// The log lines of one device box: what the box shows, with its colours, and
// the box's log file. Workers append while the window reads, so one lock
// guards both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

inline constexpr uint32_t BROV_NO_COLOUR = 0xFFFFFFFFu;

inline constexpr uint32_t BrovRgb(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

struct CBROV_LISTBOX_ITEM {
    std::string text;
    uint32_t background = BROV_NO_COLOUR;
    uint32_t textColour = BROV_NO_COLOUR;
    bool operator==(const CBROV_LISTBOX_ITEM&) const = default;
};

// What a view must copy to catch up: the lines from `first` on, replacing
// what it holds from there.
struct BrovLineDelta {
    uint64_t changes = 0;  // the change count this read reflects
    size_t first = 0;
    std::vector<CBROV_LISTBOX_ITEM> lines;
};

class CBrovListBox {
public:
    CBrovListBox() = default;
    ~CBrovListBox();
    CBrovListBox(const CBrovListBox&) = delete;
    CBrovListBox& operator=(const CBrovListBox&) = delete;

    // 0 when the log file cannot be created; an empty path writes none.
    int Init(int minimumLevel, const std::string& logPath, const std::string& title);
    int AddLine(const std::string& text, uint32_t background = BROV_NO_COLOUR,
                uint32_t textColour = BROV_NO_COLOUR);
    void ReplaceLastLine(const std::string& text, uint32_t background = BROV_NO_COLOUR,
                         uint32_t textColour = BROV_NO_COLOUR);
    // 0 "[DEBUG] ", 1 "[INFO] ", 2 "[ERROR] ", others bare. Below the
    // minimum level the line reaches the log file only.
    void AddLog(int level, const std::string& text);
    void AddLogFunc(int level, const std::string& function, const std::string& text);
    void Clear();
    void CloseLog();

    std::vector<CBROV_LISTBOX_ITEM> Lines() const;
    std::string LogPath() const;
    // Why the last Init could not create the log file, or why a line could
    // not be written to it (the first such failure); empty when all went in.
    std::string LogError() const;

    // Counts every append, replacement and clear.
    uint64_t ChangeCount() const;
    // The lines added or replaced after change count `seen` (all of them when
    // the box was cleared since): a view that held the lines of `seen` keeps
    // its first `first` lines and appends these.
    BrovLineDelta ChangedSince(uint64_t seen) const;

private:
    void Append(const CBROV_LISTBOX_ITEM& item);
    void WriteLog(const std::string& text);

    mutable std::mutex lock_;
    std::vector<CBROV_LISTBOX_ITEM> items_;
    // The change count at which each line was last written; never falls
    // along the lines, since only the last one is ever replaced.
    std::vector<uint64_t> written_;
    uint64_t changes_ = 0;
    uint64_t clearedAt_ = 0;
    std::string logError_;
    int minimumLevel_ = 0;
    std::string logPath_;
    FILE* log_ = nullptr;
};
