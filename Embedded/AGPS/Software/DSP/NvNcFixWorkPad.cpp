// The snapshot fix's work-pad size, apart from the fix so that sizing the
// job pads does not pull in the fix and the satellite state service.
#include <algorithm>

#include "NvDspServices.h"
#include "NvNcFix.h"

uint32_t NvNcFixGetWorkPadSize(void) {
    return std::max<uint32_t>(kNvNcFixMinWorkPad, static_cast<uint32_t>(sizeof(SNvNcFixWorkPad)));
}
