// Aiding while tracking: the decoding jobs. On JOBE, one at a time, each
// turns a satellite's correlator values into data bits, decodes them, stores
// what it found as aiding and updates what is still to be downloaded.
#include <algorithm>
#include <cstring>

#include "AidingWhileTracking.h"
#include "BitDetect.h"
#include "FmSatLists.h"
#include "FmSlots.h"
#include "FmSubframes.h"
#include "NvAgpsADM.h"
#include "NvAidingBits.h"
#include "NvAidingCallbacks.h"
#include "NvAidingEphemeris.h"
#include "NvAidingTlm.h"
#include "NvByteOrder.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvNavWords.h"

// DecodePage copies a transmitter's health block between the raw bytes in txHealth and this struct
// with memcpy in both directions, so a difference in size would read or write past one of them.
static_assert(sizeof(SNvSvHealthPages) == kNvAwtHealthBytes);

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// The kinds are single bits that select the sort of aiding in the store, clear, lookup and
// required calls. The two kUpdated bits below are a separate numbering, for aidingUpdatedMask.
constexpr uint32_t kKindAlmanac = 1;
constexpr uint32_t kKindEphemeris = 2;
constexpr uint32_t kKindIonosphere = 4;
constexpr uint32_t kKindBits = 512;
constexpr uint32_t kKindTlm = 1024;
constexpr uint32_t kUpdatedAlmanac = 0x1;
constexpr uint32_t kUpdatedEphemeris = 0x2;

// Both offsets give the place in the decoder buffer where the detected arrays begin. The bytes
// ahead of that place belong to the same allocation, but DecodeStart does not clear them.
constexpr uint32_t kSubframeBitsAt = 358;
constexpr uint32_t kTlmBitsAt = 77;
constexpr uint32_t kBitsRoom = kNvBitDetectMaxBits + 2;
// Empty entries ahead of the detected ones: a download capture starts after
// its subframe's first bits, and the word decoders read from the hand-over
// word's place on, which must not lie before the stream.
constexpr uint32_t kLead = 64;
// A bit lasts 20 ms, so a subframe of 300 bits takes 6 s and a frame of five subframes takes 30 s.
constexpr int32_t kSubframeBits = 300;
constexpr int32_t kFrameBits = 1500;
constexpr int64_t kWeekMs = 604800000;
constexpr uint8_t kMaxToa = 148;
// The raw bits kept of a subframe: words 3 to 10, the words that repeat
// while its issue of data stays.
constexpr int32_t kRawFirstBit = 60;
// Eight words of 30 bits, which RawBits packs into 30 bytes.
constexpr int32_t kRawBits = 240;

// The cast relies on the SNvJob being the start of the SNvAwtSubframeJob; a member placed ahead of
// it would shift the fields read here.
SNvAwtSubframeJob* Record(SNvJob* job) {
    return reinterpret_cast<SNvAwtSubframeJob*>(job);
}

// A view into the decoder buffer that owns nothing. DecodeEnd frees the memory behind both
// pointers, so a Detected must not be used after it.
struct Detected {
    const uint8_t* transitions = nullptr;  // kLead empty entries, then the detected ones
    const uint8_t* confidences = nullptr;
    uint32_t count = 0;    // entries, the lead included
    int32_t frameBit = 0;  // bit of the 30-s frame sent as the first detected bit
};

// The detection starts (NvFmAwtBitOffset) at the bit the satellite sent 60 ms
// before the snapshot's 20-ms epoch, a bit later for each 20 ms the offset
// moved on to stay inside the record: its bit of the frame.
int32_t FirstFrameBit(const SNvGpsTime& snapTime, float range) {
    // Milliseconds within the second, rounded to the nearest. With 100 s and 7 ms, m is 7 and sent
    // below becomes 99940; a range of 22000 km gives a tau of about 73.4, so x starts at 6.4 and
    // the loop adds nothing. 99940 modulo 30000 is 9940, which is bit 497 of the frame.
    const uint32_t m =
        static_cast<uint32_t>(static_cast<float>(snapTime.nanoseconds * 1e-6) + 0.5f);
    int64_t sent = static_cast<int64_t>(snapTime.seconds) * 1000 + m - m % 20 - 60;
    const float tau = range * 3.335641e-9f * 1000.0f;
    for (float x = (tau - static_cast<float>(m % 20)) - 60.0f; x < 0.0f; x += 20.0f) sent += 20;
    // Just after the start of a week sent is negative, and this moves it to the end of the week
    // before: -60 becomes 604799940, which gives bit 1497.
    sent = ((sent % kWeekMs) + kWeekMs) % kWeekMs;
    return static_cast<int32_t>((sent % 30000) / 20);
}

// Entry of the detected stream where the first bit of subframe index
// `index` (0..4) of the frame lies, the one nearest the stream's start; it
// may lie before the stream.
int32_t SubframeEntry(const Detected& d, uint32_t index) {
    // With frameBit 497, index 2 gives 600 - 497 = 103 and entry 167. Index 1 gives -197, wraps to
    // 1303, is brought back to -197 as the nearer one and ends at entry -133, ahead of even the
    // lead. With frameBit 302, index 1 gives entry 62, inside the lead and therefore usable.
    int32_t p = static_cast<int32_t>(index) * kSubframeBits - d.frameBit;
    p = ((p % kFrameBits) + kFrameBits) % kFrameBits;
    if (p >= kFrameBits / 2) p -= kFrameBits;
    return p + static_cast<int32_t>(kLead);
}

// Allocates the decoder buffer and runs the bit detection over the values
// from the record's first whole bit to the end of its stored blocks.
NvStatus DecodeStart(SNvEngineContext* c, SNvAwtSubframeJob* job, const char* name, uint32_t bitsAt,
                     uint8_t* workPad, uint32_t workPadSize, Detected* out) {
    // Leaves its working pointers in the shared area, which is why one decoding job at a time may
    // run. The caller has to run DecodeEnd afterwards, also when this fails, because a return
    // after the allocation leaves the buffer held.
    SNvAwtArea& a = c->flow->awt;
    void* block = nullptr;
    NvStatus st =
        NvMemoryAllocate(&block, bitsAt + 2 * (kLead + kBitsRoom), "AWT", name, __FILE__, __LINE__);
    // Kept before the status is checked and before the later failing returns, so that DecodeEnd
    // can find the block.
    a.decodeBuffer = static_cast<uint8_t*>(block);
    if (st < 0) return st;
    a.decodeBits = a.decodeBuffer + bitsAt;
    // The zeros form the empty lead of both arrays; the detector is handed the places behind the
    // leads.
    std::memset(a.decodeBits, 0, 2 * (kLead + kBitsRoom));
    a.decodeStatus = 0;
    uint32_t offset = 0;
    st = NvFmAwtBitOffset(c, job->snapTime, &offset, job->range);
    if (st < 0) return st;
    // The mode is the number of milliseconds one value covers, so a bit has 20 values in mode 1
    // and 10 in mode 2. The check also keeps 0 from reaching the divisions below.
    if (job->channelMode != 1 && job->channelMode != 2) return ENvGeneralFailure;
    a.samplesPerBit = 20u / job->channelMode;
    // Only the blocks the record holds: values past them are stale.
    const uint32_t stored =
        std::min<uint32_t>(job->blockCount * (512u / job->channelMode), kNvAwtJobValues);
    // The offset counts 2-ms steps.
    const uint32_t first = offset * (2u / job->channelMode);
    // The offset can lie beyond a short record. Without this check stored - first would wrap
    // around to a huge unsigned count.
    if (first >= stored) return ENvGeneralFailure;
    // Points into the job's own values without copying them, so the job record has to stay alive
    // until the detection is done.
    a.bitSamples = &job->values[first][0];
    // Capping the input at kNvBitDetectMaxBits bits keeps the detected entries within the
    // kBitsRoom places that each array has.
    a.bitSampleCount = std::min<uint32_t>(stored - first, kNvBitDetectMaxBits * a.samplesPerBit);
    a.bitDoppler = job->dopplerOffset;
    SNvBitDetectInput in{a.bitSamples, static_cast<int32_t>(a.bitSampleCount), a.bitDoppler,
                         static_cast<int32_t>(a.samplesPerBit)};
    SNvBitDetectResult r{};
    r.transitions = a.decodeBits + kLead;
    // The second array follows the whole first one, lead included, and has a lead of its own.
    r.confidences = a.decodeBits + kLead + kBitsRoom + kLead;
    st = NvFmFlowServices().sp.bitDetect(workPad, static_cast<int32_t>(workPadSize), &in, 1, &r);
    if (st < 0) return st;
    // The detector can return a good status and still have found no bits, which counts as a
    // failure here.
    if (r.valid != 1 || r.count <= 0) return ENvGeneralFailure;
    // Both pointers step back over the lead so that an entry number from SubframeEntry indexes
    // them directly. The output is filled in on success alone.
    out->transitions = r.transitions - kLead;
    out->confidences = r.confidences - kLead;
    out->count = static_cast<uint32_t>(r.count) + kLead;
    out->frameBit = FirstFrameBit(job->snapTime, job->range);
    return ENvOk;
}

// Frees what DecodeStart allocated and clears the pointers into it and into the job record.
// Without a buffer, as when decoding ended before DecodeStart, it has nothing to do and returns
// ENvOk.
NvStatus DecodeEnd(SNvAwtArea& a) {
    void* block = a.decodeBuffer;
    a.decodeBuffer = nullptr;
    a.decodeBits = nullptr;
    a.bitSamples = nullptr;
    if (block == nullptr) return ENvOk;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

// ---- Ephemeris subframes ------------------------------------------------------

// Words 3 to 10 of the subframe whose first bit lies at transition entry
// `start`: 240 bits packed least significant bit first. They are read as
// sent: the hand-over word's last bit, 0 by its parity, is the reference.
// False when the reception does not reach them.
bool RawBits(const Detected& d, int32_t start, uint8_t packed[NV_BITS_SUBFRAME_SIZE]) {
    // A change lies between two bits, so n entries describe n + 1 bits. For a subframe at entry
    // 64, from is 123 and the 241 bits needed, reference included, end at bit 363, so count must
    // be at least 363.
    const int32_t bitsHeld = static_cast<int32_t>(d.count) + 1;
    const int32_t from = start + kRawFirstBit - 1;
    if (from < static_cast<int32_t>(kLead) || from + 1 + kRawBits > bitsHeld) return false;
    // Place 0 takes the reference bit and places 1 to 240 the data, hence the 1 + i below.
    uint8_t bits[kRawBits + 1] = {};
    NvFmFlowServices().nav.navBitsDifferentialDecode(d.transitions + from, bits, nullptr,
                                                     kRawBits + 1);
    // Cleared first because the loop only sets bits. Data bit 10, for example, goes to bit 2 of
    // byte 1.
    std::memset(packed, 0, NV_BITS_SUBFRAME_SIZE);
    for (int32_t i = 0; i < kRawBits; ++i)
        if (bits[1 + i] != 0) packed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return true;
}

// Decodes one subframe and lets the decoder say which of the satellite's three are still missing.
// The answer goes into the sfNeed masks, the raw bits are stored for a subframe that is complete,
// and the ephemeris is stored once none is missing.
void EphemerisDecode(SNvEngineContext* c, SNvAwtSubframeJob* job, uint8_t* workPad, uint32_t size) {
    const uint8_t prn = job->prn;
    const uint32_t bit = NvFmPrnBit(prn);
    const uint32_t index = job->subframeIndex;
    Detected d;
    if (NvFmFlowServices().aiding.subframeDecode == nullptr ||
        DecodeStart(c, job, "EphemerisSF", kSubframeBitsAt, workPad, size, &d) < 0) {
        // Nothing was decoded, so the subframe is marked as required again.
        c->flowInputs.sfNeed[index].required.fetch_or(bit);
        return;
    }
    // Bit k of s stands for subframe index k still being needed. It starts with all three set,
    // which is also what the trace shows when the decoder is not called.
    uint32_t s = 7;
    int32_t start = SubframeEntry(d, index);
    // A subframe that starts before the lead is not in this capture.
    const NvStatus st = start < 0 ? ENvGeneralFailure
                                  : NvFmFlowServices().aiding.subframeDecode(
                                        c, prn, index, d.transitions, d.confidences, d.count,
                                        workPad, size, &s, &start);
    const int b2 = (s >> 2) & 1, b1 = (s >> 1) & 1, b0 = s & 1;
    if (st < 0) {
        c->flowInputs.sfNeed[index].required.fetch_or(bit);
        FM_TRACE(3, "auP,%d,%d,%d,%d,%d,%d", prn, index, s, b2, b1, b0);
        return;
    }
    FM_TRACE(5, "auO,%d,%d,%d,%d,%d,%d", prn, index, s, b2, b1, b0);
    // The result can change the need for the other two subframes as well. With s = 5, indexes 0
    // and 2 become required and index 1 is done.
    for (uint32_t k = 0; k < 3; ++k) {
        if ((s >> k) & 1u)
            c->flowInputs.sfNeed[k].required.fetch_or(bit);
        else
            c->flowInputs.sfNeed[k].required.fetch_and(~bit);
    }
    // Tested after the loop above, so it sees the new state: raw bits are kept for a subframe the
    // decoder no longer asks for.
    if ((c->flowInputs.sfNeed[index].required.load() & bit) == 0) {
        SNvBitsSubframeUpdate raw{};
        raw.svId = prn;
        raw.subframe = static_cast<uint8_t>(index);
        // The merge's words first: they passed their parity.
        if (NvFmDecodedSubframeBits(c, prn, index, raw.data) == ENvOk ||
            RawBits(d, start, raw.data)) {
            NvFmFlowServices().aiding.aidingStore(c, kKindBits, NV_AIDING_SET_ONE, &raw,
                                                  &job->snapTime, 1);
            // The field is a plain integer, and the atomic_ref makes this single update atomic.
            std::atomic_ref<uint32_t>(c->flow->tracking.deltaRangeSatsPrev).fetch_or(bit);
        } else {
            FM_TRACE(5, "auN,%d,%d,%d", prn, index, start);
        }
    }
    // Until all three subframes are in, the decode slot is kept so that the next job can add to
    // it.
    if (s != 0) return;
    if (NvFmFlowServices().aiding.ephemerisStore != nullptr &&
        NvFmFlowServices().aiding.ephemerisStore(c, prn, &job->snapTime) >= 0) {
        c->aidingUpdatedMask.fetch_or(kUpdatedEphemeris);
    } else {
        // Without a stored ephemeris the satellite's subframe and TLM requests are withdrawn. The
        // slot is released below in either case.
        for (uint32_t k = 0; k < 3; ++k) c->flowInputs.sfNeed[k].required.fetch_and(~bit);
        c->flowInputs.tlmRequired.fetch_and(~bit);
    }
    NvFmDecodeSlotClear(c->flow, prn);
}

// ---- Almanac pages ------------------------------------------------------------

SNvAlmanacCollection* ActiveAlmanac(SNvEngineContext* c) {
    // Null when the lookup fails, so callers have to test the pointer before using it.
    void* data = nullptr;
    if (NvFmFlowServices().aiding.admGetActiveData(c->admRecord, kKindAlmanac, &data) < 0)
        return nullptr;
    return static_cast<SNvAlmanacCollection*>(data);
}

SNvEphemerisCollection* ActiveEphemeris(SNvEngineContext* c) {
    void* data = nullptr;
    if (NvFmFlowServices().aiding.admGetActiveData(c->admRecord, kKindEphemeris, &data) < 0)
        return nullptr;
    return static_cast<SNvEphemerisCollection*>(data);
}

// Strictly later: an equal time gives false, which keeps a reference that was already taken from
// being taken again. Week 2200 at 0 s is later than week 2199 at 600000 s.
bool Later(uint32_t week, uint32_t seconds, const SNvAwtRefTime& than) {
    return week > than.week || (week == than.week && seconds > than.seconds);
}

NvStatus AlmanacStore(SNvEngineContext* c, const SNvGpsTime& time, SNvAlmanacEntry* record) {
    FM_TRACE(5, "auH,%d,%d", record->svId, record->toa);
    return NvFmFlowServices().aiding.aidingStore(c, kKindAlmanac, NV_AIDING_SET_ONE, record, &time,
                                                 1);
}

// Stores a page of subject `subject` with the reference week of its transmitter.
void StoreWithReference(SNvEngineContext* c, SNvAlmanacEntry record, uint16_t week,
                        const SNvGpsTime& time) {
    // The record came by value, so setting the week leaves the caller's scratch or pending entry
    // as it was.
    record.week = week;
    NvFmAwtAlmanacPageDone(c, record.svId);
    AlmanacStore(c, time, &record);
    c->aidingUpdatedMask.fetch_or(kUpdatedAlmanac);
}

// A toa of kNvAwtNoToa marks a free place, and pendingCount is the number of places in use. The
// early return keeps the count right when nothing is waiting for the subject.
void DropPending(SNvAwtArea& a, uint8_t subject) {
    SNvAwtPendingPage& p = a.pendingPages[subject];
    if (p.almanac.toa == kNvAwtNoToa) return;
    p = SNvAwtPendingPage{};
    p.almanac.toa = kNvAwtNoToa;
    if (a.pendingCount > 0) --a.pendingCount;
}

// Health of satellite n as transmitter t's page 25 gives it.
void HealthApply(SNvEngineContext* c, uint8_t n, uint8_t t, const SNvGpsTime& time) {
    SNvAwtArea& a = c->flow->awt;
    const uint32_t bit = NvFmPrnBit(n);
    // The word for satellite n lies at byte 33 + n of the transmitter's block, so satellite 1 is
    // at byte 34.
    const uint8_t health = a.txHealth[t][33 + n];
    SNvAlmanacCollection* alm = ActiveAlmanac(c);
    SNvEphemerisCollection* eph = ActiveEphemeris(c);
    if (health != 0) {
        FM_TRACE(5, "auG,%d", n);
        // The stored ephemeris still calls the satellite healthy, which contradicts the page, so
        // all three subframes are requested again.
        if (eph != nullptr && eph->ephemeris[n].svId == n && eph->ephemeris[n].health == 0) {
            FM_TRACE(5, "auF,%d", n);
            for (uint32_t k = 0; k < 3; ++k) c->flowInputs.sfNeed[k].required.fetch_or(bit);
        }
        if (alm != nullptr) {
            SNvAlmanacEntry& e = alm->almanac[n];
            // Three cases: an entry already unhealthy gets the newer reference time, a healthy one
            // is marked but keeps its orbit, and an empty place gets a new entry with the health
            // word as its status.
            if (e.status != 0) {
                e.toa = a.almanacRef[t].toa;
                e.week = a.almanacRef[t].week;
                FM_TRACE(5, "auC,%d,%d,%d", n, e.toa, e.week);
            } else if (e.svId == n) {
                // The special status tells this mark from a health word that came with the data,
                // so that the entry can be restored once the satellite is healthy again.
                e.status = NV_ALMANAC_STATUS_MARKED;
                FM_TRACE(5, "auE,%d,%d", n, e.status);
            } else {
                a.almanacScratch = SNvAlmanacEntry{};
                a.almanacScratch.svId = n;
                a.almanacScratch.status = health;
                a.almanacScratch.week = a.almanacRef[t].week;
                a.almanacScratch.toa = a.almanacRef[t].toa;
                FM_TRACE(5, "auD,%d,%d", n, health);
                AlmanacStore(c, time, &a.almanacScratch);
            }
            alm->satMask &= ~bit;
        }
        // The almanac page of an unhealthy satellite counts as done, so it is no longer waited
        // for.
        NvFmAwtAlmanacPageDone(c, n);
        return;
    }
    // The stored ephemeris says unhealthy while the page says healthy, so it is out of date and is
    // cleared.
    if (eph != nullptr && eph->ephemeris[n].health != 0) {
        NvFmFlowServices().aiding.admClear(c->admRecord, kKindEphemeris, bit);
        FM_TRACE(5, "auB,%d", n);
        c->aidingUpdatedMask.fetch_or(kUpdatedEphemeris);
    }
    if (alm == nullptr) return;
    SNvAlmanacEntry& e = alm->almanac[n];
    // The marked entry kept its orbit, so resetting the status is enough to bring it back. This
    // has to come before the test below, which would otherwise clear the entry.
    if (e.status == NV_ALMANAC_STATUS_MARKED) {
        e.status = 0;
        alm->satMask |= bit;
        FM_TRACE(5, "auA,%d", n);
        c->aidingUpdatedMask.fetch_or(kUpdatedAlmanac);
    }
    // Here the status is a real health word, not the mark, and the entry is removed so that a new
    // one can take its place.
    if (e.status != 0) {
        NvFmFlowServices().aiding.admClear(c->admRecord, kKindAlmanac, bit);
        FM_TRACE(5, "auz,%d", n);
        c->aidingUpdatedMask.fetch_or(kUpdatedAlmanac);
    }
}

// After every page: the page-25 bookkeeping, the reference time a subframe 5
// page 25 brings, the pages waiting for it, and the health words.
void AlmanacReference(SNvEngineContext* c, SNvAwtSubframeJob* job, uint8_t oldKind,
                      bool* isPage25) {
    SNvAwtArea& a = c->flow->awt;
    const uint8_t t = job->prn;
    *isPage25 = job->page == 25;
    // Judging by the masks below, 2 means that page 25 of subframe 4 is held, 3 that of subframe
    // 5, and 1 both.
    const uint8_t k = a.txHealth[t][1];
    constexpr uint32_t kPage25 = 1u << 24;
    if (k == 2 || k == 1) a.sf4PagesWanted.fetch_and(~kPage25);
    if (k == 3 || k == 1) a.sf5PagesWanted.fetch_and(~kPage25);
    // The wanted masks above are updated after every page; what follows applies to page 25 alone.
    if (!*isPage25) return;
    // True when the page just decoded was that of subframe 5: either it is the one held so far, or
    // it completed a pair whose other half, kind 2, was there before. In the change from 3 to 1
    // the new page is subframe 4's and the scratch entry has no reference time.
    if (k == 3 || (k == 1 && oldKind == 2)) {
        const uint8_t toa = a.almanacScratch.toa;
        if (toa > kMaxToa) {
            FM_TRACE(4, "aut,%d,%d,%d", t, toa, a.almanacScratch.week);
        } else {
            const uint16_t week =
                NvFmAwtWeekNear(static_cast<uint8_t>(a.almanacScratch.week), job->snapTime.week);
            a.almanacRef[t] = {toa, week};
            a.almanacRefKnown |= 1;
            FM_TRACE(5, "auw,%d,%d,%d", t, toa, week);
            // Goes through the places until none is in use. Pages from other transmitters stay,
            // because their week has to come from their own transmitter's reference.
            for (uint8_t subject = 1; subject <= 32 && a.pendingCount != 0; ++subject) {
                SNvAwtPendingPage& p = a.pendingPages[subject];
                if (p.almanac.toa == kNvAwtNoToa || p.transmitter != t) continue;
                FM_TRACE(5, "auv,%d,%d,%d,%d", subject, p.almanac.toa, t, week);
                // Stored before it is dropped, since p refers to the place that DropPending
                // resets.
                StoreWithReference(c, p.almanac, week, job->snapTime);
                DropPending(a, subject);
            }
            // toa counts steps of 4096 s, so a toa of 147 is 602112 s into the week.
            const uint32_t seconds = toa * 4096u;
            if (Later(week, seconds, a.newestAlmanacRef)) {
                a.newestAlmanacRef = {week, seconds, 0};
                FM_TRACE(5, "auu,%d,%d,%d,%d", t, toa, week, seconds);
            }
        }
    }
    const SNvAwtAlmanacRef& ref = a.almanacRef[t];
    const uint32_t seconds = ref.toa * 4096u;
    // Health is applied once both page 25 halves and a reference week are there, and only for a
    // reference later than the last one applied. An older transmitter reference therefore cannot
    // undo newer health, and a repeated page does not run the 32 satellites again.
    if (k == 1 && ref.week != 0 && ref.toa <= kMaxToa && Later(ref.week, seconds, a.healthRef)) {
        for (uint8_t n = 1; n <= 32; ++n) HealthApply(c, n, t, job->snapTime);
        FM_TRACE(5, "aus,%d", t);
        a.healthRef = {ref.week, seconds, 0};
    }
}

// Page 18: the ionosphere (when wanted) and the leap seconds.
NvStatus IonoLeapStore(SNvEngineContext* c, SNvAwtSubframeJob* job, uint8_t flags,
                       const SNvUtcParameters& utc, bool* handled) {
    SNvAwtArea& a = c->flow->awt;
    NvStatus result = ENvOk;
    if (flags & 0x2) {
        // No request is pending, so the data manager is asked whether it needs the ionosphere. If
        // not, the result becomes a failure that skips the store below, but the leap seconds are
        // still looked at.
        if (c->flowInputs.ionosphereRequired.load() == 0) {
            uint32_t required = 0;
            NvFmFlowServices().aiding.admCheckRequired(c->admRecord, kKindIonosphere,
                                                       &a.lastTimeEstimate, &required, 0);
            if (required == 0) result = ENvGeneralFailure;
        }
        *handled = true;
    }
    if (flags & 0x3) {
        uint8_t stored[4] = {};
        NvTimeUtcParamsGet(stored);
        // The stored parameters hold the week in the first two bytes, low byte first, and the leap
        // seconds as a signed third byte.
        const uint16_t storedWeek = NvGetLe16(stored);
        const int8_t storedLeap = static_cast<int8_t>(stored[2]);
        const uint16_t checkWeek = a.lastTimeEstimate.week;
        // Also rewritten when the leap seconds agree but the stored week is behind, for example
        // 2190 against 2200, which keeps the stored week current.
        if ((utc.deltaTls != 0 && utc.deltaTls != storedLeap) || storedWeek == 0 ||
            storedWeek < checkWeek) {
            // The week goes in the low 16 bits and the leap seconds in the next eight. Week 2200
            // with 18 s gives 0x00120898. The cast to uint8_t keeps a negative value from
            // spreading its sign into the top byte.
            NvTimeUtcParamsSet(checkWeek |
                               (static_cast<uint32_t>(static_cast<uint8_t>(utc.deltaTls)) << 16));
            FM_TRACE(4, "aur,%d", utc.deltaTls);
        }
        *handled = true;
    }
    if (result >= 0 && (flags & 0x2)) {
        SNvIonosphere& iono = a.ionoRecord;
        iono.week = NvFmAwtWeekNear(static_cast<uint8_t>(iono.week), job->snapTime.week);
        // The same 4096-s steps as toa: 100000 s gives 24, and the end of the week gives 147,
        // which fits in the byte.
        iono.timeOfData = static_cast<uint8_t>(job->snapTime.seconds / 4096);
        FM_TRACE(5, "auq,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", iono.week, iono.timeOfData, iono.alpha[0],
                 iono.alpha[1], iono.alpha[2], iono.alpha[3], iono.beta[0], iono.beta[1],
                 iono.beta[2], iono.beta[3]);
        FM_TRACE(5, "aup,%d,%d", iono.week, iono.timeOfData);
        // The request is withdrawn on a successful store alone, so a failed one leaves it
        // standing.
        if (NvFmFlowServices().aiding.aidingStore(c, kKindIonosphere, NV_AIDING_SET_WHOLE, &iono,
                                                  &job->snapTime, 1) >= 0)
            c->flowInputs.ionosphereRequired = 0;
    }
    return result;
}

// Decodes the page from the place the capture's time gives its hand-over
// word into the decoder state; the decoder's status bits go to flags.
NvStatus DecodePage(SNvEngineContext* c, SNvAwtSubframeJob* job, const Detected& d, uint8_t* flags,
                    SNvUtcParameters* utc) {
    SNvAwtArea& a = c->flow->awt;
    SNvSubframeWords words{};
    const uint16_t n = static_cast<uint16_t>(d.count);
    // The entry of the last bit of word 1, right before the hand-over word. A subframe at entry 62
    // gives 91. The largest value is 749 + 64 + 29 = 842, so the 16-bit cast below loses nothing.
    const int32_t how = SubframeEntry(d, job->subframeIndex) - 1 + 30;
    if (how < 0) return ENvGeneralFailure;
    int16_t offset = static_cast<int16_t>(how);
    // The decoder gets the health words gathered so far from this transmitter and adds to them.
    // They are copied back even when it fails.
    SNvSvHealthPages health{};
    std::memcpy(&health, a.txHealth[job->prn], sizeof(health));
    const NvStatus st = NvFmFlowServices().nav.navBitsDecodeSubframe45(
        &words, nullptr, &c->spThresholds, d.transitions, d.confidences, n, &a.almanacScratch,
        &offset, flags, &a.ionoRecord, utc, &health);
    std::memcpy(a.txHealth[job->prn], &health, sizeof(health));
    a.decodeStatus = *flags;
    return st;
}

// refused: the page is not wanted and was not decoded.
NvStatus AlmanacDecode(SNvEngineContext* c, SNvAwtSubframeJob* job, uint8_t* workPad, uint32_t size,
                       bool* refused) {
    SNvAwtArea& a = c->flow->awt;
    const uint8_t t = job->prn;
    // Set first, because the required check below and IonoLeapStore both take their time from it.
    a.lastTimeEstimate = job->snapTime;
    const uint8_t subject = NvFmAwtAlmanacSubject(job->subframeIndex, job->page);
    SNvAlmanacCollection* alm = ActiveAlmanac(c);
    // A page is considered for refusal when it carries one satellite's almanac, that satellite's
    // stored status is 0 and no request for it is pending.
    if (subject != 0 && job->page != 25 && alm != nullptr && alm->almanac[subject].status == 0 &&
        (c->flowInputs.almanacRequiredMask.load() & NvFmPrnBit(subject)) == 0) {
        uint32_t required = 0;
        NvFmFlowServices().aiding.admCheckRequired(c->admRecord, kKindAlmanac, &a.lastTimeEstimate,
                                                   &required, NvFmPrnBit(subject));
        const SNvAlmanacEntry& e = alm->almanac[subject];
        // Guards the reference table. The lock ends with this block, so the detection further down
        // runs without it.
        std::lock_guard<std::mutex> hold(a.almanacLock);
        const SNvAwtAlmanacRef& ref = a.almanacRef[t];
        // Refused if the stored entry is at least as new as the transmitter's reference: with week
        // 2200 and toa 60 as reference, a stored toa of 60 or 61 in that week is enough. No buffer
        // exists yet at this point.
        if (required == 0 && (e.week > ref.week || (e.week == ref.week && e.toa >= ref.toa))) {
            NvFmAwtAlmanacPageDone(c, subject);
            *refused = true;
            return ENvGeneralFailure;
        }
    }
    Detected d;
    NvStatus result = DecodeStart(c, job, "AlmanacSF", kSubframeBitsAt, workPad, size, &d);
    std::lock_guard<std::mutex> hold(a.almanacLock);
    a.almanacScratch = SNvAlmanacEntry{};
    if (result >= 0) {
        // Read before DecodePage writes the new kind over it; AlmanacReference needs both to tell
        // which page 25 has arrived.
        const uint8_t oldKind = a.txHealth[t][1];
        uint8_t flags = 0;
        SNvUtcParameters utc{};
        result = DecodePage(c, job, d, &flags, &utc);
        if (result >= 0) {
            bool isPage25 = false;
            bool handled = false;
            AlmanacReference(c, job, oldKind, &isPage25);
            if (job->page != 25) result = IonoLeapStore(c, job, flags, utc, &handled);
            // What is left is an ordinary page with one satellite's almanac.
            if (!isPage25 && !handled) {
                SNvAlmanacEntry& s = a.almanacScratch;
                const uint8_t sv = s.svId;
                // The number comes from the received data and indexes pendingPages, so it has to
                // be within 1 to 32.
                if (sv >= 1 && sv <= 32) {
                    const SNvAwtAlmanacRef& ref = a.almanacRef[t];
                    // The page carries a toa but no week. If the toa differs from the
                    // transmitter's reference, the week is unknown, and the page waits for that
                    // transmitter's page 25.
                    if (s.toa != ref.toa) {
                        SNvAwtPendingPage& p = a.pendingPages[sv];
                        // One page waits per subject. A larger toa replaces it, an equal or
                        // smaller one is ignored, and the count grows only when the place was
                        // free.
                        if (p.almanac.toa == kNvAwtNoToa || p.almanac.toa < s.toa) {
                            if (p.almanac.toa == kNvAwtNoToa) ++a.pendingCount;
                            p.almanac = s;
                            p.transmitter = t;
                            FM_TRACE(5, "aul,%d,%d,%d,%d,%d", sv, s.toa, t, ref.toa, ref.week);
                        }
                    } else {
                        FM_TRACE(5, "aum,%d,%d,%d,%d", sv, s.toa, t, ref.week);
                        // The reference fits, so the page is stored at once and a page still
                        // waiting for the same satellite is dropped.
                        StoreWithReference(c, s, ref.week, job->snapTime);
                        DropPending(a, sv);
                    }
                } else {
                    FM_TRACE(5, "auk,%d,%d", subject, t);
                    result = ENvInvalidArgument;
                }
            }
        }
    }
    if (result < 0 && (a.decodeStatus & 0x3) == 0) FM_TRACE(5, "auj,%d,%d", subject, t);
    return result;
}

// ---- TLM ----------------------------------------------------------------------

void TlmDecode(SNvEngineContext* c, SNvAwtSubframeJob* job, uint8_t* workPad, uint32_t size) {
    Detected d;
    if (DecodeStart(c, job, "HandleTlm", kTlmBitsAt, workPad, size, &d) < 0) return;
    // Withdrawn as soon as bits were detected, whether or not the word then decodes. A failed
    // detection returns above and leaves the request standing.
    c->flowInputs.tlmRequired.fetch_and(~NvFmPrnBit(job->prn));
    // The word opens the first subframe that starts in the stream; the
    // decoder reads entry k as the change from bit k - 1 to bit k.
    int32_t at = SubframeEntry(d, static_cast<uint32_t>(d.frameBit / kSubframeBits + 1) % 5);
    // The index above names the subframe after the current one. If the stream begins exactly on a
    // subframe, that skips one too many: frameBit 300 gives entry 364, and stepping back gives 64,
    // the first detected entry.
    if (at - kSubframeBits >= static_cast<int32_t>(kLead)) at -= kSubframeBits;
    uint8_t changes[30] = {};
    const bool held = at >= static_cast<int32_t>(kLead) && at + 29 <= static_cast<int32_t>(d.count);
    // Moved by one place, because the detector's entry at + k is the change after bit k. Place 0
    // stays 0, as the change into the word's first bit is not taken over.
    for (int32_t k = 0; held && k < 29; ++k) changes[k + 1] = d.transitions[at + k];
    uint32_t word = 0;
    const NvStatus st =
        held ? NvFmFlowServices().nav.navBitsDecodeTlmWord(changes, &word) : ENvGeneralFailure;
    FM_TRACE(5, "aui,% 2d,%08X", job->prn, word);
    if (st < 0) return;
    SNvTlmEntry entry{};
    entry.svId = job->prn;
    entry.state = 1;
    entry.tlmWord = word;
    entry.time = job->snapTime;
    NvFmFlowServices().aiding.aidingStore(c, kKindTlm, NV_AIDING_SET_ONE, &entry, &job->snapTime,
                                          1);
}

// The satellite number goes on to index tables and form mask bits, and the index range keeps an
// ephemeris job from being given an almanac subframe or the reverse.
bool Usable(void* context, SNvJob* job, uint32_t firstIndex, uint32_t lastIndex) {
    if (context == nullptr || job == nullptr) return false;
    const SNvAwtSubframeJob* r = Record(job);
    return r->prn >= 1 && r->prn <= 32 && r->subframeIndex >= firstIndex &&
           r->subframeIndex <= lastIndex;
}

}  // namespace

// Takes subframe indexes 0 to 2. A failed decode shows in the sfNeed masks and not in the return
// value, which is the status of freeing the buffer.
NvStatus NvFmAwtEphemerisSubframeJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    if (!Usable(context, job, 0, 2)) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(context);
    EphemerisDecode(c, Record(job), workPad, size);
    return DecodeEnd(c->flow->awt);
}

// Takes subframe indexes 3 and 4. Of the decoding outcomes, a refused page alone is returned as a
// failure.
NvStatus NvFmAwtAlmanacSubframeJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    if (!Usable(context, job, 3, 4)) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(context);
    bool refused = false;
    AlmanacDecode(c, Record(job), workPad, size, &refused);
    const NvStatus freed = DecodeEnd(c->flow->awt);
    return refused ? ENvGeneralFailure : freed;
}

// Checks the satellite number but not the subframe index, because TlmDecode works out from the
// capture's time which subframe to read.
NvStatus NvFmAwtTlmJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    if (context == nullptr || job == nullptr || Record(job)->prn < 1 || Record(job)->prn > 32)
        return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(context);
    TlmDecode(c, Record(job), workPad, size);
    return DecodeEnd(c->flow->awt);
}
