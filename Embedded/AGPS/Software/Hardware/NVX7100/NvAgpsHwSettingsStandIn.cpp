// Stand-in for the front end's small settings and getters that the snapshot
// service calls: the sample clock, the suspended flag, the initialisation
// hook and the board value. Replace this unit with the front end's own.
#include <mutex>
#include <unordered_map>

#include "NvAgpsHw.h"
#include "NvAgpsHwSettingsStandIn.h"

namespace {

constexpr uint32_t kBoardParam = 20;

std::mutex gLock;
std::unordered_map<const SNvAgpsHwContext*, uint32_t> gSuspended;

}  // namespace

bool NvAgpsHwStandInSuspended(const SNvAgpsHwContext* hw) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gSuspended.find(hw);
    return it != gSuspended.end() && it->second != 0;
}

NvStatus NvAgpsHwGetClockFrequency(SNvAgpsHwContext* hw, uint32_t* hz) {
    if (hw == nullptr || hz == nullptr) return ENvInvalidArgument;
    SNvVariant v{};
    NvStatus st = NvPropertyGetByPath(NvAgpsHwPropertyTable, "TCXO/FREQ", &v, hw, 0);
    if (st == ENvOk) *hz = v.value.u32;
    return st;
}

NvStatus NvAgpsHwSetSuspended(SNvAgpsHwContext* hw, uint32_t value) {
    if (hw == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::mutex> lock(gLock);
    gSuspended[hw] = value;
    return ENvOk;
}

NvStatus NvAgpsHwInitHook(uint32_t, uint32_t) { return ENvOk; }

NvStatus NvAgpsHwGetBoardParam(SNvAgpsHwContext* hw, uint32_t* value, uint32_t, uint32_t) {
    if (hw == nullptr || value == nullptr) return ENvInvalidArgument;
    *value = kBoardParam;
    return ENvOk;
}
