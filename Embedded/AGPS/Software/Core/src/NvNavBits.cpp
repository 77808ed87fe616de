/*
 * Predicts GPS navigation-message bits so that a tracker can know them before they arrive, and
 * holds a few small time, filter and dispatch helpers. NvNavBitsPredict is the entry for a
 * two-word window: in a second that starts a subframe it builds the HOW from the time alone,
 * otherwise it copies stored data bits. NvNavBitsPredictSnap and NvNavBitsExtract do the
 * stored-bit part for a short window that starts anywhere in the second. NvNavBitsParity works on
 * the 60-entry array NvNavBitsPredict fills, so it has to run after it.
 */
#include "NvNavBits.h"
#include "NvTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvFmContext.h"
#include "NvLog.h"
#include "NvNavTracking.h"

namespace {

constexpr uint32_t kSubframeBytes = NV_BITS_SUBFRAME_SIZE;

int8_t Bit(uint32_t value) {
    return value ? 1 : -1;
}
// An unpredicted entry (0) reads as a 0 bit here, the same as -1.
uint32_t One(int8_t b) {
    return b > 0 ? 1u : 0u;
}

// The range keeps both indexings within bounds: the telemetry words are stored at satellite - 1,
// the subframe records at the satellite number itself.
bool ValidSatellite(uint32_t s) {
    return s >= 1 && s <= 32;
}

// Only a subframe received counts: the satellite's mask bit comes with the
// first of its three.
bool Stored(const SNvBitsRecord* record, uint32_t satellite, uint32_t subframe) {
    return ValidSatellite(satellite) && NvAidingBitsSubframeStored(record, satellite, subframe);
}

// The producer packs subframe bit 23 + 8i + j into bit j of byte i.
uint32_t StoredBit(uint8_t byte, uint32_t index) {
    return (byte >> (index % 8)) & 1u;
}

}  // namespace

NvStatus NvNavBitsBuildTlmHow(uint32_t tow, uint8_t antiSpoof, int8_t* out, uint32_t* valid) {
    if (out == nullptr || valid == nullptr) return ENvInvalidArgument;
    // The HOW carries the count of the next subframe's start in units of 6 s, sent most
    // significant bit first. For tow 36 the count is 42 / 6 = 7, and the subframe id below is 6 /
    // 6 + 1 = 2.
    const uint32_t count = (tow + 6) / 6;
    for (uint32_t i = 0; i < 17; ++i) out[i] = Bit((count >> (16 - i)) & 1u);
    out[17] = Bit(0);
    out[18] = Bit(antiSpoof);
    const uint32_t id = (tow % 30) / 6 + 1;
    for (uint32_t i = 0; i < 3; ++i) out[19 + i] = Bit((id >> (2 - i)) & 1u);
    *valid = 1;
    return ENvOk;
}

// Writes the HOW bits from bit e onwards, so the number written varies and the caller must read
// *count: 22 at e = 1, none once e passes 19, with *valid still 1.
NvStatus NvNavBitsPredictWord(uint32_t tow, uint32_t ns, uint8_t antiSpoof, int8_t* out,
                              uint32_t* valid, uint32_t* count) {
    if (out == nullptr || valid == nullptr || count == nullptr) return ENvInvalidArgument;
    uint32_t towCount = 0;
    uint32_t e = 0;
    uint32_t idTow = tow;
    if (tow % 6 == 0) {
        towCount = (tow + 6) / 6;
        e = 1;
        // The first word lasts 600 ms, and up to 680 ms the whole HOW is given. After that one
        // more bit is skipped for every 20 ms: at 750 ms, 71 / 20 + 1 gives e = 4, so bits 1 to 3
        // are left out and 19 are written.
        if (ns > 680000000u)
            e = static_cast<uint32_t>((ns - 680000000u) / 1000000.0 + 1.0) / 20 + 1;
    } else {
        // In the seconds after the subframe's start, tow + 5 still divides to the same count: tow
        // 36 and tow 37 both give 7. The id is likewise taken from tow - 1, which lies in the same
        // subframe.
        towCount = (tow + 5) / 6;
        e = ns / 20000000u + 16;
        idTow = tow - 1;
    }
    uint32_t n = 0;
    if (e <= 17) {
        for (uint32_t i = e; i <= 17; ++i) out[n++] = Bit((towCount >> (17 - i)) & 1u);
        out[n++] = Bit(0);
    }
    if (e <= 18) out[n++] = Bit(antiSpoof);
    if (e <= 19) {
        const uint32_t id = (idTow % 30) / 6 + 1;
        for (uint32_t i = 0; i < 3; ++i) out[n++] = Bit((id >> (2 - i)) & 1u);
    }
    *count = n;
    *valid = 1;
    return ENvOk;
}

NvStatus NvNavBitsCheckPreamble(uint32_t satellite, const SNvTlmCollection* tlm, int8_t* out,
                                uint32_t* flag) {
    if (tlm == nullptr || out == nullptr || flag == nullptr) return ENvInvalidArgument;
    *flag = 0;
    if (!ValidSatellite(satellite)) {
        std::memset(out, 0, kNvWordBits);
        return ENvOk;
    }
    const uint32_t word = tlm->entries[satellite - 1].tlmWord;
    // Bit 29 of the word is the first one transmitted, so the 30 bits come out in the order they
    // are sent.
    for (uint32_t i = 0; i < kNvWordBits; ++i) out[i] = Bit((word >> (29 - i)) & 1u);
    static const int8_t kPreamble[8] = {1, -1, -1, -1, 1, -1, 1, 1};
    if (std::memcmp(out, kPreamble, 5) == 0) {
        *flag = 1;
        return ENvOk;
    }
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SP, "NvNavBitsCheckPreamble", "aF0,%d,%s",
               static_cast<int>(satellite), "Not ");
    // Without a match the caller still gets a usable pattern, the fixed preamble followed by ones,
    // and *flag at 0 tells it that the stored word was not used.
    std::memcpy(out, kPreamble, sizeof kPreamble);
    for (uint32_t i = 8; i < kNvWordBits; ++i) out[i] = 1;
    return ENvOk;
}

NvStatus NvNavBitsFromSubframe(uint32_t tow, uint32_t satellite, const SNvBitsRecord* record,
                               int8_t* out, uint32_t* valid) {
    if (out == nullptr || valid == nullptr) return ENvInvalidArgument;
    // Zeroed first, so a subframe that is not stored returns ENvOk and *valid 1 with every bit
    // marked as not predicted. Only subframes 4 and 5 clear *valid.
    std::memset(out, 0, kNvHowPrefixBits);
    const uint32_t s = (tow % 30) / 6;
    if (s >= 3) {
        *valid = 0;
        return ENvOk;
    }
    *valid = 1;
    if (!Stored(record, satellite, s)) return ENvOk;
    const uint8_t* bytes = record->subframes[satellite][s];
    uint8_t last = 0;
    for (uint32_t i = 0; i < kNvHowPrefixBits; ++i) {
        // A second holds 50 bits. One second into the subframe the window covers stored bits 20 to
        // 41, starting at bit 4 of byte 2. With tow % 6 at 0 the index would go negative and wrap
        // to 65506, beyond the store, and give only -1; NvNavBitsPredict sends those seconds to
        // NvNavBitsBuildTlmHow instead.
        const uint16_t f = static_cast<uint16_t>((tow % 6) * 50 - 30 + i);
        // Past the stored bytes the byte read last is used again.
        if (f / 8 < kSubframeBytes) last = bytes[f / 8];
        out[i] = Bit(StoredBit(last, f));
    }
    return ENvOk;
}

NvStatus NvNavBitsParity(int8_t* w, uint32_t previousWordPresent) {
    if (w == nullptr) return ENvInvalidArgument;
    if (!previousWordPresent) {
        // The last two data bits and the six parity bits depend on the end of the word before, so
        // without it they get a fixed 1.
        for (uint32_t i = 52; i < 60; ++i) w[i] = 1;
        return ENvOk;
    }
    const uint32_t p29 = One(w[28]), p30 = One(w[29]);
    uint32_t d[25] = {};
    for (uint32_t i = 1; i <= 22; ++i) d[i] = One(w[29 + i]);
    // Bits 23 and 24 carry no information: they are solved so that parity bits 29 and 30 come out
    // as 0. Bit 24 follows from the equation of bit 29 and has to come first, because bit 23, from
    // the equation of bit 30, uses it.
    d[24] = p30 ^ d[1] ^ d[3] ^ d[5] ^ d[6] ^ d[7] ^ d[9] ^ d[10] ^ d[14] ^ d[15] ^ d[16] ^ d[17] ^
            d[18] ^ d[21] ^ d[22];
    d[23] = p29 ^ d[3] ^ d[5] ^ d[6] ^ d[8] ^ d[9] ^ d[10] ^ d[11] ^ d[13] ^ d[15] ^ d[19] ^ d[22] ^
            d[24];
    const uint32_t d25 = p29 ^ d[1] ^ d[2] ^ d[3] ^ d[5] ^ d[6] ^ d[10] ^ d[11] ^ d[12] ^ d[13] ^
                         d[14] ^ d[17] ^ d[18] ^ d[20] ^ d[23];
    const uint32_t d26 = p30 ^ d[2] ^ d[3] ^ d[4] ^ d[6] ^ d[7] ^ d[11] ^ d[12] ^ d[13] ^ d[14] ^
                         d[15] ^ d[18] ^ d[19] ^ d[21] ^ d[24];
    const uint32_t d27 = p29 ^ d[1] ^ d[3] ^ d[4] ^ d[5] ^ d[7] ^ d[8] ^ d[12] ^ d[13] ^ d[14] ^
                         d[15] ^ d[16] ^ d[19] ^ d[20] ^ d[22];
    const uint32_t d28 = p30 ^ d[2] ^ d[4] ^ d[5] ^ d[6] ^ d[8] ^ d[9] ^ d[13] ^ d[14] ^ d[15] ^
                         d[16] ^ d[17] ^ d[20] ^ d[21] ^ d[23];
    // The equations above need the source bits; the transmitted ones are these inverted when the
    // previous word ended in a 1. The input w[30] to w[51] must therefore not be inverted yet, and
    // a second call on the same array would invert it again.
    for (uint32_t i = 1; i <= 24; ++i) w[29 + i] = Bit(d[i] ^ p30);
    w[54] = Bit(d25);
    w[55] = Bit(d26);
    w[56] = Bit(d27);
    w[57] = Bit(d28);
    w[58] = Bit(0);
    w[59] = Bit(0);
    return ENvOk;
}

NvStatus NvNavBitsPredict(uint32_t tow, uint8_t antiSpoof, uint32_t satellite,
                          uint32_t recordPresent, const SNvBitsRecord* record, int8_t* out,
                          uint32_t* valid) {
    if (out == nullptr || valid == nullptr) return ENvInvalidArgument;
    // The first word stays 0, not predicted, and so do the last eight entries until
    // NvNavBitsParity fills them.
    std::memset(out, 0, kNvTwoWordBits);
    if (tow % 6 == 0) return NvNavBitsBuildTlmHow(tow, antiSpoof, out + kNvWordBits, valid);
    if (recordPresent && record != nullptr)
        return NvNavBitsFromSubframe(tow, satellite, record, out + kNvWordBits, valid);
    *valid = 0;
    return ENvOk;
}

NvStatus NvNavBitsExtract(const uint8_t* bytes, int8_t* out, uint32_t maximum, int32_t startBit,
                          uint32_t* count) {
    if (bytes == nullptr || out == nullptr || count == nullptr) return ENvInvalidArgument;
    *count = 0;
    // A window that starts before the stored bits gives none at all, rather than only its later
    // part.
    if (startBit < 0) return ENvOk;
    for (uint32_t b = static_cast<uint32_t>(startBit); b / 8 < kSubframeBytes && *count < maximum;
         ++b) {
        out[(*count)++] = Bit(StoredBit(bytes[b / 8], b));
    }
    return ENvOk;
}

NvStatus NvNavBitsPredictSnap(uint32_t tow, uint32_t ns, uint32_t satellite,
                              const SNvBitsRecord* record, int8_t* out, uint32_t windowMs,
                              uint32_t* count) {
    if (out == nullptr || count == nullptr) return ENvInvalidArgument;
    *count = 0;
    const uint32_t s = (tow % 30) / 6;
    if (s >= 3 || !Stored(record, satellite, s)) return ENvOk;
    const int32_t ms = static_cast<int32_t>(ns / 1000000 + 1.0);
    // Two seconds into the subframe at 300 ms, ms is 301 and the start is 100 - 379 / 20 - 30 =
    // 52. In the subframe's first second the start is negative, so NvNavBitsExtract returns no
    // bits.
    const int16_t start =
        static_cast<int16_t>(static_cast<int32_t>(tow % 6) * 50 - (680 - ms) / 20 - 30);
    const uint32_t limit = std::min<uint32_t>(windowMs / 20, kNvHowPrefixBits);
    return NvNavBitsExtract(record->subframes[satellite][s], out, limit, start, count);
}

int32_t NvFmJumpFilter(float* state, float sample, float* out) {
    if (state == nullptr || out == nullptr) return 0;
    state[2] = state[1];
    state[1] = state[0];
    state[0] = sample;
    *out = sample;
    auto near = [](float a, float b) { return a - b > -0.1f && a - b < 0.1f; };
    // All three pairs are compared because neighbours can agree while the ends drift apart: 1.00,
    // 1.06, 1.12 fails on the last pair. After a jump the raw sample is passed on until three
    // close ones have followed each other.
    if (near(state[0], state[1]) && near(state[0], state[2]) && near(state[1], state[2])) {
        *out = (state[0] + state[1] + state[2]) * 0.33333334f;
        return 1;
    }
    return 0;
}

NvStatus NvFmTimeSubNanoseconds(SNvGpsTime* time, int32_t n) {
    if (time == nullptr) return ENvInvalidArgument;
    // The two quick cases stay within the second. A borrow or a carry, and n = 0, go through
    // NvTimeAddSeconds: 200 ns less 300 ns is one of these.
    if (n > 0 && time->nanoseconds > static_cast<uint32_t>(n)) {
        time->nanoseconds -= static_cast<uint32_t>(n);
        return ENvOk;
    }
    if (n < 0 && static_cast<int64_t>(time->nanoseconds) - n < NV_NANOSECONDS_PER_SECOND) {
        time->nanoseconds = static_cast<uint32_t>(static_cast<int64_t>(time->nanoseconds) - n);
        return ENvOk;
    }
    return NvTimeAddSeconds(time, -static_cast<double>(n) * 0.000000001);
}

NvStatus NvFmTimeAddSeconds(SNvGpsTime* time, int32_t ns, int32_t ms, double seconds) {
    if (time == nullptr) return ENvInvalidArgument;
    const double total =
        time->seconds + time->nanoseconds * 0.000000001 + seconds - (ms * 0.001 + ns * 0.000000001);
    // floor keeps the fraction positive for a negative total: -0.5 s becomes -1 and 0.5, which is
    // second 604799 of the week before.
    double whole = std::floor(total);
    const double fraction = total - whole;
    int64_t s = static_cast<int64_t>(whole);
    int32_t week = time->week;
    // Seconds outside the week carry into it.
    while (s < 0) {
        s += kNvSecondsPerWeek;
        --week;
    }
    while (s >= static_cast<int64_t>(kNvSecondsPerWeek)) {
        s -= kNvSecondsPerWeek;
        ++week;
    }
    // Checked before anything is written, so a failure leaves the time as it was.
    if (week < 0) return ENvGeneralFailure;
    time->week = static_cast<uint16_t>(week);
    time->seconds = static_cast<uint32_t>(s);
    // The factor just under 1e9 keeps a fraction below 1 from rounding up to a full second. The
    // result is cut off, so 0.5 gives 499999999.
    time->nanoseconds = static_cast<uint32_t>(std::fmod(fraction, 1.0) * 999999999.9999999);
    return ENvOk;
}

// The void pointers are cast unchecked, so each must point to exactly the type named below. The
// drift is narrowed to float and the hypothesis override to its low 8 bits.
NvStatus NvDspTrackBatchDispatch(const void* request, const uint8_t* samples, uint8_t* workArea,
                                 uint32_t workSize, void* thresholds, double drift,
                                 uint16_t* resultCount, void* results, void* auxiliary,
                                 float* frequencyOffset, uint8_t* wantedCount, void* satelliteList,
                                 void* candidates, const std::atomic<int32_t>* cancel,
                                 uint32_t hypothesisOverride, uint32_t earlyStop) {
    // The job's records, opaque to the flows, are the tracker's own.
    return NvTrackInBatches(
        static_cast<SNvSnapRequest*>(const_cast<void*>(request)), samples,
        reinterpret_cast<SNvTrackWork*>(workArea), workSize,
        static_cast<const SNvSnapThresholds*>(thresholds), static_cast<float>(drift), resultCount,
        static_cast<SNvSnapResult*>(results), static_cast<uint8_t*>(auxiliary), frequencyOffset,
        wantedCount, static_cast<const SNvSatPredictionList*>(satelliteList),
        static_cast<const SNvCandidateList*>(candidates), cancel,
        static_cast<uint8_t>(hypothesisOverride), static_cast<int32_t>(earlyStop));
}

// Passes the earlier state's result through unchanged; its own work is to clear the satellite mask
// when the run used kNvPredictLtEphemeris-type data.
NvStatus SyncSMTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (c != nullptr && c->working.useLtEphemeris) c->ephemerisSatMask = 0;
    return previousResult;
}
