// Download checks: what the tracking flows must still collect from the sky
// (subframes, TLM words, almanac pages, the ionosphere page), recomputed from
// the aiding data manager when a kind was refreshed.
#include <cstdint>

#include "NvAgpsADM.h"
#include "NvAidingAlmanac.h"
#include "NvAidingTlm.h"
#include "NvByteOrder.h"
#include "NvFmAiding.h"
#include "NvFmContext.h"
#include "NvFmDownloadMarks.h"
#include "NvFmTimeReference.h"
#include "NvLog.h"
#include "NvPredict.h"
#include "NvTime.h"
#include "trnPredict.h"

namespace {

// Kind bits, shared by the aidingDisable word, the aidingRequiredMask requests and the data
// manager queries, so one value has to mean the same kind in all three.
constexpr uint32_t kAlmanac = 0x1;
constexpr uint32_t kEphemeris = 0x2;
constexpr uint32_t kIonosphere = 0x4;
constexpr uint32_t kBits = 0x200;
constexpr uint32_t kTlm = 0x400;
constexpr uint32_t kNoUtcCheck =
    0x1000;  // AIDING-DISABLE: with kIonosphere, no ionosphere check at all
// Tested against bitsEnable only. It has the same value as kEphemeris but belongs to a different
// word, so the two can't be swapped.
constexpr uint32_t kBitsFromSky = 0x2;  // BITS-ENABLE
// 216000 s is 60 hours; an entry of exactly that age still counts as fresh.
constexpr uint32_t kTlmMaxAgeS = 216000;
// The masks hold one bit per satellite: 1..32.
constexpr uint8_t kLastSatellite = 32;
constexpr uint32_t kSubframes = 3;

__attribute__((format(printf, 3, 4))) void Trace(uint32_t level, const char* fn, const char* format,
                                                 ...) {
    va_list args;
    va_start(args, format);
    NvLogTraceV(level, NVLOG_MODULE_FM, fn, format, args);
    va_end(args);
}

// PRN 1 gives 0x1 and PRN 32 gives 0x80000000. PRN 0 or anything above 32 would be an undefined
// shift, so callers keep to 1..kLastSatellite.
uint32_t Bit(uint8_t prn) {
    return 1u << (prn - 1);
}

SNvGpsTime SnapTime(const SNvEngineContext* c) {
    return NvFmTagTime(c->snapRequest.timeTag);
}

// Satellites above CONFIG/ELEVATION-LIMIT at time t, and those of them whose
// orbit comes from ephemeris.
struct SSky {
    uint32_t above = 0;
    // A subset of above: a bit is set here only after the same bit was set there.
    uint32_t ephemeris = 0;
};

// Without a navigation record both masks stay empty, which the ephemeris and TLM checks treat as
// every satellite being below the limit, so they clear the marks.
SSky SkyAbove(SNvEngineContext* c, const SNvGpsTime& t) {
    SSky sky;
    if (c->navRecord == nullptr) return sky;
    SNvSatPredictionList list{};
    NvNavListSatsAboveMask(static_cast<SNvNavRecord*>(c->navRecord), &t,
                           c->working.elevationLimitRad, &list,
                           kNvPredictAlmanac | kNvPredictEphemeris | kNvPredictLtEphemeris);
    for (uint32_t i = 0; i < list.count && i < kNvPredMaxEntries; ++i) {
        const SNvSatPrediction& e = list.entries[i];
        // The list can hold numbers that have no bit in a 32-bit mask; they must be dropped before
        // Bit() shifts by them.
        if (e.prn < 1 || e.prn > kLastSatellite) continue;
        sky.above |= Bit(e.prn);
        if (e.source & kNvPredictUsedEphemeris) sky.ephemeris |= Bit(e.prn);
    }
    return sky;
}

// A failed query returns 0, the same as "nothing required", so an error never starts a download. A
// caller that must tell the two apart passes status.
uint32_t Required(SNvEngineContext* c, uint32_t kinds, const SNvGpsTime& t, uint32_t satMask,
                  NvStatus* status = nullptr) {
    uint32_t out = 0;
    const NvStatus st = NvAdmCheckRequired(c->admRecord, kinds, &t, &out, satMask);
    if (status != nullptr) *status = st;
    return st < 0 ? 0 : out;
}

void MarkSubframes(SNvEngineContext* c, uint8_t prn, bool set) {
    for (uint32_t k = 0; k < kSubframes; ++k) NvFmSubframeDownloadMark(&c->flowInputs, prn, k, set);
}

bool AnySubframeMarked(const SNvEngineContext* c, uint8_t prn) {
    for (uint32_t k = 0; k < kSubframes; ++k)
        if (NvFmSubframeDownloadIsMarked(&c->flowInputs, prn, k)) return true;
    return false;
}

enum class ETlm { kNone, kFresh, kOld };

// The working TLM entry of a satellite: none valid, valid and fresh, or old.
ETlm TlmEntry(SNvEngineContext* c, uint8_t prn, const SNvGpsTime& t) {
    ETlm out = ETlm::kNone;
    // The entry is read in place through the manager's pointer, so the lock is held until the last
    // field has been used.
    NvAdmLock(c->admRecord);
    void* data = nullptr;
    if (NvAdmGetActiveData(c->admRecord, kTlm, &data) == ENvOk && data != nullptr) {
        const SNvTlmEntry& e = static_cast<const SNvTlmCollection*>(data)->entries[prn - 1];
        if (e.svId == prn && e.state == 1) {
            int32_t age = 0;
            NvTimeDiffWholeSeconds(&t, &e.time, &age);
            // The cast keeps the comparison signed: a negative age counts as fresh, where an
            // unsigned comparison would turn it into a huge value and report kOld.
            out = age <= static_cast<int32_t>(kTlmMaxAgeS) ? ETlm::kFresh : ETlm::kOld;
        }
    }
    NvAdmUnlock(c->admRecord);
    return out;
}

// Only selects the trace text in the almanac check. The almanac array is indexed by the PRN
// itself, while TLM entries start at PRN - 1.
bool HasAlmanacEntry(SNvEngineContext* c, uint8_t prn) {
    bool out = false;
    NvAdmLock(c->admRecord);
    void* data = nullptr;
    if (NvAdmGetActiveData(c->admRecord, kAlmanac, &data) == ENvOk && data != nullptr)
        out = static_cast<const SNvAlmanacCollection*>(data)->almanac[prn].svId == prn;
    NvAdmUnlock(c->admRecord);
    return out;
}

}  // namespace

// Sorts each satellite into one of three cases: below the limit (all marks dropped), orbit from
// ephemeris (renewal of ephemeris or bits), or no ephemeris orbit (first collection, with its TLM
// mark). When the kind is disabled, existing marks stay untouched.
NvStatus NvFmCheckEphemerisRequired(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    const char* fn = "NvFmCheckEphemerisRequired";
    const uint32_t disabled = c->working.aidingDisable;
    if (disabled & kEphemeris) return ENvOk;
    const SNvGpsTime t = SnapTime(c);
    const SSky sky = SkyAbove(c, t);
    const uint32_t kinds = kEphemeris | ((c->working.bitsEnable & kBitsFromSky) ? kBits : 0);
    for (uint8_t prn = 1; prn <= kLastSatellite; ++prn) {
        const uint32_t bit = Bit(prn);
        if ((sky.above & bit) == 0) {
            NvFmTlmDownloadMark(c, prn, 0);
            MarkSubframes(c, prn, false);
            continue;
        }
        if (sky.ephemeris & bit) {
            // With bits enabled, kinds is 0x202. If only bits are missing, required is 0x200: the
            // trace says "Bits", yet the request raised is still kEphemeris, because both come
            // from the same subframes.
            const uint32_t required = Required(c, kinds, t, bit) & kinds;
            if (required == 0) {
                MarkSubframes(c, prn, false);
                continue;
            }
            c->aidingRequiredMask.fetch_or(kEphemeris);
            Trace(NVLOG_INFO, fn, "aDX,%s,%d", (required & kEphemeris) ? "Ephemeris" : "Bits", prn);
            // A set with any mark left is still being collected. Marking all three again would ask
            // once more for subframes whose marks are already cleared.
            if (!AnySubframeMarked(c, prn)) MarkSubframes(c, prn, true);
            continue;
        }
        // Collection is already under way, so only the request is repeated; the query and the TLM
        // step are skipped.
        if (AnySubframeMarked(c, prn)) {
            c->aidingRequiredMask.fetch_or(kEphemeris);
            continue;
        }
        if ((Required(c, kEphemeris, t, bit) & kEphemeris) == 0) continue;
        if ((disabled & kTlm) == 0) {
            switch (TlmEntry(c, prn, t)) {
                case ETlm::kFresh:
                    NvFmTlmDownloadMark(c, prn, 0);
                    break;
                case ETlm::kOld:
                    // The request and the trace go with the change from unmarked to marked, so
                    // repeated checks don't raise them again.
                    if (NvFmTlmDownloadIsMarked(c, prn) == 0) {
                        NvFmTlmDownloadMark(c, prn, 1);
                        c->aidingRequiredMask.fetch_or(kTlm);
                        Trace(NVLOG_INFO, fn, "aDZ,%d", prn);
                    }
                    break;
                case ETlm::kNone:
                    NvFmTlmDownloadMark(c, prn, 1);
                    break;
            }
        }
        MarkSubframes(c, prn, true);
        c->aidingRequiredMask.fetch_or(kEphemeris);
        Trace(NVLOG_INFO, fn, "aDY,%d", prn);
    }
    return ENvOk;
}

// Handles only satellites with an ephemeris orbit; for the others above the limit, the ephemeris
// check sets the TLM mark.
NvStatus NvFmCheckTlmRequired(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    const char* fn = "NvFmCheckTlmRequired";
    if (c->working.aidingDisable & kTlm) return ENvOk;
    const SNvGpsTime t = SnapTime(c);
    const SSky sky = SkyAbove(c, t);
    for (uint8_t prn = 1; prn <= kLastSatellite; ++prn) {
        const uint32_t bit = Bit(prn);
        if ((sky.above & bit) == 0) {
            NvFmTlmDownloadMark(c, prn, 0);
            continue;
        }
        if ((sky.ephemeris & bit) == 0) continue;
        // Only the presence of a valid entry matters here. Whether it is too old is left to the
        // data manager's answer, not to kTlmMaxAgeS.
        const bool valid = TlmEntry(c, prn, t) != ETlm::kNone;
        if (valid && (Required(c, kTlm, t, bit) & kTlm) == 0) {
            NvFmTlmDownloadMark(c, prn, 0);
            continue;
        }
        if (NvFmTlmDownloadIsMarked(c, prn) != 0) continue;
        NvFmTlmDownloadMark(c, prn, 1);
        c->aidingRequiredMask.fetch_or(kTlm);
        Trace(NVLOG_INFO, fn, valid ? "aDW,%d" : "aDV,%d", prn);
    }
    return ENvOk;
}

NvStatus NvFmCheckAlmanacRequired(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    const char* fn = "NvFmCheckAlmanacRequired";
    if (c->working.aidingDisable & kAlmanac) return ENvOk;
    const SNvGpsTime t = SnapTime(c);
    // The mask is rebuilt from zero on each run, so satellites whose almanac has arrived drop out
    // without being cleared one by one.
    c->flowInputs.almanacRequiredMask = 0;
    NvStatus last = ENvOk;
    // Elevation plays no part: almanac pages describe the whole constellation and can come from
    // any satellite in view.
    for (uint8_t prn = 1; prn <= kLastSatellite; ++prn) {
        // Each pass overwrites last, so the returned status is that of the query for satellite 32.
        if ((Required(c, kAlmanac, t, Bit(prn), &last) & kAlmanac) == 0) continue;
        c->flowInputs.almanacRequiredMask.fetch_or(Bit(prn));
        c->aidingRequiredMask.fetch_or(kAlmanac);
        Trace(NVLOG_INFO, fn, HasAlmanacEntry(c, prn) ? "aDT,%d" : "aDU,%d", prn);
    }
    return last;
}

NvStatus NvFmCheckIonosphereRequired(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    const char* fn = "NvFmCheckIonosphereRequired";
    const uint32_t disabled = c->working.aidingDisable;
    // Both bits are needed to skip: 0x1004 returns here, while 0x4 alone still runs the whole
    // check.
    if ((disabled & kIonosphere) && (disabled & kNoUtcCheck)) return ENvOk;
    const SNvGpsTime t = SnapTime(c);
    bool required = (Required(c, kIonosphere, t, 0) & kIonosphere) != 0;
    if (required) Trace(NVLOG_DEBUG1, fn, "aDR");
    // Zeroed first, so if nothing is filled in, the week reads as 0 and the page is requested.
    uint8_t utc[4] = {};
    NvTimeUtcParamsGet(utc);
    const uint32_t week = NvGetLe16(utc);
    // UTC parameters are broadcast on the same page as the ionosphere model, so missing or
    // outdated ones also call for it. With t.week at 2401, a stored week of 2400 requires the page
    // and 2401 does not.
    if (utc[2] == 0 || week == 0 || week < t.week) {
        Trace(NVLOG_DEBUG1, fn, "aDQ");
        required = true;
    }
    // Only raises the flag; when nothing is missing, an earlier ionosphereRequired is left as it
    // was.
    if (required) {
        c->aidingRequiredMask.fetch_or(kIonosphere);
        c->flowInputs.ionosphereRequired = 1;
        Trace(NVLOG_DEBUG1, fn, "aDP");
    }
    return ENvOk;
}
