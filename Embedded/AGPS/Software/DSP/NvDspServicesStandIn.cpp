// Stand-in for the signal-processing and navigation work-pad sizes that the
// engine core takes before any snapshot is processed: the real units'
// figures. Replace each when its unit lands.
#include <atomic>

#include "NvDspServices.h"

namespace {

std::atomic<int> gExponentTables{0};

}  // namespace

uint32_t NvDetectReprocessGetWorkPadSize(uint32_t, uint32_t) { return 262144; }

NvStatus NvDetectCreateExponentTable(void) {
    gExponentTables.fetch_add(1);
    return ENvOk;
}

NvStatus NvDetectFreeExponentTable(void) {
    gExponentTables.fetch_sub(1);
    return ENvOk;
}

