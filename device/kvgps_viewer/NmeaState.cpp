#include "NmeaState.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceDebug.h"
#include "NvOsClock.h"
#include "RepeatTest.h"

namespace {

constexpr size_t kSentenceBuffer = 1000;  // with its terminating zero
constexpr double kKnotsToMetresPerSecond = 0.5155;

// Walks the comma fields of one sentence: field 0 follows the first comma.
class FieldWalker {
public:
    explicit FieldWalker(const std::string& sentence) {
        const char* comma = std::strchr(sentence.c_str(), ',');
        field_ = comma ? comma + 1 : nullptr;
    }
    bool Reached() const { return field_ != nullptr; }
    // A number; an empty field reads 0 and the next comma is looked for
    // from where the number ended.
    bool Number(double* out) {
        if (!field_) return false;
        char* end = nullptr;
        const double v = std::strtod(field_, &end);
        *out = end == field_ ? 0.0 : v;
        Next(end == field_ ? field_ : end);
        return true;
    }
    bool Integer(int32_t* out) {
        if (!field_) return false;
        char* end = nullptr;
        long v = std::strtol(field_, &end, 10);
        if (end == field_) v = 0;
        *out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
        Next(end == field_ ? field_ : end);
        return true;
    }
    // The field's first character: the comma itself when the field is empty.
    bool Character(char* out) {
        if (!field_) return false;
        *out = *field_;
        Next(field_);
        return true;
    }
    bool Skip() {
        double ignored;
        return Number(&ignored);
    }
    const char* Position() const { return field_; }
    void MoveTo(const char* p) { field_ = p; }

private:
    void Next(const char* from) {
        const char* comma = std::strchr(from, ',');
        field_ = comma ? comma + 1 : nullptr;
    }
    const char* field_;
};

// The sentence of the first `tag` at or after `from`: from the tag up to the
// next "$"; false when missing, too long or with a bad checksum.
bool Extract(std::string_view text, const char* tag, size_t from, std::string* sentence,
             size_t* end = nullptr) {
    const size_t at = text.find(tag, from);
    if (at == std::string_view::npos) return false;
    size_t stop = text.find('$', at);
    if (stop == std::string_view::npos) stop = text.size();
    if (end) *end = stop;
    if (stop - at >= kSentenceBuffer) return false;
    sentence->assign(text.substr(at, stop - at));
    return NmeaState::VerifyChecksum(*sentence);
}

double Signed(double value, char hemisphere, char negative) {
    return hemisphere == negative ? -value : value;
}

}  // namespace

NmeaState::NmeaState(NvOsClock* clock) : clock_(clock ? *clock : NvOsClockCurrent()) {
    startTick = currentTick = lastDataTick_ = NowTick();
}

uint32_t NmeaState::NowTick() const {
    return static_cast<uint32_t>(clock_.MonotonicNanos() / 1000000u);
}

bool NmeaState::VerifyChecksum(std::string_view sentence) {
    const size_t star = sentence.find('*');
    uint8_t sum = 0;
    for (size_t i = 0; i < sentence.size() && i != star; ++i)
        sum ^= static_cast<uint8_t>(sentence[i]);
    char computed[3];
    std::snprintf(computed, sizeof computed, "%02X", sum);
    const std::string_view given =
        star == std::string_view::npos ? std::string_view() : sentence.substr(star + 1, 2);
    if (given.size() == 2 && given[0] == computed[0] && given[1] == computed[1]) return true;
    DeviceDebugOutput("\n\r[Checksum] " + std::string(computed) + " " + std::string(given) + " " +
                      std::string(sentence));
    return false;
}

bool NmeaState::ParseGga(std::string_view text) {
    std::string s;
    if (!Extract(text, "GPGGA", 0, &s)) return false;
    FieldWalker w(s);
    GgaFields& g = gga;
    return w.Number(&g.utc) && w.Number(&g.latitude) && w.Character(&g.northSouth) &&
           w.Number(&g.longitude) && w.Character(&g.eastWest) && w.Integer(&g.quality) &&
           w.Integer(&g.satellitesUsed) && w.Number(&g.hdop) && w.Number(&g.altitude) &&
           w.Character(&g.altitudeUnit) && w.Number(&g.geoidSeparation) &&
           w.Character(&g.separationUnit);
}

bool NmeaState::ParseRmc(std::string_view text) {
    std::string s;
    if (!Extract(text, "GPRMC", 0, &s)) return false;
    FieldWalker w(s);
    RmcFields& r = rmc;
    return w.Number(&r.utc) && w.Character(&r.status) && w.Number(&r.latitude) &&
           w.Character(&r.northSouth) && w.Number(&r.longitude) && w.Character(&r.eastWest) &&
           w.Number(&r.speedKnots) && w.Number(&r.course) && w.Integer(&r.date);
}

bool NmeaState::ParseGll(std::string_view text) {
    std::string s;
    if (!Extract(text, "GPGLL", 0, &s)) return false;
    FieldWalker w(s);
    GllFields& g = gll;
    return w.Number(&g.latitude) && w.Character(&g.northSouth) && w.Number(&g.longitude) &&
           w.Character(&g.eastWest) && w.Number(&g.utc) && w.Character(&g.status) &&
           w.Character(&g.mode);
}

bool NmeaState::ParseGsa(std::string_view text) {
    std::string s;
    if (!Extract(text, "GPGSA", 0, &s)) return false;
    FieldWalker w(s);
    if (!w.Character(&gsa.mode) || !w.Character(&gsa.fixType)) return false;
    for (int i = 0; i < 12; ++i) {
        if (!w.Reached()) return false;
        if (*w.Position() == ',') {
            // The list ends at its first empty field; the next non-empty
            // field is the PDOP.
            const char* p = w.Position();
            while (*p == ',') ++p;
            w.MoveTo(p);
            break;
        }
        w.Integer(&gsa.satellites[i]);
    }
    return w.Number(&gsa.pdop) && w.Number(&gsa.hdop) && w.Number(&gsa.vdop);
}

bool NmeaState::ParseGsv(std::string_view text) {
    const size_t first = text.find("GPGSV");
    if (first == std::string_view::npos) return false;
    const size_t comma = text.find(',', first);
    if (comma == std::string_view::npos) return false;
    const std::string count(text.substr(comma + 1, 12));
    const long messages = std::strtol(count.c_str(), nullptr, 10);
    if (messages <= 0) return false;
    GsvTable table = gsv;
    int32_t filled = 0;
    size_t search = 0;
    for (long m = 0; m < messages; ++m) {
        std::string s;
        size_t end = 0;
        if (!Extract(text, "GPGSV", search, &s, &end)) return false;
        search = end;
        FieldWalker w(s);
        if (!w.Skip() || !w.Skip() || !w.Integer(&table.inView)) continue;
        if (filled == table.inView) {
            gsv = table;
            return true;
        }
        int32_t group[4];
        while (w.Integer(&group[0]) && w.Integer(&group[1]) && w.Integer(&group[2]) &&
               w.Integer(&group[3])) {
            if (filled < GsvTable::kSlots) {
                table.number[filled] = group[0];
                table.elevation[filled] = group[1];
                table.azimuth[filled] = group[2];
                table.signal[filled] = group[3];
            }
            ++filled;
            if (filled == table.inView) {
                gsv = table;
                return true;
            }
        }
    }
    return false;
}

bool NmeaState::ParseBuffer(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    ggaParsed = rmcParsed = gsaParsed = gsvParsed = gllParsed = false;
    gga = GgaFields{};
    rmc = RmcFields{};
    gsa = GsaFields{};
    gll = GllFields{};
    if (nmeaEcho) DeviceDebugOutput(std::string(text));
    ggaParsed = ParseGga(text);
    rmcParsed = ParseRmc(text);
    gsaParsed = ParseGsa(text);
    gsvParsed = ParseGsv(text);
    gllParsed = ParseGll(text);
    return ggaParsed && rmcParsed && gga.utc == rmc.utc;
}

void NmeaState::BuildFixRecord(FixRecord* record) const {
    // South and west are negative whichever sentence gives the position.
    if (ggaParsed && gga.quality != 0) {
        record->latitude = Signed(gga.latitude, gga.northSouth, 'S');
        record->longitude = Signed(gga.longitude, gga.eastWest, 'W');
        record->altitude = gga.altitude;
    } else if (gllParsed && gll.status == 'A') {
        record->latitude = Signed(gll.latitude, gll.northSouth, 'S');
        record->longitude = Signed(gll.longitude, gll.eastWest, 'W');
        record->altitude = 0;
    } else if (rmcParsed && rmc.status == 'A') {
        record->latitude = Signed(rmc.latitude, rmc.northSouth, 'S');
        record->longitude = Signed(rmc.longitude, rmc.eastWest, 'W');
        record->altitude = 0;
    }
    if (rmcParsed && rmc.status == 'A') {
        record->course = rmc.course;
        record->speed = rmc.speedKnots * kKnotsToMetresPerSecond;
    }
}

void NmeaState::UpdateFixState() {
    const bool fixed = rmcParsed && rmc.status == 'A';
    if (fixed) {
        fixState = FixState::Fixed;
        if (fixedEpochs < 2) ++fixedEpochs;
    } else if (fixState == FixState::Fixed) {
        fixState = FixState::Lost;
        fixedEpochs = 0;
    }
    currentTick = NowTick();
    lastDataTick_ = currentTick;
    silent = false;
    elapsedMs = currentTick - startTick;
    elapsedSeconds = static_cast<int32_t>(elapsedMs / 1000u);

    if (fixed) {
        if (fixedEpochs == 1) ttffSeconds = elapsedSeconds;
        BuildFixRecord(&currentFix);
        track.Add(currentFix, trackView);
        track.Project();
    } else {
        track.ClearErrors();
    }

    char fixText[128];
    std::snprintf(fixText, sizeof fixText, "\n\r [FIX]ttff %d/%d  UTC %d sat_num %d ", ttffSeconds,
                  elapsedSeconds, static_cast<int>(gga.utc), gga.satellitesUsed);
    if (repeatTest && repeatTest->Running()) {
        const TestState& t = repeatTest->Settings();
        if (fixed) {
            DeviceDebugOutput(fixText);
            if (elapsedSeconds >= ttffSeconds + t.trackSpanSeconds ||
                elapsedSeconds >= t.timeOutSeconds)
                repeatTest->NextIteration();
        } else if (elapsedSeconds >= t.timeOutSeconds) {
            repeatTest->NextIteration();
        }
    }
    if (aidingTest && aidingTest->Armed()) {
        if (!fixed) {
            if (elapsedSeconds >= aidingTest->TimeOutSeconds()) aidingTest->LogResultWithoutFix();
            aidingTest->SetFixIndicator(false);
        } else {
            DeviceDebugOutput(fixText);
            if (fixedEpochs == 1) aidingTest->FirstFixErrors(track.Error2d(), track.ErrorHeight());
            if (elapsedSeconds >= ttffSeconds + aidingTest->TrackSpanSeconds() ||
                elapsedSeconds >= aidingTest->TimeOutSeconds())
                aidingTest->LogResultWithTtff(ttffSeconds);
            aidingTest->SetFixIndicator(true);
        }
    }
}

void NmeaState::ResetFixState() {
    ResetFixStateAt(NowTick());
}

void NmeaState::ResetFixStateAt(uint32_t tick) {
    fixState = FixState::Waiting;
    fixedEpochs = 0;
    startTick = currentTick = tick;
    elapsedMs = 0;
    lastDataTick_ = tick;
}

bool NmeaState::CheckSilence() {
    if (silent || NowTick() - lastDataTick_ < kSilentMs) return false;
    silent = true;
    if (fixState == FixState::Fixed) {
        fixState = FixState::Lost;
        fixedEpochs = 0;
    }
    if (rmc.status == 'A') rmc.status = 'V';
    return true;
}
