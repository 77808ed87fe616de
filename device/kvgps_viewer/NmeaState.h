// One buffer of the engine's NMEA text -> the values the viewer shows,
// whether it holds a complete epoch, and the fix and time-to-first-fix
// bookkeeping. Lives on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FixHooks.h"
#include "FixRecord.h"
#include "TrackHistory.h"

class NvOsClock;

enum class FixState : int32_t { Waiting = 0, Fixed = 1, Lost = 2 };

struct GgaFields {
    double utc = 0, latitude = 0;
    char northSouth = 0;
    double longitude = 0;
    char eastWest = 0;
    int32_t quality = 0, satellitesUsed = 0;
    double hdop = 0, altitude = 0;
    char altitudeUnit = 0;
    double geoidSeparation = 0;
    char separationUnit = 0;
};
struct RmcFields {
    double utc = 0;
    char status = 0;
    double latitude = 0;
    char northSouth = 0;
    double longitude = 0;
    char eastWest = 0;
    double speedKnots = 0, course = 0;
    int32_t date = 0;  // ddmmyy
};
struct GsaFields {
    char mode = 0, fixType = 0;
    int32_t satellites[12] = {};
    double pdop = 0, hdop = 0, vdop = 0;
};
struct GsvTable {
    static constexpr int kSlots = 32;
    int32_t inView = 0;
    int32_t number[kSlots] = {}, elevation[kSlots] = {}, azimuth[kSlots] = {}, signal[kSlots] = {};
};
struct GllFields {
    double latitude = 0;
    char northSouth = 0;
    double longitude = 0;
    char eastWest = 0;
    double utc = 0;
    char status = 0, mode = 0;
};

class NmeaState {
public:
    // clock: the tick source (the OS layer's current clock when null).
    explicit NmeaState(NvOsClock* clock = nullptr);

    bool ParseBuffer(std::string_view text);
    void UpdateFixState();
    void BuildFixRecord(FixRecord* record) const;
    void ResetFixState();
    // A reset that was asked for at an earlier tick (a reset that travelled
    // with a hand-over from the reader thread).
    void ResetFixStateAt(uint32_t tick);

    // No epoch for kSilentMs since the last one (or the last reset, which
    // opening the port makes): the stream stopped. What was last seen is no
    // fix any more: the fix counts as lost and its status as void, so that
    // the views turn grey, and silent says why. True when this call changed
    // the state (the views then repaint). The next epoch ends it.
    static constexpr uint32_t kSilentMs = 3000;
    bool CheckSilence();
    bool silent = false;

    static bool VerifyChecksum(std::string_view sentence);
    bool ParseGga(std::string_view text);
    bool ParseRmc(std::string_view text);
    bool ParseGsa(std::string_view text);
    bool ParseGsv(std::string_view text);
    bool ParseGll(std::string_view text);

    uint32_t NowTick() const;

    GgaFields gga;
    RmcFields rmc;
    GsaFields gsa;
    GsvTable gsv;
    GllFields gll;
    bool ggaParsed = false, rmcParsed = false, gsaParsed = false, gsvParsed = false,
         gllParsed = false;

    FixState fixState = FixState::Waiting;
    int32_t elapsedSeconds = 0;
    int32_t ttffSeconds = 0;
    int32_t fixedEpochs = 0;
    uint32_t startTick = 0, currentTick = 0, elapsedMs = 0;

    TrackHistory track;
    FixRecord currentFix;

    // Set by the application and its dialogs.
    bool nmeaEcho = false;
    ViewRect trackView{0, 0, 240, 240};
    RepeatTestHook* repeatTest = nullptr;
    AidingTestHook* aidingTest = nullptr;

private:
    NvOsClock& clock_;
    uint32_t lastDataTick_ = 0;
};
