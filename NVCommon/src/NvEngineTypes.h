// Records that the engine's units hand to each other: the navigation result
// and the satellites in view (written by the navigation and the output
// thread, read by the protocols), and the command record of COMMAND messages.
// In-memory only: every wire form of them is written field by field.
#pragma once

#include <cstdint>

#include "NvTime.h"
#include "NvVariant.h"

// Values of SNvNavResult::fixState that the protocols tell apart; any other
// value is a navigation status of a position solution.
constexpr uint32_t kNvFixStateFix = 0;
constexpr uint32_t kNvFixStateNoFix = 2;
// Statuses of the tracking navigation's regression and filter resets.
// 7: no fix yet; the navigation holds its output and hands back its saved
// solution, not a position of this cycle.
constexpr uint32_t kNvFixStateCollecting = 7;
constexpr uint32_t kNvFixStateRegression = 8;  // a solution of the regression
constexpr uint32_t kNvFixStateReset = 9;       // the navigation asks to be reset
constexpr uint32_t kNvFixStateDiverged = 10;   // diverged; handled as a reset

constexpr uint8_t kNvNavResultEstimated = 0x01;  // SNvNavResult::flags bit 0
constexpr uint32_t kNvNavUsedListSize = 21;

struct SNvNavResult {
    uint32_t fixState;        // set by the navigation; the protocols treat only 2 as no fix
    SNvGpsTime time;          // GPS time of the position
    double latitude;          // radians, north positive
    double longitude;         // radians, east positive; -180..360 degrees accepted
    double altitude;          // metres
    double ecef[3];           // metres; starting point of an extrapolation
    double velocity[3];       // metres per second; the first two give the speed over ground
    double course;            // degrees, 0 <= course < 360
    double navTerms[4];       // the navigation's own terms; not read by the output path
    uint16_t satellitesUsed;  // satellites in the solution
    uint8_t flags;            // kNvNavResultEstimated: dead-reckoned or extrapolated
    uint8_t satellitesUsedList[kNvNavUsedListSize];  // their numbers, satellitesUsed of them
    double navPdop;     // the navigation's own PDOP; not read by the protocols
    double pdop;        // reported position dilution (8.8 after an extrapolation)
    double hdop;        // horizontal dilution
    double vdop;        // vertical dilution
    double furtherDop;  // a further dilution of the navigation; not read by the protocols
};

constexpr uint32_t kNvSatInfoMax = 16;

struct SNvSatInfoEntry {
    uint8_t satellite;   // satellite number, 1..32
    float level;         // signal level (GSV's SNR field)
    uint32_t elevation;  // whole degrees, 0..90
    int32_t azimuth;     // whole degrees, -180..179
};

struct SNvSatInfoResult {
    uint16_t count;                          // entries in use, 0..16
    SNvSatInfoEntry entries[kNvSatInfoMax];  // in order of first appearance
};

// Payload of a COMMAND message: filled by the NMEA parser for incoming
// commands and by the command handler for its REC report.
struct SNvCommandData {
    uint32_t code;         // command code (the NMEA command-word table)
    uint32_t mask;         // CLE's argument
    uint32_t number;       // the sentence's numeric argument; in a REC report the command counter
    uint32_t unused;       // not read by the handler
    uint32_t platform;     // command 13: non-zero = vehicle
    SNvGpsTime timeStep;   // BIASINC and BIASDEC
    const char* sentence;  // the received sentence, set by the parser
};

// Payload of aiding data messages, of the host's update and of published aiding.
struct SNvAidingPayload {
    uint8_t setMode;  // NV_AIDING_SET_WHOLE or NV_AIDING_SET_ONE
    uint8_t origin;   // 1 published by the engine, 2 loaded by the FILE protocol, 0 host update;
                      // a loaded ephemeris fills only what the engine lacks
    void* data;       // the kind's record or entry; null marks the end of a transfer
};

// Payload of PROP-SET and PROP-GET (data or request) and of PROPERTY.
struct SNvPropertyData {
    const char* path;   // property path
    SNvVariant* value;  // filled by PROP-GET handlers and for PROPERTY
};

// Payload of TIME-DATA: kind 1 network time with its value, kind 4 the
// platform clock (the value is not read).
struct SNvTimeAidingValue {
    SNvGpsTime time;
    uint32_t reserved;   // not read
    double uncertainty;  // seconds
};
struct SNvTimeAiding {
    uint8_t kind;  // NV_TIME_AIDING_NETWORK or NV_TIME_AIDING_SYSTEM_CLOCK
    const SNvTimeAidingValue* value;
};
constexpr uint8_t NV_TIME_AIDING_NETWORK = 1;
constexpr uint8_t NV_TIME_AIDING_SYSTEM_CLOCK = 4;
