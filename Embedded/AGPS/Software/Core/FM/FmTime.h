// Time arithmetic of the flows: GPS time sums and differences, the core's
// time reference in the flows' terms, slot and subframe times, ephemeris weeks.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;

// Whole seconds a - b: weeks x 604800 + seconds, nanoseconds ignored.
int64_t NvFmWholeSecondsBetween(const SNvGpsTime& a, const SNvGpsTime& b);

// The core's time reference in the flows' terms: its sample counter (0 when
// none is latched) and its uncertainty in milliseconds.
uint64_t NvFmTimeRefCounter(const SNvTimeReference& reference);
double NvFmTimeRefUncertaintyMs(const SNvTimeReference& reference);
void NvFmTimeRefSetUncertaintyMs(SNvTimeReference* reference, double ms);
NvStatus NvFmTimeAddNanoseconds(SNvGpsTime* time, int32_t seconds, int32_t nanoseconds);
uint32_t NvFmSubframeOfTime(uint32_t seconds);
NvStatus NvFmSlotTimeWord(uint32_t slotSeconds, uint32_t slotNanoseconds, double offset,
                          uint32_t* seconds, uint32_t* nanoseconds, uint32_t* index);

// Week of a decoded ephemeris: the 10-bit week resolved near referenceWeek,
// then moved by one across a week end between toe (16-s units) and the
// reference time of week.
uint16_t NvFmEphemerisWeek(uint16_t week10, uint16_t referenceWeek, uint16_t toe16,
                           uint32_t referenceSeconds);

// Moves a measurement set's time on by ms, carrying into seconds and week.
NvStatus NvFmSetTimeAdvance(SNvMeasurementSet* set, uint32_t ms);
NvStatus NvFmCurrentGpsTime(SNvEngineContext* context, SNvGpsTime* time);
