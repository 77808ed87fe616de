// What the engine core writes for the acquisition flows: the settings taken
// from the configuration, what a resume leaves for the next initialisation,
// the time tag of the capture and the download needs that the aiding checks
// mark. The flows' own records stay theirs, behind a pointer in the context.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvAgpsHwTimeTag.h"
#include "NvTime.h"

// Settings the flows read that the engine core does not keep elsewhere.
struct SNvFlowSettings {
    uint32_t forceInitialPosition;   // CONFIG/COLD-START/AGPS-FORCE-INI-POS
    uint32_t aidedColdStartRetries;  // CONFIG/COLD-START/AIDED-COLD-START-RETRIES
    uint32_t networkAvailable;       // CONFIG/DEBUG/NETWORK-AVAILABLE
    float verifyAidingSnr;           // CONFIG/HOT-START/VERIFY-AIDING/SNR
    uint32_t searchWindow;           // configured search window (default 1000)
    uint32_t trackVerifyEnabled;     // tracking verification of detections
};

struct SNvSavedSystemTime {
    SNvGpsTime time;
    double uncertaintyMs;
};

// Subframes still to download while tracking; the decoding jobs write these
// on JOBE while the flow thread reads them.
struct SNvAwtNeed {
    std::atomic<uint32_t> required;    // subframes 1..3: satellites, bit PRN-1
    std::atomic<uint32_t> candidates;  // subframes 4, 5: 0/1 flag
};

struct SNvFlowInputs {
    SNvFlowSettings settings;
    uint32_t waitAidingAtInit;  // 1 until the first init waited for aiding
    SNvAgpsHwTimeTag captureTag;
    // Left by a resume: the system time saved at suspend, the ms tick of the
    // suspend, and the aiding to verify again.
    SNvSavedSystemTime savedSystemTime;
    uint32_t savedSystemTimeValid;
    uint32_t resumeMarked;
    uint64_t resumeTick;
    uint32_t verifyAidingPending;
    // Aiding while tracking: what is still to be downloaded.
    SNvAwtNeed sfNeed[5];  // index j: subframe j + 1
    std::atomic<uint32_t> almanacRequiredMask;
    std::atomic<uint32_t> tlmRequired;
    std::atomic<uint32_t> ionosphereRequired;
};
