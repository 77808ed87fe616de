// The time of week from the time-sync slots.
#include "AutonomousTime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "FmContext.h"
#include "FmSharedStates.h"
#include "FmSubframes.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvNavWords.h"

// Works out the GPS time of a capture's first sample and sets the engine clock and time reference
// from it. CalculateTimeSM prepares the work area, runs CalculateTimeDecodingSM once per time-sync
// slot, then combines the slot times. For a slot, the decoding machine finds the bit edge, detects
// the bits, decodes the hand-over word and saves a time. The steps pass data through the shared
// autonomous record and the current slot, chosen by timeSync.slotIndex, so their order matters. A
// failed slot adds no time, and the loop still goes on to the next one.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr int32_t kBitsPerSubframe = 300;
constexpr int64_t kSecondsPerSubframe = 6;
constexpr double kTravelTimeS = 0.075;
constexpr double kBitS = 0.02;
// Just under 1e9, so a fraction close to one second still truncates to at most 999999999 ns and
// never to a full second.
constexpr double kNanosecondScale = 999999999.9999999;
constexpr uint32_t kMaxResults = 4;
constexpr uint32_t kReferenceUncertaintyMs = 10;
constexpr int64_t kNanosPerMs = 1000000;
constexpr int64_t kWeekS = 604800;
// With this window a correction counts as a week crossing only beyond 604800 - 3600 = 601200 s in
// either direction.
constexpr int64_t kWeekEndWindowS = 3600;
constexpr uint32_t kValuesPerBit = 10;  // pair sums of 1-ms values
constexpr uint32_t kLongEdgeMs = 3072;
constexpr uint32_t kShortEdgeMs = 2048;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

SNvTimeSyncSlot& CurrentSlot(SNvEngineContext* c) {
    SNvTimeSyncArea& ts = c->flow->timeSync;
    // NvFmTimeSlotGuard stores the index before it tests it, so after the last slot the index can
    // equal the slot count. The clamp keeps the reference inside the array then.
    return ts.slots[std::min<uint32_t>(ts.slotIndex, kNvTimeSyncSlots - 1)];
}

// Slots the time calculation decodes: the channels but the noise channel, four at most.
uint32_t SlotsInUse(const SNvEngineContext* c) {
    const uint32_t channels = c->snapRequest.channelCount;
    // The zero test comes first because channels is unsigned: 0 - 1 would wrap and yield four
    // slots instead of none.
    return channels == 0 ? 0 : std::min<uint32_t>(channels - 1, kNvTimeSyncSlots);
}

}  // namespace

// A reference of -1 means that no slot has been decoded yet. Example: with reference 290 and shift
// 592, n is -302 / 300 = -1, so the shift becomes 292 and the subframe start moves back 6 s. The
// remaining 2 bits are within the tolerance.
NvStatus NvFmSlotShiftReconcile(int16_t* reference, int16_t* shift, int64_t* subframeStart) {
    if (reference == nullptr || shift == nullptr || subframeStart == nullptr)
        return ENvInvalidArgument;
    // The first decoded slot sets the reference.
    if (*reference == -1) {
        *reference = *shift;
        return ENvOk;
    }
    int32_t d = *shift;
    if (std::abs(*reference - d) <= kNvShiftTolerance) return ENvOk;
    const int32_t n = (*reference - d) / kBitsPerSubframe;
    d += kBitsPerSubframe * n;
    *subframeStart += kSecondsPerSubframe * n;
    // On this failure subframeStart may already have been moved while shift still holds its old
    // value. DecodeTheBits returns before it uses either.
    if (std::abs(*reference - d) > kNvShiftTolerance) {
        FM_TRACE(NVLOG_WARNING, "aT2,%d,%d", *reference, d);
        return ENvGeneralFailure;
    }
    FM_TRACE(NVLOG_INFO, "aT3,%d,%d,%d", *reference, d, n);
    *shift = static_cast<int16_t>(d);
    return ENvOk;
}

// Example: start 100002 s, edge 12 ms, shift 49 and no board offset give 100002 - 0.012 - 50 *
// 0.02 + 0.075 = 100001.063, so 100001 s and about 63 ms. The nanoseconds are truncated, not
// rounded.
void NvFmSlotFirstSampleTime(int64_t subframeStart, float edgeMs, int16_t shift,
                             uint32_t boardOffsetMs, uint32_t* seconds, uint32_t* nanoseconds) {
    double t = static_cast<double>(subframeStart) - static_cast<double>(edgeMs) * 0.001 -
               (static_cast<double>(shift) + 1.0) * kBitS + kTravelTimeS;
    t -= static_cast<double>(boardOffsetMs) * 0.001;
    // A subframe at second 0 with shift 49 and no edge or offset gives -0.925, which becomes
    // 604799.075. Without this step the cast of a negative value to unsigned would be undefined.
    if (t < 0.0) t += static_cast<double>(kWeekS);
    *seconds = static_cast<uint32_t>(std::floor(t));
    *nanoseconds = static_cast<uint32_t>(std::fmod(t, 1.0) * kNanosecondScale);
}

NvStatus NvFmTimeResultAdd(double* results, uint32_t* count, uint32_t seconds,
                           uint32_t nanoseconds) {
    if (results == nullptr || count == nullptr) return ENvInvalidArgument;
    // The caller's array must have room for kMaxResults values. A full list is left unchanged.
    if (*count >= kMaxResults) return ENvGeneralFailure;
    results[(*count)++] = static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
    return ENvOk;
}

NvStatus NvFmTimeResultsCombine(const double* results, uint32_t count, double* time) {
    if (results == nullptr || time == nullptr) return ENvInvalidArgument;
    if (count == 0) return ENvGeneralError;
    // A single slot is taken as it is, with nothing to check it against. From two slots on, a pair
    // has to agree.
    if (count == 1) {
        *time = results[0];
        return ENvOk;
    }
    // Pairs are tried in storage order and the first match wins, so a closer pair later on is not
    // looked for. Example: 100.000, 100.040 and 100.010 s: the first two are 40 ms apart, the
    // first and third 10 ms, so the result is 100.005 s.
    for (uint32_t j = 0; j < count; ++j) {
        for (uint32_t i = j + 1; i < count; ++i) {
            // The subtraction is done in double and only the small difference is narrowed; seconds
            // of week held in float would lose the milliseconds.
            const float difference = static_cast<float>(results[i] - results[j]);
            if (difference > -kNvSlotTimeAgreement && difference < kNvSlotTimeAgreement) {
                *time = (results[i] + results[j]) * 0.5;
                return ENvOk;
            }
        }
    }
    return ENvGeneralError;
}

// The division truncates toward zero, so the new nanoseconds lie between the old value and v and
// stay within one second. Example: old 61400000 and v 63700000 differ by 2300000, so two whole
// milliseconds are added, giving 63400000. The part of the old value below a millisecond is kept.
void NvFmTimeCorrectionOf(double x, uint32_t oldSeconds, uint32_t oldNanoseconds,
                          uint32_t* newSeconds, uint32_t* newNanoseconds, int32_t* correctionS,
                          int32_t* correctionNs) {
    const uint32_t s = static_cast<uint32_t>(std::floor(x));
    const uint32_t v = static_cast<uint32_t>(std::fmod(x, 1.0) * kNanosecondScale);
    // Signed: a new value below the old one must not wrap to seconds away.
    const int64_t delta = static_cast<int64_t>(v) - static_cast<int64_t>(oldNanoseconds);
    *newSeconds = s;
    *newNanoseconds = static_cast<uint32_t>(static_cast<int64_t>(oldNanoseconds) +
                                            delta / kNanosPerMs * kNanosPerMs);
    *correctionS = static_cast<int32_t>(static_cast<int64_t>(s) - static_cast<int64_t>(oldSeconds));
    // Rounds half away from zero on both sides: -2700000 ns becomes -3 ms. The two corrections
    // belong together and may differ in sign: from 999.999 s to 1000.001 s they are +1 s and -998
    // ms, which is 2 ms in all.
    const int64_t ms = delta >= 0 ? (delta + kNanosPerMs / 2) / kNanosPerMs
                                  : -((-delta + kNanosPerMs / 2) / kNanosPerMs);
    *correctionNs = static_cast<int32_t>(ms * kNanosPerMs);
}

// Example: an old time of 604799 s and a found time of 1 s give a correction of -604798 s. That
// becomes +2 s in the next week. Week 0 has no week before it, so there the correction stays
// unchanged. Run this after NvFmTimeCorrectionOf, whose seconds correction it adjusts.
uint16_t NvFmNearestWeek(uint16_t week, int32_t* correctionS) {
    // Only a clock that was near the week's end: a time far off says nothing of the week.
    if (*correctionS > kWeekS - kWeekEndWindowS && week > 0) {
        *correctionS -= static_cast<int32_t>(kWeekS);
        return static_cast<uint16_t>(week - 1);
    }
    if (*correctionS < -(kWeekS - kWeekEndWindowS)) {
        *correctionS += static_cast<int32_t>(kWeekS);
        return static_cast<uint16_t>(week + 1);
    }
    return week;
}

void NvFmTimeCorrectionApply(int32_t correctionS, int32_t correctionNs, SNvGpsTime* time) {
    // Seconds go first, and a failure there skips the milliseconds. The division is exact for a
    // correction from NvFmTimeCorrectionOf, which is a whole number of milliseconds.
    auto shift = [&](SNvGpsTime* t) {
        if (NvTimeAddWholeSeconds(t, correctionS) != ENvOk) return false;
        return NvTimeAddMilliseconds(t, correctionNs / 1000000) == ENvOk;
    };
    // Works on a copy because a failed attempt may have applied the seconds already. If the second
    // attempt from week 1 fails too, the caller's time stays as it was.
    SNvGpsTime moved = *time;
    if (!shift(&moved)) {
        moved = *time;
        moved.week = 1;
        if (!shift(&moved)) return;
    }
    *time = moved;
}

uint8_t NvFmSubframeIndex(int64_t seconds) {
    // The double remainder also handles a start that reconciliation moved below zero: -6 becomes
    // 604794, whose remainder by 30 is 24, so the index is 4.
    const int64_t s = ((seconds % kWeekS) + kWeekS) % kWeekS;
    return static_cast<uint8_t>((s % 30) / 6);
}

// PRN 0 never matches, so an unused slot finds no record. A record with the right PRN is passed
// over unless it is still in the preparing state. The pointer refers to the flow's own array, and
// the caller must not free it.
SNvFlowJobRecord* NvFmBitsRecordOf(SNvEngineContext* context, uint8_t prn, uint32_t count) {
    if (prn == 0) return nullptr;
    const uint32_t n = std::min<uint32_t>(count, kNvFlowJobRecords);
    for (uint32_t i = 0; i < n; ++i) {
        SNvFlowJobRecord& r = context->flow->jobRecords[i];
        if (r.prn == prn && r.header.state.load() == ENvJobPreparing) return &r;
    }
    return nullptr;
}

// Each millisecond takes two bytes, an (I, Q) pair, hence the factors of two. Example: 3072 ms
// with edge 12 leave 1530 pair sums, which is 153 bits. An odd millisecond at the end is dropped.
NvStatus NvFmBitsFromValues(const int8_t* values, uint32_t ms, uint32_t edge, float doppler,
                            const char* name, uint8_t* pad, uint32_t padSize,
                            SNvBitDetectInput* input, SNvBitDetectResult* result) {
    if (values == nullptr || pad == nullptr || input == nullptr || result == nullptr)
        return ENvInvalidArgument;
    // Must come before the unsigned subtraction below, which would wrap if the edge lay past the
    // last value.
    if (ms <= edge) return ENvGeneralFailure;
    void* block = nullptr;
    NvStatus st = NvMemoryAllocate(&block, 2 * ms, name, name, __FILE__, __LINE__);
    if (st < 0 || block == nullptr) return st < 0 ? st : ENvNoMemory;
    auto* copy = static_cast<int8_t*>(block);
    // The pair sum writes over its own input, so it works on a copy and the record keeps its 1-ms
    // values.
    std::memcpy(copy, values, 2 * ms);
    const uint32_t pairs = (ms - edge) / 2;
    st = NvFmPairSum(copy + 2 * edge, copy + 2 * edge, 2 * pairs);
    if (st >= 0) {
        input->values = copy + 2 * edge;
        // No more than the bits area has room for.
        input->valueCount =
            static_cast<int32_t>(std::min<uint32_t>(pairs, (kNvBitsRoom + 1) * kValuesPerBit));
        input->residualDopplerHz = doppler;
        input->valuesPerBit = kValuesPerBit;
        st = NvFmFlowServices().sp.bitDetect(pad, static_cast<int32_t>(padSize), input, 1, result);
    }
    // The values lie in the block freed next, so the pointer is cleared to leave nothing dangling
    // in the caller's input. valueCount stays, because NvFmHowDecode derives the number of bits
    // from it.
    input->values = nullptr;
    NvMemoryFree(&block, __FILE__, __LINE__);
    return st;
}

NvStatus NvFmHowDecode(SNvEngineContext* context, const SNvBitDetectInput& input,
                       const SNvBitDetectResult& result, uint32_t* start, int16_t* shift) {
    // Takes the smaller of the bits covered by the values and the detector's count. A negative
    // count becomes 0 before the cast, which would otherwise turn it into a huge number.
    const uint32_t bits =
        std::min<uint32_t>(static_cast<uint32_t>(input.valueCount) / kValuesPerBit,
                           static_cast<uint32_t>(std::max<int16_t>(result.count, 0)));
    // The words, subframe id and anti-spoof flag are received here and dropped; callers get just
    // the start and the shift.
    SNvSubframeWords words{};
    uint8_t id = 0, antiSpoof = 0;
    return NvFmFlowServices().nav.navBitsDecodeHow(
        &words, nullptr, &context->spThresholds, nullptr, nullptr, nullptr, result.transitions,
        result.confidences, static_cast<uint16_t>(bits), start, shift, &id, &antiSpoof);
}

// ---- Time calculation -------------------------------------------------------

NvStatus UpdateValidSatAndSafeBits(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    const uint32_t n = SlotsInUse(c);
    for (uint32_t k = 0; k < n; ++k) {
        SNvTimeSyncSlot& slot = c->flow->timeSync.slots[k];
        if (slot.prn < 1 || slot.prn > 32) continue;
        // A slot becomes ready for decoding once it has enough blocks, or at once when the frame
        // has been found. One that stays pending is kept out by NvFmTimeSlotPendingGuard.
        if (slot.blockCounter >= a.timeBlocks.load() || a.frameFound.load() != 0) slot.pending = 0;
    }
    return ENvOk;
}

NvStatus CalculateTimeInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    // The area must be larger than the head, since the rest of it serves as the detector's pad.
    if (a.bitsArea == nullptr || a.bitsAreaSize <= kNvBitsAreaHead) {
        FM_TRACE(NVLOG_ERROR, "aC0,%u", a.bitsAreaSize);
        return ENvNoMemory;
    }
    const NvStatus st = NvFmFlowServices().sp.detectSetDataPointer(a.bitsArea, 0);
    a.bitResult = SNvBitDetectResult{};
    // Both arrays point into the lent work area and are reused by every slot, so a slot's bits
    // must be decoded before the next slot is detected.
    a.bitResult.transitions = a.bitsArea + kNvBitsTransitionsAt;
    a.bitResult.confidences = a.bitsArea + kNvBitsConfidencesAt;
    a.bitInput = SNvBitDetectInput{};
    c->flow->timeSync.slotIndex = 0;
    a.timeSourceMask = 0;
    return st;
}

int NvFmTimeSlotGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    // The guard also selects the slot: the decoding states find theirs through this index, so it
    // has to be set before the nested machine runs.
    c->flow->timeSync.slotIndex = repeatCount;
    return repeatCount < SlotsInUse(c);
}

int NvFmTimeSlotPendingGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    return CurrentSlot(Ctx(context)).pending == 0;
}

NvStatus FindDeltaForTheFirstBit(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvTimeSyncSlot& slot = CurrentSlot(c);
    // The edge search covers 3072 ms once the capture has come that far, otherwise 2048 ms.
    // Example: two blocks of 1024 ms reach 2048, so the short length applies; a third block
    // switches to the long one.
    const uint32_t reached =
        static_cast<uint32_t>(c->flow->blockIndex) * c->snapRequest.blockLengthMs;
    const int32_t length =
        static_cast<int32_t>(reached >= kLongEdgeMs ? kLongEdgeMs : kShortEdgeMs);
    const SNvFlowJobRecord* record = NvFmBitsRecordOf(c, slot.prn, c->snapRequest.channelCount);
    // Without a record the slot keeps its earlier edge and this state still succeeds.
    // DetectingTheBitsNew then turns the slot down.
    if (record != nullptr) {
        int16_t unreliable = 0;
        slot.bitEdge = NvFmFlowServices().sp.bitSyncFindEdge(
            reinterpret_cast<const int8_t*>(record->blocks), 0, 0, slot.dopplerOffset, length, 1,
            a.bitsArea + kNvBitsAreaHead, &unreliable);
        FM_TRACE(NVLOG_DEBUG1, "aC1,%d,%d,%d", slot.prn, static_cast<int>(slot.bitEdge * 1000.0f),
                 unreliable);
    }
    a.bitInput.residualDopplerHz = slot.dopplerOffset;
    return ENvOk;
}

NvStatus DetectingTheBitsNew(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvTimeSyncSlot& slot = CurrentSlot(c);
    // Rounded to the nearest millisecond because detection starts at a whole value: 12.6 gives 13.
    // DecodeTheBits uses the unrounded edge for the time.
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(slot.bitEdge + 0.5f));
    // Once the frame is found, the length follows from the blocks needed for the time: 6 blocks
    // give 6144 ms. A negative block count becomes 0, and the length check below then fails the
    // slot.
    uint32_t n =
        a.frameFound.load() != 0
            ? static_cast<uint32_t>(std::max<int16_t>(a.timeBlocks.load(), 0)) * kNvHowBlockMs
            : c->snapRequest.snapLengthMs;
    // One (I, Q) pair a millisecond: the record holds no more than its area.
    n = std::min<uint32_t>(n, sizeof(SNvFlowJobRecord::blocks) / 2);
    const SNvFlowJobRecord* record = NvFmBitsRecordOf(c, slot.prn, c->snapRequest.channelCount);
    // Without its record the slot has no bits: decoding would read the
    // previous slot's again and count its time twice.
    if (record == nullptr) {
        FM_TRACE(NVLOG_WARNING, "aC5,%d", slot.prn);
        return ENvGeneralFailure;
    }
    if (n <= u) return ENvGeneralFailure;
    NvStatus st = ENvNoMemory;
    if (a.bitsAreaSize > kNvBitsAreaHead) {
        // The confidences are shared between slots, so those of the slot before are cleared first.
        std::memset(a.bitResult.confidences, 0, kNvBitsRoom);
        st = NvFmBitsFromValues(reinterpret_cast<const int8_t*>(record->blocks), n, u,
                                slot.dopplerOffset, "DETECT", a.bitsArea + kNvBitsAreaHead,
                                a.bitsAreaSize - kNvBitsAreaHead, &a.bitInput, &a.bitResult);
    }
    if (st < 0) FM_TRACE(NVLOG_WARNING, "aC2,%d,%d", slot.prn, st);
    return st;
}

// Needs the input and result that DetectingTheBitsNew left in the record. A failure on any path
// leads to the termination row, so SaveTimeResults never stores a time for this slot.
NvStatus DecodeTheBits(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvTimeSyncSlot& slot = CurrentSlot(c);
    if (a.bitsAreaSize <= kNvBitsAreaHead) {
        FM_TRACE(NVLOG_WARNING, "aC3,%d,%d", ENvNoMemory, slot.prn);
        return ENvNoMemory;
    }
    uint32_t start = 0;
    int16_t shift = 0;
    NvStatus st = NvFmHowDecode(c, a.bitInput, a.bitResult, &start, &shift);
    if (st < 0) {
        FM_TRACE(NVLOG_WARNING, "aC3,%d,%d", st, slot.prn);
        return st;
    }
    FM_TRACE(NVLOG_INFO, "aC4,%d,%d", slot.prn, shift);
    int64_t subframeStart = start;
    // The reference outlives the slot: the first one decoded sets it and the later ones are
    // measured against it. It is stored back before the status check, and a failed comparison
    // leaves its value unchanged.
    int16_t reference = a.dataBitShift.load();
    st = NvFmSlotShiftReconcile(&reference, &shift, &subframeStart);
    a.dataBitShift.store(reference);
    if (st < 0) {
        FM_TRACE(NVLOG_WARNING, "aC3,%d,%d", st, slot.prn);
        return st;
    }
    slot.dataBitShift = shift;
    // Taken after reconciliation, so it belongs to the subframe on the reference shift. Each
    // decoded slot overwrites it.
    a.subframeIndex = NvFmSubframeIndex(subframeStart);
    uint32_t boardOffset = 0;
    if (c->flow->common.boardOffsetSwitch)
        NvFmFlowServices().hw.hwGetBoardParam(c->hw, &boardOffset, 1, c->snapRequest.boardParamArg);
    // The hand-over word gives no week here; AnalyzeTimeResults takes it from the capture's time
    // tag.
    slot.time.week = 0;
    NvFmSlotFirstSampleTime(subframeStart, slot.bitEdge, shift, boardOffset, &slot.time.seconds,
                            &slot.time.nanoseconds);
    // PRN 1 sets bit 0 and PRN 32 bit 31. The range check keeps the shift count within the 32-bit
    // mask.
    if (slot.prn >= 1 && slot.prn <= 32) a.timeSourceMask |= 1u << (slot.prn - 1);
    return ENvOk;
}

NvStatus SaveTimeResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvTimeSyncArea& ts = c->flow->timeSync;
    const SNvTimeSyncSlot& slot = CurrentSlot(c);
    return NvFmTimeResultAdd(ts.results, &ts.resultCount, slot.time.seconds, slot.time.nanoseconds);
}

NvStatus AnalyzeTimeResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvTimeSyncArea& ts = c->flow->timeSync;
    // Set before the slots are combined, so it also holds when they disagree. timeSynchronised is
    // the flag that tells of success.
    a.timeComputed.store(1);
    double x = 0.0;
    if (NvFmTimeResultsCombine(ts.results, ts.resultCount, &x) != ENvOk) {
        FM_TRACE(NVLOG_ERROR, "aT4,%u", ts.resultCount);
        return ENvGeneralError;
    }
    const SNvAgpsHwTimeTag& tag = c->snapRequest.timeTag;
    SNvGpsTime fixed{tag.week, 0, 0};
    NvFmTimeCorrectionOf(x, tag.seconds, tag.nanoseconds, &fixed.seconds, &fixed.nanoseconds,
                         &a.timeCorrectionS, &a.timeCorrectionNs);
    // Has to run before the week is used below: the clock, the reference and the last estimate all
    // take the adjusted week.
    fixed.week = NvFmNearestWeek(fixed.week, &a.timeCorrectionS);
    // The new time is the capture's first sample, seconds ago by now: the
    // clock takes it carried to the counter's present reading, or it would
    // run behind (and the port's time back) until the first position.
    SNvGpsTime current = fixed;
    const SNvAgpsHwTimeTag at{tag.counter, fixed.week, fixed.seconds, fixed.nanoseconds};
    SNvAgpsHwTimeTag now{};
    // If the hardware reading fails, current keeps the capture's own time and the clock is set
    // from that.
    if (NvFmFlowServices().hw.hwGetGpsTime(c->hw, &at, &now) >= 0)
        current = SNvGpsTime{now.week, now.seconds, now.nanoseconds};
    NvTimeSetCurrent(&current, 1);
    // The platform clock goes through the host's clock callback.
    if (c->updateSystemTime) NvTimeSyncSystemClock();
    c->flow->lastTimeEstimate = fixed;
    // The reference pairs the capture's counter, passed as low and high 32 bits, with the time at
    // that same count. It therefore takes fixed, not the time carried forward for the clock. A
    // failure here does not stop the remaining steps; its status is returned at the end.
    const NvStatus st = NvFmFlowServices().core.timeReferenceSet(
        c, static_cast<uint32_t>(tag.counter), static_cast<uint32_t>(tag.counter >> 32), fixed.week,
        fixed.seconds, fixed.nanoseconds, kReferenceUncertaintyMs);
    {
        // The planned captures are tagged from the last reference: without
        // the new time they would keep the clock's old error.
        std::lock_guard<std::mutex> hold(c->timeReferenceLock);
        c->lastTimeReference = SNvTimeReferenceMark{tag.counter, fixed, kReferenceUncertaintyMs};
    }
    // Raised after the clock and the reference mark hold the new time, so that whoever sees the
    // flag set finds both updated.
    a.timeSynchronised.store(1);
    FM_TRACE(NVLOG_INFO, "aT5,%u,%u,%d,%d", fixed.seconds, fixed.nanoseconds, a.timeCorrectionS,
             a.timeCorrectionNs);
    NvFmFlowServices().core.sendStatus(c, "TS");
    ts.newReferenceCounter = tag.counter;
    ts.newReferenceTime = fixed;
    return st < 0 ? st : ENvOk;
}

NvStatus NvFmCalculateTime(SNvEngineContext* context, uint8_t* area, uint32_t size) {
    // The area is borrowed for the run. The record keeps pointers into it afterwards, and they are
    // good only as long as the caller's memory is.
    context->flow->autonomous.bitsArea = area;
    context->flow->autonomous.bitsAreaSize = size;
    return NvStateMachineRun(&CalculateTimeSM, context, 0,
                             static_cast<uintptr_t>(context->modeSwitchEvent.load()));
}

// ---- Tables -----------------------------------------------------------------

namespace {

#define H(fn) \
    { .handler = fn }
constexpr int32_t kAny = ENvAnyFailure;

namespace CalculateRow {
// The enumerators carry the names of the state functions, so each enum has its own namespace.
// Without it, H(...) in the tables could not name the functions unambiguously. The order must
// match kCalculateStates, because transitions and guards refer to rows by number.
enum : int16_t {
    UpdateValidSatAndSafeBits,
    CalculateTimeInitilize,
    CalculateTimeDecodingSM,
    AnalyzeTimeResults,
    StateMachineTermination,
    End
};
}  // namespace CalculateRow
// Success and failure both lead back to the same row, so one bad slot does not end the loop. The
// guard ends it when the slots run out.
const SNvStateTransition kSlotLoop[] = {{0, CalculateRow::CalculateTimeDecodingSM},
                                        {kAny, CalculateRow::CalculateTimeDecodingSM}};
const SNvStateGuard kSlotG[] = {{NvFmTimeSlotGuard, CalculateRow::AnalyzeTimeResults}};
namespace DecodingRow {
enum : int16_t {
    FindDeltaForTheFirstBit,
    DetectingTheBitsNew,
    DecodeTheBits,
    SaveTimeResults,
    StateMachineTermination,
    End
};
}  // namespace DecodingRow
const SNvStateGuard kPendingG[] = {
    {NvFmTimeSlotPendingGuard, DecodingRow::StateMachineTermination}};

// A failed step goes straight to the termination row, past the steps that depend on its data.
const SNvStateTransition kDecodingToStateMachineTermination[] = {
    {kAny, DecodingRow::StateMachineTermination}};
const SNvState kDecodingStates[] = {
    {ENvStateActionTransitions, H(FindDeltaForTheFirstBit), 1, kPendingG, 1,
     kDecodingToStateMachineTermination, 0, "FindDeltaForTheFirstBit"},
    {ENvStateActionTransitions, H(DetectingTheBitsNew), 0, nullptr, 1,
     kDecodingToStateMachineTermination, 0, "DetectingTheBitsNew"},
    {ENvStateActionTransitions, H(DecodeTheBits), 0, nullptr, 1, kDecodingToStateMachineTermination,
     0, "DecodeTheBits"},
    {ENvStateAction, H(SaveTimeResults), 0, nullptr, 0, nullptr, 0, "SaveTimeResults"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "StateMachineTermination"},
};
// Checks the number of rows, not their order: two swapped rows would still compile and send
// transitions to the wrong state.
static_assert(std::size(kDecodingStates) == DecodingRow::End);

}  // namespace

// Defined ahead of kCalculateStates, which nests this machine by its address.
const SNvStateMachine CalculateTimeDecodingSM = {"CalculateTimeDecodingSM", kDecodingStates,
                                                 std::size(kDecodingStates)};

namespace {

// Used by the initialisation row: without a usable work area neither the slot loop nor the
// analysis is entered.
const SNvStateTransition kCalculateToStateMachineTermination[] = {
    {kAny, CalculateRow::StateMachineTermination}};
const SNvState kCalculateStates[] = {
    {ENvStateAction, H(UpdateValidSatAndSafeBits), 0, nullptr, 0, nullptr, 0,
     "UpdateValidSatAndSafeBits"},
    {ENvStateActionTransitions, H(CalculateTimeInitilize), 0, nullptr, 1,
     kCalculateToStateMachineTermination, 0, "CalculateTimeInitilize"},
    {ENvStateNested, {.machine = &CalculateTimeDecodingSM}, 1, kSlotG, 2, kSlotLoop, 0, ""},
    {ENvStateAction, H(AnalyzeTimeResults), 0, nullptr, 0, nullptr, 0, "AnalyzeTimeResults"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "StateMachineTermination"},
};
static_assert(std::size(kCalculateStates) == CalculateRow::End);

#undef H

}  // namespace

const SNvStateMachine CalculateTimeSM = {"CalculateTimeSM", kCalculateStates,
                                         std::size(kCalculateStates)};
