// What the V7 windows' small controls decide, kept apart from their widgets:
// the tooltip cut, the file table's cell colours and the tab control's
// enabled tabs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t BROV_TOOLTIP_MAX = 511;  // bytes; the text buffer holds 512 with its end

// At most BROV_TOOLTIP_MAX bytes of UTF-8 text, cut before a character that
// would not fit whole.
std::string BrovTooltipCut(const std::string& text);

// How one cell of the file table is drawn.
struct BrovCellLook {
    uint32_t background;  // 0xFFFFFFFF: the window's own background
    bool greyText;        // the row's check box is off
    bool operator==(const BrovCellLook&) const = default;
};

// The file table's rows: a background colour per cell. Cells given no colour
// show the window's background.
class BrovCellColours {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    void SetColumnCount(int columns) { columns_ = columns < 0 ? 0 : columns; }
    int ColumnCount() const { return columns_; }
    int RowCount() const { return int(rows_.size()); }
    // Rows are only appended: 0 unless index is the row count.
    int InsertRow(int index);
    // 0 for a row or column outside the table.
    int SetCell(int row, int column, uint32_t colour);
    uint32_t Background(int row, int column) const;
    BrovCellLook Look(int row, int column, bool checked) const {
        return {Background(row, column), !checked};
    }
    void DeleteAllRows() { rows_.clear(); }

    // Item notifications are not passed on while a row goes in.
    bool Notifying() const { return notifying_; }
    class Quiet {
    public:
        explicit Quiet(BrovCellColours& cells) : cells_(cells) { cells_.notifying_ = false; }
        ~Quiet() { cells_.notifying_ = true; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        BrovCellColours& cells_;
    };

private:
    std::vector<std::vector<uint32_t>> rows_;
    int columns_ = 0;
    bool notifying_ = true;
};

// A page change of the tab control: the page to hide and the page to show
// (-1 for none).
struct BrovPageSwitch {
    int result = 1;  // 0: refused, nothing changes
    int hide = -1;
    int show = -1;
    bool operator==(const BrovPageSwitch&) const = default;
};

// The tab control's tabs: an enabled flag each and the selected one.
class BrovTabState {
public:
    // The new tab's index; it is enabled, and selected when it is the first.
    int Append();
    int Count() const { return int(enabled_.size()); }
    int Selected() const { return selected_; }
    bool Enabled(int index) const {
        return index >= 0 && index < Count() && enabled_[size_t(index)];
    }
    // True when the flag changed (the tab is drawn again).
    bool SetEnabled(int index, bool enabled);
    // Selecting a tab, by the program or by the user: the selected tab gives
    // result 1 and no change; a disabled tab (or none at that index) result
    // 0, the selection and the pages unchanged.
    BrovPageSwitch ShowPage(int index);
    void Clear();

private:
    std::vector<bool> enabled_;
    int selected_ = -1;
};
