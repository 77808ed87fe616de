// Bit synchronisation: where, inside the 20-ms bit period, one satellite's
// navigation-bit edges lie, from its stream of complex correlation values.
#pragma once

#include <cstdint>

// Scratch bytes a caller reserves for NvBitSyncFindEdge: at least 4 bytes a
// value used (3072 values at most) and never below the 18,960 the detection
// work pads were laid out with.
uint32_t NvBitSyncGetWorkPadSize(void);

// block: signed 8-bit (I, Q) pairs, one per msPerValue milliseconds; reserved1
// and reserved2 are not read. residualDopplerHz: the carrier left on the
// values, tried with four neighbours 20 Hz apart. lengthMs: 3072 or more uses
// 3072 ms, 1024 to 3071 uses 1024 ms (so the block must hold 2 x lengthUsed /
// msPerValue bytes). Returns the edge offset in ms (0 up to about 20) and sets
// *flagOut to 0 when it is reliable, 1 when not. A length below 1024 ms,
// msPerValue outside 1..20, null pointers, or a residual Doppler of 965 Hz or
// more in magnitude return 0.0 with error traces and leave *flagOut alone.
float NvBitSyncFindEdge(const int8_t* block, int32_t reserved1, int32_t reserved2,
                        float residualDopplerHz, int32_t lengthMs, int32_t msPerValue,
                        void* scratch, int16_t* flagOut);
