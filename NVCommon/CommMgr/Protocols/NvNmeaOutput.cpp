// Outgoing NMEA: position sentences, GSV, the proprietary sentences, the
// banner and the PNVXL scrambler.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "NvLog.h"
#include "NvNmea.h"
#include "NvVersionProperties.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kMsToKnots = 1.9438452;
constexpr double kKnotsToKmh = 1.852;
// The text of a sentence stops here so that "*XX\r\n" and the NUL always fit.
constexpr uint32_t kTextMax = kNvNmeaBufferSize - 6;

// Appends at *length and moves it on. vsnprintf returns the size the text would have had, not what
// it stored: with 10 bytes left and a 25-character field, 10 characters go in and the clamp below
// sets *length to kTextMax. After that further calls add nothing, so an overlong sentence is cut
// but still gets its checksum.
__attribute__((format(printf, 3, 4))) void Add(SNvNmea* n, uint32_t* length, const char* format,
                                               ...) {
    if (*length >= kTextMax) return;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(n->output + *length, kTextMax + 1 - *length, format, args);
    va_end(args);
    // An encoding error leaves *length where it was, so the next field overwrites the failed one.
    if (written < 0) return;
    *length += static_cast<uint32_t>(written);
    if (*length > kTextMax) *length = kTextMax;
}

void ClearOutput(SNvNmea* n) {
    std::memset(n->output, 0, sizeof n->output);
}

// Float-to-integer without undefined behaviour: NaN gives 0, the rest saturates.
int32_t ToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// lo for NaN or below lo, hi above hi.
float ClampF(float value, float lo, float hi) {
    if (!(value >= lo)) return lo;
    return value > hi ? hi : value;
}
// There is no lower bound here, and NaN fails the comparison and gives hi, so an unusable PDOP or
// VDOP prints as 99.0.
float AtMost(float value, float hi) {
    return (value <= hi) ? value : hi;
}

// "ddmm.ffff,H," (or "dddmm.ffff,H,"); ",," for an all-zero value without a fix.
void AddAngle(SNvNmea* n, uint32_t* length, double value, char hemisphere, bool longitude,
              uint32_t fixState) {
    // Digits are cut, not rounded. 48.515625 gives d = 48, minutes = 30.9375, m = 30 and f = 9375,
    // printed as "4830.9375,N,".
    const int32_t d = ToInt(std::floor(value));
    const double minutes = (value - d) * 60.0;
    const int32_t m = ToInt(minutes);
    const int32_t f = ToInt((minutes - m) * 10000.0);
    // With a fix, zero is a real place on the equator or the prime meridian and has to be printed;
    // only without one does it mean that no position is known.
    if (fixState != kNvFixStateFix && d == 0 && m == 0 && f == 0) {
        Add(n, length, ",,");
        return;
    }
    Add(n, length, longitude ? "%03d%02d.%04d,%c," : "%02d%02d.%04d,%c,", d, m, f, hemisphere);
}

void AddLatitude(SNvNmea* n, uint32_t* length, uint32_t fixState) {
    double value = n->latitude;
    char hemisphere = 'N';
    if (value < 0) {
        value = -value;
        hemisphere = 'S';
    }
    AddAngle(n, length, value, hemisphere, false, fixState);
}

void AddLongitude(SNvNmea* n, uint32_t* length, uint32_t fixState) {
    double value = n->longitude;
    char hemisphere = 'E';
    // Both longitude conventions arrive here, as the range check in NvNmeaWriteNavResult admits
    // -180 to 360: 270 and -90 both come out as 90 with 'W'.
    if (value > 180.0) {
        value = 360.0 - value;
        hemisphere = 'W';
    } else if (value < 0) {
        value = -value;
        hemisphere = 'W';
    }
    AddAngle(n, length, value, hemisphere, true, fixState);
}

// Brings a course from the -180 to 180 convention to the 0 to 360 one: -90 becomes 270.
double Course(const SNvNavResult* r) {
    return r->course < 0 ? r->course + 360.0 : r->course;
}

// Like the other position writers, this takes time and position from n, where NvNmeaWriteNavResult
// has just stored them in degrees and text, and the fix quality from r, its checked copy.
NvStatus WriteGga(SNvNmea* n, const SNvNavResult* r) {
    uint32_t len = 0;
    ClearOutput(n);
    Add(n, &len, "$GPGGA,%s,", n->timeText);
    AddLatitude(n, &len, r->fixState);
    AddLongitude(n, &len, r->fixState);
    // The no-fix test comes first, so a result that failed a check reports quality 0 even if it is
    // also flagged as estimated. Quality 6 needs both the flag and the DR report setting;
    // otherwise an estimated position goes out as quality 1.
    if (r->fixState == kNvFixStateNoFix)
        Add(n, &len, "0,0,");
    else if ((r->flags & kNvNavResultEstimated) && NvNmeaDrReport(n) == 1)
        Add(n, &len, "6,%02d,", r->satellitesUsed);
    else
        Add(n, &len, "1,%02d,", r->satellitesUsed);
    // The lower bound marks a missing value: 0, a negative number or NaN becomes 0.001, fails the
    // test below and leaves the field empty, while 250 is printed as 99.0.
    const float hdop = ClampF(static_cast<float>(r->hdop), 0.001f, 99.0f);
    if (hdop > 0.01f)
        Add(n, &len, "%01.1f,", hdop);
    else
        Add(n, &len, ",");
    Add(n, &len, "%03.1f,", r->altitude);
    // The geoid separation and the age of corrections stay empty.
    Add(n, &len, "M,,M,,0000");
    return NvNmeaSendSentence(n, len, 0);
}

NvStatus WriteGsa(SNvNmea* n, const SNvNavResult* r) {
    uint32_t len = 0;
    ClearOutput(n);
    // The mode is derived from the satellite count: 1 without a fix, 3 (3D) from four satellites
    // up, 2 (2D) for fewer.
    const int mode = r->fixState == kNvFixStateNoFix ? 1 : (r->satellitesUsed > 3 ? 3 : 2);
    Add(n, &len, "$GPGSA,A,%1d,", mode);
    // The sentence has twelve satellite fields whatever the count, so each unused or zero entry
    // still writes its comma; otherwise the DOP values would shift to other positions.
    for (uint32_t i = 0; i < 12; ++i) {
        if (i < r->satellitesUsed && r->satellitesUsedList[i] != 0 &&
            r->fixState != kNvFixStateNoFix)
            Add(n, &len, "%02d,", r->satellitesUsedList[i]);
        else
            Add(n, &len, ",");
    }
    const float hdop = ClampF(static_cast<float>(r->hdop), 0.001f, 99.0f);
    const float pdop = AtMost(static_cast<float>(r->pdop), 99.0f);
    const float vdop = AtMost(static_cast<float>(r->vdop), 99.0f);
    // HDOP cannot be below 0.001 here, so this means that none of the three is set. Two commas are
    // enough for three empty fields, since the last satellite field has already written the comma
    // before them.
    if (hdop <= 0.01f && pdop <= 0.01f && vdop <= 0.01f)
        Add(n, &len, ",,");
    else
        Add(n, &len, "%01.1f,%01.1f,%01.1f", pdop, hdop, vdop);
    return NvNmeaSendSentence(n, len, 0);
}

NvStatus WriteRmc(SNvNmea* n, const SNvNavResult* r) {
    uint32_t len = 0;
    ClearOutput(n);
    if (r->fixState == kNvFixStateFix) {
        Add(n, &len, "$GPRMC,%s,A,", n->timeText);
    } else {
        Add(n, &len, "$GPRMC,%s,V,", n->timeText);
        // The zero goes into the shared state, not a local, so it stays there after this sentence.
        n->speed = 0;
    }
    AddLatitude(n, &len, r->fixState);
    AddLongitude(n, &len, r->fixState);
    // The calendar counts day and month from 0, hence the + 1. The year is cut to two digits, 2024
    // to 24; ZDA prints it in full.
    Add(n, &len, "%2.2f,%3.2f,%02d%02d%02d,,A", n->speed, Course(r), n->calendar.day + 1,
        n->calendar.month + 1, n->calendar.year % 100);
    return NvNmeaSendSentence(n, len, 0);
}

NvStatus WriteGll(SNvNmea* n, const SNvNavResult* r) {
    uint32_t len = 0;
    ClearOutput(n);
    Add(n, &len, "$GPGLL,");
    AddLatitude(n, &len, r->fixState);
    AddLongitude(n, &len, r->fixState);
    Add(n, &len, r->fixState == kNvFixStateNoFix ? "%s,V,N" : "%s,A,A", n->timeText);
    return NvNmeaSendSentence(n, len, 0);
}

NvStatus WriteVtg(SNvNmea* n, const SNvNavResult* r) {
    uint32_t len = 0;
    ClearOutput(n);
    // Both speeds come from this one value, so they agree: 10 knots also prints as 18.5 km/h. The
    // magnetic course fields between them stay empty.
    const double knots = r->fixState == kNvFixStateFix ? n->speed : 0.0;
    Add(n, &len, "$GPVTG,%03.1f,T,,,%03.1f,N,%03.1f,K,", Course(r), knots, knots * kKnotsToKmh);
    Add(n, &len, r->fixState == kNvFixStateNoFix ? "N" : "A");
    return NvNmeaSendSentence(n, len, 0);
}

// The result parameter is unused; it is there to fit the function type in the kSentences table.
NvStatus WriteZda(SNvNmea* n, const SNvNavResult*) {
    uint32_t len = 0;
    ClearOutput(n);
    Add(n, &len, "$GPZDA,%s,", n->timeText);
    Add(n, &len, "%02d,%02d,%02d", n->calendar.day + 1, n->calendar.month + 1, n->calendar.year);
    Add(n, &len, ",,");
    return NvNmeaSendSentence(n, len, 0);
}

// PNVDP sentences: "$PNVDP,<verb>,<path>,<value>".
NvStatus WriteProperty(SNvNmea* n, const char* verb, const void* payload) {
    const auto* p = static_cast<const SNvPropertyData*>(payload);
    // Only the path is required. A null value is accepted and sends nothing after the last comma.
    if (p == nullptr || p->path == nullptr) return ENvInvalidArgument;
    char converted[256] = "";
    const char* text = "";
    if (p->value != nullptr) {
        // Text is used in place, so the 256-byte buffer does not limit it. Other types are
        // converted into that buffer, and a failed conversion sends an empty value.
        if (p->value->type == ENvVariantText)
            text = p->value->value.text ? p->value->value.text : "";
        else if (NvVariantToText(p->value, converted, sizeof converted) == ENvOk)
            text = converted;
    }
    // A line break inside a sentence makes readers drop it: a value of several
    // lines (a version text, a subtree) goes as one sentence per line.
    NvStatus st = ENvOk;
    // Makes sure that an empty value still produces one sentence. Once something has been sent,
    // empty pieces are skipped: "A\r\nB" gives A, then nothing for the gap between the two break
    // characters, then B.
    bool sent = false;
    const char* line = text;
    while (!sent || *line != '\0') {
        const char* end = line;
        while (*end != '\0' && *end != '\n' && *end != '\r') ++end;
        if (end != line || !sent) {
            uint32_t len = 0;
            // The buffer is not cleared between lines. Each sentence starts at offset 0 and is
            // sent by its length, so the rest of a longer line before it does not go out.
            Add(n, &len, "$%s,%s,%s,%.*s", "PNVDP", verb, p->path, static_cast<int>(end - line),
                line);
            const NvStatus one = NvNmeaSendSentence(n, len, 0);
            // Keeps the first error but goes on with the remaining lines.
            if (one < 0 && st >= 0) st = one;
            sent = true;
        }
        // Steps over the break character but not over the final NUL, which has to stay visible to
        // the loop condition.
        line = *end != '\0' ? end + 1 : end;
    }
    return st;
}

// The payload must be a NUL-terminated string. Add cuts it at kTextMax if it is too long.
NvStatus WriteText(SNvNmea* n, const char* word, const void* payload, uint32_t scramble) {
    if (payload == nullptr) return ENvInvalidArgument;
    uint32_t len = 0;
    Add(n, &len, "$%s,%s", word, static_cast<const char*>(payload));
    return NvNmeaSendSentence(n, len, scramble);
}

}  // namespace

// XOR over what lies between '$' and '*', both left out; the caller passes the length before the
// "*XX" tail is added. "$AB" gives 0x41 ^ 0x42 = 0x03.
uint8_t NvNmeaChecksum(const char* text, uint32_t length) {
    uint8_t sum = 0;
    uint32_t i = (length > 0 && text[0] == '$') ? 1 : 0;
    for (; i < length; ++i) sum ^= static_cast<uint8_t>(text[i]);
    return sum;
}

// Scrambles in place everything after the first comma, so the sentence word stays readable. The
// length does not change, and text without a comma is left as it is.
NvStatus NvNmeaScramble(SNvNmea* nmea, uint32_t length) {
    if (nmea == nullptr) return ENvInvalidArgument;
    if (length > kNvNmeaBufferSize) length = kNvNmeaBufferSize;
    char* text = nmea->output;
    uint32_t i = 0;
    while (i < length && text[i] != ',') ++i;
    if (i >= length) return ENvOk;
    uint8_t chain = kNvNmeaScrambleStart;
    // Each character is XORed with the low four bits of the one stored before it. With chain 5,
    // 'A' (0x41) becomes 'D' (0x44), and the next chain is 4.
    for (++i; i < length; ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        // XOR with an equal value would store a NUL inside the sentence. The character stays and
        // the chain does not move.
        if (b == chain) continue;
        uint8_t stored = static_cast<uint8_t>((b ^ chain) & 0x7F);
        // '$' and '*' would look like the start or end of a sentence, so a result of either, or of
        // 0x7F, is dropped for the plain character: with chain 5, '/' (0x2F) would give '*' (0x2A)
        // and stays '/'. The chain then follows what was stored.
        if (stored == '$' || stored == '*' || stored == 0x7F) stored = b & 0x7F;
        text[i] = static_cast<char>(stored);
        chain = stored & 0x0F;
    }
    return ENvOk;
}

// Finishes the text in the output buffer and hands it to the port. Scrambling comes before the
// checksum, so the checksum covers the characters as sent and a reader can verify the sentence
// without unscrambling it.
NvStatus NvNmeaSendSentence(SNvNmea* nmea, uint32_t length, uint32_t scramble) {
    if (nmea == nullptr) return ENvInvalidArgument;
    if (length > kTextMax) length = kTextMax;
    if (scramble == 1) NvNmeaScramble(nmea, length);
    const uint8_t sum = NvNmeaChecksum(nmea->output, length);
    const int tail =
        std::snprintf(nmea->output + length, kNvNmeaBufferSize - length, "*%02X\r\n", sum);
    const uint32_t total = length + static_cast<uint32_t>(tail);
    // Without a port the call succeeds, and the finished sentence stays in the output buffer.
    if (nmea->port.write == nullptr) return ENvOk;
    const NvStatus status = nmea->port.write(
        nmea->port.user, reinterpret_cast<const uint8_t*>(nmea->output), total, true);
    // A port may return a positive value on success; callers see just ENvOk or an error.
    return status < 0 ? status : ENvOk;
}

NvStatus NvNmeaSendBanner(SNvNmea* nmea) {
    if (nmea == nullptr) return ENvInvalidArgument;
    // Starting from zero keeps the text pointers null if a getter does not fill them, and the
    // banner then has an empty place there.
    SNvVariant version{}, build{}, date{};
    NvPropertyVersionGet(nullptr, "VERSION", &version, nullptr, 0, 0);
    NvPropertyBuildGet(nullptr, "BUILD", &build, nullptr, 0, 0);
    NvPropertyDateGet(nullptr, "DATE", &date, nullptr, 0, 0);
    uint32_t len = 0;
    ClearOutput(nmea);
    Add(nmea, &len, "\r\nNOR-VELANT Version %s ", version.value.text ? version.value.text : "");
    Add(nmea, &len, "Build %s ", build.value.text ? build.value.text : "");
    Add(nmea, &len, "Date %s ", date.value.text ? date.value.text : "");
    Add(nmea, &len, "\r\n");
    // The banner is plain text, not a sentence, so it bypasses NvNmeaSendSentence and gets no
    // checksum.
    if (nmea->port.write != nullptr)
        nmea->port.write(nmea->port.user, reinterpret_cast<const uint8_t*>(nmea->output), len,
                         false);
    return ENvOk;
}

NvStatus NvNmeaSendPnvdc(SNvNmea* nmea, const SNvCommandData* command) {
    if (nmea == nullptr || command == nullptr) return ENvInvalidArgument;
    const char* name = nullptr;
    // A code without a word in ENvNmeaCommand sends nothing.
    if (NvLookupGetName(ENvNmeaCommand, command->code, &name) != ENvOk || name == nullptr)
        return ENvDataNotFound;
    uint32_t len = 0;
    ClearOutput(nmea);
    // The two bias commands carry the platform, unsigned, in the field where other commands carry
    // the mask.
    if (command->code == NV_NMEA_CMD_BIASINC || command->code == NV_NMEA_CMD_BIASDEC)
        Add(nmea, &len, "$%s,%s,%d,%u", "PNVDC", name, static_cast<int32_t>(command->number),
            command->platform);
    else
        Add(nmea, &len, "$%s,%s,%d,%d", "PNVDC", name, static_cast<int32_t>(command->number),
            static_cast<int32_t>(command->mask));
    return NvNmeaSendSentence(nmea, len, 0);
}

// Checks the result, stores position, speed, calendar and time text in nmea, then runs the enabled
// writers. A value out of range does not drop the message: the sentences still go out, marked as
// having no fix.
NvStatus NvNmeaWriteNavResult(SNvNmea* nmea, const SNvNavResult* payload) {
    if (nmea == nullptr || payload == nullptr) return ENvInvalidArgument;
    // Another protocol may read the same message: the checks mark a copy.
    SNvNavResult r = *payload;
    // Written as a negation so that a NaN altitude fails it too.
    if (!(r.altitude <= 16000.0)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a5Y,%lf,%lf", r.altitude, 16000.0);
        r.fixState = kNvFixStateNoFix;
    } else if (r.altitude < -600.0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a5X,%lf,%lf", r.altitude, -600.0);
        r.fixState = kNvFixStateNoFix;
    }
    nmea->latitude = r.latitude * kRadToDeg;
    nmea->longitude = r.longitude * kRadToDeg;
    // NaN in either coordinate makes the inner condition false and so counts as out of range.
    if (!(nmea->latitude <= 90.0 && nmea->latitude >= -90.0 && nmea->longitude >= -180.0 &&
          nmea->longitude <= 360.0)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a5V,%f,%f", nmea->latitude,
                   nmea->longitude);
        r.fixState = kNvFixStateNoFix;
    }
    if (r.time.seconds > NV_SECONDS_PER_WEEK) r.fixState = kNvFixStateNoFix;

    // Horizontal speed from the first two velocity components: 3 and 4 m/s give 5 m/s, or 9.72
    // knots. NaN and anything under 0.01 knots become 0 below.
    double speed =
        std::sqrt(r.velocity[0] * r.velocity[0] + r.velocity[1] * r.velocity[1]) * kMsToKnots;
    if (!(speed >= 0.01)) speed = 0.0;
    if (speed > 10000.0) speed = 10000.0;
    nmea->speed = speed;

    // Every time and date field depends on this, so a failed conversion returns before the first
    // sentence is sent.
    const NvStatus converted = NvTimeToCalendar(&r.time, &nmea->calendar);
    if (converted != ENvOk) return converted;
    // The position's own time, to the hundredth (UTC and GPS share the
    // fraction): fixes fall between whole seconds, and a moving receiver's
    // position stamped with the second before it is off by up to a second's
    // travel.
    std::snprintf(nmea->timeText, sizeof nmea->timeText, "%02d%02d%02d.%02d", nmea->calendar.hour,
                  nmea->calendar.minute, nmea->calendar.second,
                  static_cast<int>(r.time.nanoseconds % 1000000000u / 10000000u));

    // The table order is the order of sending. GSV is not in it, as it is made from satellite data
    // in NvNmeaWriteGsv.
    static constexpr struct {
        uint32_t bit;
        NvStatus (*write)(SNvNmea*, const SNvNavResult*);
    } kSentences[] = {{NV_NMEA_GGA, WriteGga}, {NV_NMEA_GSA, WriteGsa}, {NV_NMEA_RMC, WriteRmc},
                      {NV_NMEA_GLL, WriteGll}, {NV_NMEA_VTG, WriteVtg}, {NV_NMEA_ZDA, WriteZda}};
    for (const auto& s : kSentences) {
        if ((NvNmeaSentenceMask(nmea) & s.bit) == 0) continue;
        const NvStatus status = s.write(nmea, &r);
        // The first failed sentence ends the group; those after it are not tried.
        if (status < 0) return status;
    }
    return ENvOk;
}

// Prints up to four satellites per sentence and keeps the order of the previous call, so a
// satellite does not jump between fields as others come and go. The order printed is saved in
// gsvOrder at the end.
NvStatus NvNmeaWriteGsv(SNvNmea* nmea, const SNvSatInfoResult* result) {
    if (nmea == nullptr || result == nullptr) return ENvInvalidArgument;
    // slot[number] = entry index + 1. Entries whose number the table cannot
    // hold are left out, and so is all but the last of a repeated number, so
    // the counts in the header always match the satellites printed.
    uint8_t slot[kNvNmeaGsvOrderSize + 1] = {};
    const uint32_t entries = result->count < kNvSatInfoMax ? result->count : kNvSatInfoMax;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t number = result->entries[i].satellite;
        if (number >= 1 && number <= kNvNmeaGsvOrderSize)
            slot[number] = static_cast<uint8_t>(i + 1);
    }
    uint32_t n = 0;
    for (uint32_t s = 1; s <= kNvNmeaGsvOrderSize; ++s)
        if (slot[s] != 0) ++n;

    // Rounds up: 9 satellites need (9 + 3) / 4 = 3 sentences. With none in view one sentence still
    // goes out, to report the zero.
    const uint32_t sentences = n == 0 ? 1 : (n + 3) / 4;
    uint8_t order[kNvNmeaGsvOrderSize] = {};
    uint32_t picked = 0;
    // Lives outside the sentence loop, so the ascending search resumes where it stopped.
    uint32_t scan = 1;
    NvStatus result_status = ENvOk;
    for (uint32_t k = 1; k <= sentences; ++k) {
        uint32_t len = 0;
        ClearOutput(nmea);
        Add(nmea, &len, "$GPGSV,%1d,%1d,%02d,", sentences, k, n);
        if (n == 0) {
            result_status = NvNmeaSendSentence(nmea, len, 0);
            break;
        }
        for (uint32_t j = 0; j < 4 && picked < n; ++j) {
            uint8_t number = 0;
            // The saved order is used up first, passing over satellites no longer present. With
            // 12, 5, 7 saved and 3, 5, 12 now in view, this yields 12 and 5, skips 7, and the scan
            // below then adds 3.
            while (nmea->gsvOrderIndex < kNvNmeaGsvOrderSize &&
                   nmea->gsvOrder[nmea->gsvOrderIndex] != 0) {
                const uint8_t candidate = nmea->gsvOrder[nmea->gsvOrderIndex++];
                if (candidate <= kNvNmeaGsvOrderSize && slot[candidate] != 0) {
                    number = candidate;
                    break;
                }
            }
            while (number == 0 && scan <= kNvNmeaGsvOrderSize) {
                if (slot[scan] != 0) number = static_cast<uint8_t>(scan);
                ++scan;
            }
            if (number == 0) break;  // cannot happen: n counts the set slots
            const SNvSatInfoEntry& e = result->entries[slot[number] - 1];
            // Marks the satellite as printed; without this the scan would find it again after the
            // saved order had already supplied it.
            slot[number] = 0;
            order[picked++] = number;
            long elevation = static_cast<int32_t>(e.elevation);
            if (elevation < 0) elevation += 90;
            long azimuth = e.azimuth;
            if (azimuth < 0) azimuth += 360;
            const int level = static_cast<int>(static_cast<uint32_t>(ToInt(e.level)) % 256u);
            // The sentence goes out when it is full or the satellites run out, and its last field
            // takes no trailing comma.
            const bool lastOfSentence = j == 3 || picked == n;
            Add(nmea, &len, lastOfSentence ? "%02d,%02ld,%03ld,%02d" : "%02d,%02ld,%03ld,%02d,",
                number, elevation, azimuth, level);
            if (lastOfSentence) {
                const NvStatus status = NvNmeaSendSentence(nmea, len, 0);
                // An error does not stop the loop, so the order is complete when it is saved
                // below.
                if (status < 0 && result_status == ENvOk) result_status = status;
            }
        }
    }
    // Zero ends the saved list, so the old one must be wiped first or its tail would follow a
    // shorter new one.
    std::memset(nmea->gsvOrder, 0, sizeof nmea->gsvOrder);
    std::memcpy(nmea->gsvOrder, order, picked);
    nmea->gsvOrderIndex = 0;
    return result_status;
}

NvStatus NvNmeaStateInit(SNvNmea* nmea, const SNvNmeaPort* port) {
    if (nmea == nullptr) return ENvNullPointer;
    // Overwrites everything, lock handles included, so this must not run on a state that is in
    // use. A zero handle afterwards means no lock, which NvNmeaStateDestroy relies on.
    std::memset(static_cast<void*>(nmea), 0, sizeof *nmea);
    if (port != nullptr) nmea->port = *port;
    nmea->bannerPending = 1;
    nmea->drReport = 1;
    NvStatus status = NvLockCreate(&nmea->sendLock, "NmeaSend");
    if (status < 0) return status;
    status = NvLockCreate(&nmea->inputLock, "NmeaInput");
    // Gives back the first lock when the second cannot be made, so a failed init leaves no lock
    // behind.
    if (status < 0) NvLockDestroy(&nmea->sendLock);
    return status;
}

NvStatus NvNmeaStateDestroy(SNvNmea* nmea) {
    if (nmea == nullptr) return ENvInvalidArgument;
    NvStatus status = ENvOk;
    // Both locks are destroyed even if the first attempt fails, and the first error is the one
    // returned.
    if (nmea->inputLock != 0) status = NvLockDestroy(&nmea->inputLock);
    if (nmea->sendLock != 0) {
        const NvStatus destroyed = NvLockDestroy(&nmea->sendLock);
        if (status >= 0) status = destroyed;
    }
    return status;
}

// Returns with sendLock held whatever the status, so NvNmeaSendEnd must follow even after an
// error. The lock covers the output buffer, which the banner uses too.
NvStatus NvNmeaSendBegin(SNvNmea* nmea) {
    NvLockAcquire(nmea->sendLock);
    if (nmea->bannerPending == 0) return ENvOk;
    const NvStatus status = NvNmeaSendBanner(nmea);
    // The banner stays pending after an error and is tried again at the next begin.
    if (status == ENvOk) nmea->bannerPending = 0;
    return status;
}

void NvNmeaSendEnd(SNvNmea* nmea) {
    NvLockRelease(nmea->sendLock);
}

// The key decides what type payload is cast to, so the two must match. This takes no lock itself;
// the output buffer it fills is shared. *produced says whether the key has a sentence form, not
// whether one was sent: it stays true on errors and when the mask has GSV off.
NvStatus NvNmeaSendMessage(SNvNmea* nmea, uint32_t key, void* payload, bool* produced) {
    *produced = true;
    // WriteProperty and WriteText do not clear the buffer themselves.
    ClearOutput(nmea);
    switch (key) {
        case NV_NMEA_KEY_PROPERTY:
            return WriteProperty(nmea, "VAL", payload);
        case NV_NMEA_KEY_STATUS:
            return WriteText(nmea, "PNVDS", payload, 0);
        case NV_NMEA_KEY_PROP_SET:
            return WriteProperty(nmea, "SET", payload);
        case NV_NMEA_KEY_PROP_GET:
        case NV_NMEA_KEY_PROP_GET_REQUEST:
            return WriteProperty(nmea, "GET", payload);
        case NV_NMEA_KEY_COMMAND:
            return NvNmeaSendPnvdc(nmea, static_cast<const SNvCommandData*>(payload));
        case NV_NMEA_KEY_NAV_RESULT:
            return NvNmeaWriteNavResult(nmea, static_cast<const SNvNavResult*>(payload));
        case NV_NMEA_KEY_SAT_INFO_RESULT: {
            const auto* sats = static_cast<const SNvSatInfoResult*>(payload);
            if (sats == nullptr) return ENvInvalidArgument;
            // Too large a count is only logged here; NvNmeaWriteGsv limits it before reading the
            // entries.
            if (sats->count > kNvSatInfoMax)
                NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a5U,%d,%d", sats->count,
                           kNvSatInfoMax);
            if ((NvNmeaSentenceMask(nmea) & NV_NMEA_GSV) == 0) return ENvOk;
            return NvNmeaWriteGsv(nmea, sats);
        }
        case NV_NMEA_KEY_XLOG:
            return WriteText(nmea, "PNVXL", payload, 1);
        case NV_NMEA_KEY_RAW_RESULT:
            *produced = false;
            return ENvOk;
        default:
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_COMM, __func__, "a61,%d", key);
            *produced = false;
            return ENvOk;
    }
}
