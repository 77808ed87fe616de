// The files of the hidden-area map in the order they were checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HiddenItem {
    std::string name;    // full path
    uint32_t start = 0;  // first sector inside the hidden area
    uint32_t size = 0;   // sectors
};

class HiddenItemList {
public:
    // 1, or 0 when no memory can be had.
    int AddItem(const std::string& path, uint32_t start, uint32_t size);
    void Clear() { items_.clear(); }
    uint32_t Count() const { return uint32_t(items_.size()); }
    const std::vector<HiddenItem>& Items() const { return items_; }

private:
    std::vector<HiddenItem> items_;
};
