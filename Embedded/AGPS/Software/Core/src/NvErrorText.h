// Any status code of the engine as a printable text.
#pragma once

#include "NvStatus.h"

// NvErrorName for magnitudes below 1024, else getErrorText.
const char* NvErrorText(NvStatus code);
// Text of a code of magnitude 1024 or more, selected by its 1024-code block;
// null when the block has no text for it.
const char* getErrorText(NvStatus code);
// The engine core's names (block -1024) and the aiding event notices (block 6144).
const char* NvAgpsErrorName(NvStatus code);
const char* NvAgpsEventText(NvStatus code);

enum ENvAgpsStatus : int32_t {
    EAgpsDspInitFailure = -1029,
    EAgpsErrDspRun = -1030,
    EAgpsErrHwRead = -1031,
    EAgpsErrSnap = -1124,
    EAgpsErrSP = -1125,
    EAgpsErrAiding = -1126,
    EAgpsErrNav = -1127,
    EAgpsErrClock = -1128,
    EAgpsErrEphemerisOld = -1129,
    EAgpsErrTime = -1130,
    EAgpsErrCoarseSync = -1131,
    EAgpsErrSatReception = -1132,
    EAgpsErrFatalCoarseSync = -1133,
    EAgpsErrFatalSatReception = -1134,
    EAgpsErrTracking = -1135,
    EAgpsErrFix = -1136,
    EAgpsErrAutonomousSync = -1137,
    EAgpsErrFatalAutonomousSync = -1138,
    EAgpsErrInsufficientEphemeris = -1139,
    EAgpsErrInsufficientLTEphemeris = -1140,
    EAgpsErrWriteFailedAgpsIni = -1143,
};

enum ENvAgpsEvent : int32_t {
    EAgpsEphemerisUpdated = 6145,
    EAgpsAlmanacUpdated = 6146,
    EAgpsTimeSynched = 6147,
    EAgpsTlmUpdatedGood = 6148,
    EAgpsEphemerisNotUpdated = -6145,
    EAgpsAlmanacNotUpdated = -6146,
    EAgpsTimeSynchronized = -6147,
    EAgpsInsufficientEphemeris = -6148,
    EAgpsTlmUpdatedBad = -6149,
};
