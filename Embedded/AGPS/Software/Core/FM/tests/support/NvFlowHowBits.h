// The hand-over word of an encoded broadcast message, as the flows' time and
// bit predictions must match it.
#pragma once

#include <cstdint>

#include "support/NvNavBitsTestSupport.h"

// The hand-over word's 24 data bits of the subframe that starts at sow.
inline uint32_t HowData(const nvnavbits::lnav::Message& m, uint32_t sow) {
    return nvnavbits::lnav::SubframeData(m, sow)[1];
}
