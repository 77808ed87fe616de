// Commands that steer the engine: the handler of incoming COMMAND messages
// and the request actions the start-up state runs for the bits they set.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvEngineContext;

// Command codes (the NMEA command-word table gives their words).
enum ENvCommandCode : uint32_t {
    ENvCommandFactory = 1,
    ENvCommandColdStart = 2,
    ENvCommandAidedColdStart = 3,
    ENvCommandWarmStart = 4,
    ENvCommandHotStart = 5,
    ENvCommandAidedTracking = 6,
    ENvCommandAutoTracking = 7,
    ENvCommandStandby = 8,
    ENvCommandHighSensitivityOn = 11,
    ENvCommandHighSensitivityOff = 12,
    ENvCommandPlatformType = 13,
    ENvCommandPropertyGet = 14,
    ENvCommandReboot = 15,
    ENvCommandBiasIncrease = 16,
    ENvCommandLtColdStart = 17,
    ENvCommandClear = 18,
    ENvCommandGo = 19,
    ENvCommandBiasDecrease = 20,
    ENvCommandSuspendData = 21,
    ENvCommandResume = 22,
    ENvCommandSignalTest = 23,
    ENvCommandRec = 24,
    ENvCommandIdleOn = 25,
    ENvCommandIdleOff = 26,
};

// Handler of key 20: REC report, counter, pending code, abort, request bits.
// 0; -1 missing context or payload and codes without an effect; -3 STANDBY
// while a standby request is pending; the property set's status for code 13.
NvStatus NvFmOnCommandRequest(void* context, uint32_t key, uint32_t direction, void* payload);

// Request actions: the clearing's status; kind bits are ORed into refreshMask.
NvStatus NvFmAidingClearEphemeris(SNvEngineContext* context, uint32_t* refreshMask);
NvStatus NvFmAidingClearAlmanac(SNvEngineContext* context, uint32_t* refreshMask);
NvStatus NvFmAidingClearIonosphere(SNvEngineContext* context, uint32_t* refreshMask);
NvStatus NvFmAidingClearTlm(SNvEngineContext* context, uint32_t* refreshMask);
NvStatus NvFmInitialPositionReset(SNvEngineContext* context);
NvStatus NvFmNavResultsReset(SNvEngineContext* context);

// A COMMAND message carrying code and counter (the start-up's report of the
// command it runs for).
NvStatus NvFmSendCommandReport(SNvEngineContext* context, uint32_t code, uint32_t counter);

// The start-up state's action for one request bit of the engine core's
// (clearings, navigation, time and position resets, sensitivity); bits of
// the flows' own and the clock bits are the caller's. Kinds cleared are ORed
// into refreshMask; 0x8 also requests 0x100000. The clearing's status, else 0.
NvStatus NvFmStartupRequestApply(SNvEngineContext* context, uint32_t bit, uint32_t* refreshMask);

// After the start-up's clearings: the kinds' update references restarted at
// the engine time, the aiding changes applied, their refresh timers started
// and the kinds published.
NvStatus NvFmStartupAidingRestart(SNvEngineContext* context, uint32_t refreshMask);
