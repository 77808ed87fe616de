// Snapshot preparation and commit shared by the hot start and the aided
// cold start.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvEngineContext;

// Snapshot preparation of the hot start: navigation restarted, the visible
// satellites at the time tag predicted into the request above the aiding
// elevation limit; -22 with too few of them with an orbit; on a 6-s boundary
// at 678..681 ms the hand-over word's time bits go into the request's bits.
NvStatus NvFmHotStartSnapPrepare(SNvEngineContext* context);

// Correlator channels of the measured satellites (the last one dropped above
// 12 of them) at the capture's time tag, then the noise channel.
NvStatus NvFmRangeDopplerSnapPrepare(SNvEngineContext* context);

// Makes the current snapshot solution the engine's: time tag moved by the
// clock bias, filtered drift into the request and the set, position, the
// (PRN, C/N0) pairs; publish = 1 also sets the fine time reference (500 ms),
// attaches the navigation again after a lost fix and publishes.
NvStatus NvFmSnapSolutionCommit(SNvEngineContext* context, uint32_t publish);
