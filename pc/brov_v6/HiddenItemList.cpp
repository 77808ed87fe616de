#include "HiddenItemList.h"

#include <new>

int HiddenItemList::AddItem(const std::string& path, uint32_t start, uint32_t size) {
    try {
        items_.push_back({path, start, size});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
