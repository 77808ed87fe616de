/*
 * Holds the decisions behind the tooltip, the file table and the tabs as plain data, with no
 * widget involved. Methods that take an index check its range themselves and answer a bad one with
 * 0, false or kNone, leaving the state as it was.
 */
#include "BrovControlRules.h"

std::string BrovTooltipCut(const std::string& text) {
    if (text.size() <= BROV_TOOLTIP_MAX) return text;
    // text[end] is the first byte left out. If a three-byte character starts at byte 510, byte 511
    // continues it, so end drops to 510 and the whole character goes.
    size_t end = BROV_TOOLTIP_MAX;
    // Back off over continuation bytes to the start of the character that
    // straddles the cut.
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

int BrovCellColours::InsertRow(int index) {
    if (index != RowCount()) return 0;
    // A row starts with one cell; SetCell widens it up to the column written, and Background gives
    // kNone beyond that.
    rows_.push_back({kNone});
    return 1;
}

int BrovCellColours::SetCell(int row, int column, uint32_t colour) {
    if (row < 0 || row >= RowCount() || column < 0 || column >= columns_) return 0;
    std::vector<uint32_t>& cells = rows_[size_t(row)];
    if (cells.size() < size_t(column) + 1) cells.resize(size_t(column) + 1, kNone);
    cells[size_t(column)] = colour;
    return 1;
}

uint32_t BrovCellColours::Background(int row, int column) const {
    if (row < 0 || row >= RowCount() || column < 0) return kNone;
    const std::vector<uint32_t>& cells = rows_[size_t(row)];
    return size_t(column) < cells.size() ? cells[size_t(column)] : kNone;
}

int BrovTabState::Append() {
    enabled_.push_back(true);
    if (selected_ < 0) selected_ = 0;
    return Count() - 1;
}

bool BrovTabState::SetEnabled(int index, bool enabled) {
    if (index < 0 || index >= Count() || enabled_[size_t(index)] == enabled) return false;
    enabled_[size_t(index)] = enabled;
    return true;
}

BrovPageSwitch BrovTabState::ShowPage(int index) {
    // The test for index >= 0 keeps -1 from matching the -1 of an empty control. A selected tab
    // that was disabled since still answers 1.
    if (index == selected_ && index >= 0) return {};
    if (!Enabled(index)) return {0, -1, -1};
    const BrovPageSwitch change{1, selected_, index};
    selected_ = index;
    return change;
}

void BrovTabState::Clear() {
    enabled_.clear();
    selected_ = -1;
}
