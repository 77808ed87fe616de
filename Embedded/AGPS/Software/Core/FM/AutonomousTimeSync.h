// Building blocks of the time synchronisation that the autonomous start and
// the signal test share: the bit-aligned tracking capture with two code
// windows per satellite, and the download list made from the current
// measurement set.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;
struct SNvExtraSats;
struct SNvMeasurementSet;

// What the set-ups of the autonomous start and the signal test share: the
// front end powered up (restarted when that fails), and the navigation
// record given the flow manager's work pad once.
NvStatus NvFmFlowPowerUp(SNvEngineContext* context);
void NvFmNavigationAttachOnce(SNvEngineContext* context);
// Restarts the navigation without the clock drift it keeps across its
// resets (a drift found elsewhere or already moved into the tuning).
void NvFmNavigationRestartWithoutDrift(SNvEngineContext* context);

// A measurement set's time, read and written as a GPS time.
SNvGpsTime NvFmSetTime(const SNvMeasurementSet& set);
void NvFmSetTimeTo(SNvMeasurementSet* set, const SNvGpsTime& time);
// Satellites in the best-measurement table.
uint32_t NvFmFoundCount(SNvExtraSats& table);

// Records of a bit-aligned tracking capture: two per satellite, the noise
// reference after them, never fewer than this in all.
constexpr uint32_t kNvTrackBitRecords = 10;
constexpr uint32_t kNvTrackBitSats = 4;

// Snap preparation: channel records for the first four satellites of the
// current measurement set, a 30-tap window each, then noise records.
NvStatus NvFmTrackBitSnapPrepare(void* context);
// Half-chip step interval (ms) of a capture of lengthMs at the Doppler;
// 0x7FFF below 513 ms and when it does not fit 16 bits.
int16_t NvFmTrackBitStepInterval(float doppler, uint32_t lengthMs);

// State: the current measurement set becomes the download list and the
// requested-satellite list; both are published.
NvStatus UpdateDownloadList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
