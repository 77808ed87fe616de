#include "NvOsHandles.h"

#include <mutex>
#include <unordered_map>

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<NvOsHandle, std::shared_ptr<NvOsObject>> objects;
    NvOsHandle next = 1;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive exit
    return *table;
}

}  // namespace

NvOsHandle NvOsHandleAdd(std::shared_ptr<NvOsObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    // Handles are not reused soon after closing, so a stale handle rarely
    // reaches a new object; 0 is never handed out.
    for (uint64_t tries = 0; tries < 0xFFFFFFFFull; ++tries) {
        const NvOsHandle h = t.next++;
        if (t.next == 0) t.next = 1;
        if (h != 0 && t.objects.find(h) == t.objects.end()) {
            t.objects.emplace(h, std::move(object));
            return h;
        }
    }
    return 0;
}

std::shared_ptr<NvOsObject> NvOsHandleFind(NvOsHandle handle) {
    if (handle == 0) return nullptr;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<NvOsObject> NvOsHandleRemove(NvOsHandle handle) {
    if (handle == 0) return nullptr;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) return nullptr;
    std::shared_ptr<NvOsObject> object = std::move(it->second);
    t.objects.erase(it);
    return object;
}
