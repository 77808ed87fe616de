// The engine's table of the flows' neighbours.
#include "NvFmFlowServices.h"

#include <cstring>

#include "BitSync.h"
#include "BitSync.h"
#include "FmSnapSolution.h"
#include "FmSubframes.h"
#include "NvAgpsADM.h"
#include "NvAidingBits.h"
#include "NvAidingTlm.h"
#include "NvBitMerge.h"
#include "NvCodePhaseSave.h"
#include "NvCommMgr.h"
#include "NvCompress.h"
#include "NvDspServices.h"
#include "NvFmAiding.h"
#include "NvFmCommand.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvFmFlows.h"
#include "NvFmNavInfo.h"
#include "NvFmTimeReference.h"
#include "NvHowCorrelate.h"
#include "NvNavBits.h"
#include "NvNavTracking.h"
#include "NvNavWords.h"
#include "NvNcFix.h"
#include "NvPredict.h"
#include "NvReprocess.h"
#include "NvSearch.h"
#include "NvStcNc.h"
#include "trnNavRecord.h"
#include "trnHeightCheck.h"
#include "trnRegression.h"

namespace {

// ---- Aiding while tracking: the decoding jobs ----
// The jobs hand over a reception as detected; the decode slot's merge needs
// the hand-over word's place in it, found here by decoding the word.
constexpr int16_t kHowAfterTlm = 30;
// Travels in the last field of the reception that SubframeDecode builds, so the merge gets it with
// every call.
constexpr int32_t kMergeResetCount = 10;

// Turns one reception into a merge call for a single subframe. subframeStart works both ways: on
// entry a value from 0 to count - 1 places the subframe, and any other value makes the code look
// for the hand-over word itself. On exit it holds the start in the same numbering, or -1 when no
// merge was reached.
NvStatus SubframeDecode(SNvEngineContext* context, uint8_t prn, uint32_t subframeIndex,
                        const uint8_t* transitions, const uint8_t* confidences, uint32_t count,
                        uint8_t* workPad, uint32_t workPadSize, uint32_t* missing,
                        int32_t* subframeStart) {
    // The count limit matters because navBitsDecodeHow takes a 16-bit length. A larger count would
    // be cut by the cast further down and only part of the bits would be looked at.
    if (context == nullptr || transitions == nullptr || confidences == nullptr ||
        missing == nullptr || subframeStart == nullptr || count > UINT16_MAX)
        return ENvInvalidArgument;
    // Both ways below fill tlm with the place just before the subframe's first packed entry, so
    // the code after the branch need not know which one ran.
    int16_t tlm = 0;
    // Stays 0 when the decoder found the word, since its place is then exact. Only a start placed
    // from time gets slack.
    int32_t span = 0;
    if (*subframeStart >= 0 && *subframeStart < static_cast<int32_t>(count)) {
        // Placed from the capture's time: the capture may hold no hand-over
        // word at all, and a few bits of slack are searched around it.
        tlm = static_cast<int16_t>(*subframeStart - 1);
        // This slack goes to the merge in the reception, not to the hand-over decoder, which is
        // not run on this path.
        span = 2;
    } else {
        *subframeStart = -1;
        // The words, the time of week and the anti-spoof flag are only there to satisfy the
        // decoder's parameters. Just tlm and id are used afterwards.
        SNvSubframeWords words{};
        uint32_t timeOfWeek = 0;
        uint8_t id = 0, antiSpoof = 0;
        // Called through the accessor and not as NvNavBitsDecodeHow directly, so a table installed
        // in place of the engine's also decides how the word is decoded here.
        const NvStatus found = NvFmFlowServices().nav.navBitsDecodeHow(
            &words, nullptr, &context->spThresholds, nullptr, nullptr, nullptr, transitions,
            confidences, static_cast<uint16_t>(count), &timeOfWeek, &tlm, &id, &antiSpoof);
        // The caller sees -1 in subframeStart on this path, while missing keeps whatever it held
        // before the call.
        if (found != ENvOk) return found;
        // The decoded id counts from 1 and the job's index from 0, so index 2 must meet id 3.
        // Going on with a mismatch would merge the bits into the wrong subframe.
        if (id != subframeIndex + 1) return ENvGeneralFailure;  // another subframe than the job's
    }
    *subframeStart = -1;
    // The reception holds the caller's two arrays by pointer, so they must stay valid until the
    // decode below returns.
    const SNvBitReception reception{transitions, confidences, static_cast<int32_t>(count), span,
                                    kMergeResetCount};
    // Passed by address, so the decode may move it, and the start is worked out from it
    // afterwards. A start of 100 gives tlm 99 and how 129; left alone it comes back as 129 - 30 +
    // 1 = 100, moved to 131 it comes back as 102.
    int16_t how = static_cast<int16_t>(tlm + kHowAfterTlm);
    // Starts with all three bits set, so a decode that returns before touching pending reports
    // everything as missing.
    uint8_t pending = 0x7, lost = 0;
    // The status is kept, not tested, because missing and subframeStart are filled for a failed
    // decode too. A start of 0 or more is therefore no sign of success; the caller has to look at
    // the status.
    const NvStatus status = NvFmSubframeDecode(context, prn, subframeIndex, workPad, workPadSize,
                                               &reception, &how, &pending, &lost);
    // A merge started again holds none of the three.
    *missing = lost != 0 ? 0x7u : pending & 0x7u;
    // The packed stream's entry k is the received bit k + 1.
    *subframeStart = how - kHowAfterTlm + 1;
    return status;
}

// Adapts the table's context-only signature to the cache function. The cast relies on
// predictedSatInfo pointing at an SNvPredictedSatInfo.
NvStatus PredictCacheClear(SNvEngineContext* context) {
    if (context == nullptr || context->predictedSatInfo == nullptr) return ENvInvalidArgument;
    return NvPredictCacheClear(static_cast<SNvPredictedSatInfo*>(context->predictedSatInfo));
}

// Hands the ephemeris collected in a decode slot to the aiding store. The context's flow must be
// set, as it is used without a test.
NvStatus EphemerisStore(SNvEngineContext* context, uint8_t prn, const SNvGpsTime* time) {
    if (context == nullptr || time == nullptr || prn == 0) return ENvInvalidArgument;
    // The first slot with this prn decides: its result is returned and later slots with the same
    // prn are not tried.
    for (const SNvDecodeSlot& slot : context->flow->decodeSlots) {
        if (slot.prn != prn) continue;
        // Works on a copy, so setting svId for the store leaves the slot's own record unchanged.
        SNvPackedEphemeris assembled = slot.ephemeris;
        assembled.svId = prn;
        return NvFmEphemerisStore(context, &assembled, time);
    }
    // Reached when no slot carries the prn; nothing has been stored then.
    return ENvGeneralFailure;
}

// Tracking flow: the 15-tap windows of the capture when the detection takes
// two of them as one 30-tap record (two half-ranges of a satellite): the
// flow's channel count; else unused.
uint16_t CaptureWindows(const SNvEngineContext* context, uint8_t taps) {
    // With 30 taps the caller gets the flow's channel count, with any other value, such as 15, it
    // gets 0.
    constexpr uint8_t kTwoWindowTaps = 30;
    return taps == kTwoWindowTaps ? context->flow->tracking.channelCount : 0;
}

// Tracking flow: the channel detection on the flow work pad with the
// engine's thresholds.
NvStatus TrackDetectBlock(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                          uint16_t channelCount, uint32_t lengthMs, int16_t startMs,
                          int16_t countSteps, SNvMeasurementSet* set) {
    // The set is added to and not cleared here, so a caller that wants only this call's
    // measurements must empty it first.
    if (context == nullptr || samples == nullptr || set == nullptr) return ENvInvalidArgument;
    SNvFmWorkPad& pad = context->fmWorkPad;
    // The pad belongs to the context and the coherent pass uses the same one, so two of these
    // calls on one context must not overlap.
    if (pad.pointer == nullptr || pad.size < NvStcNcGetWorkPadSize()) return ENvGeneralFailure;
    // Results are collected locally first, so the caller's set is touched only after the detection
    // has succeeded.
    SNvSvMeasurement entries[kNvMaxMeasurements] = {};
    uint16_t count = 0;
    int16_t integrated = 0;
    // The time handed to the detection is that of the snap request, the same request that supplies
    // the channels.
    const SNvGpsTime tag{context->snapRequest.timeTag.week, context->snapRequest.timeTag.seconds,
                         context->snapRequest.timeTag.nanoseconds};
    const NvStatus st =
        NvDetectStcNc(taps, &count, entries, context->snapRequest.channels, channelCount,
                      CaptureWindows(context, taps), reinterpret_cast<const int8_t*>(samples),
                      static_cast<int32_t>(lengthMs), 0, 0, 2, pad.pointer, pad.size,
                      &context->spThresholds, &tag, startMs, countSteps, &integrated);
    if (st != ENvOk) return st;
    // Appends until the set is full. With room for two and five detected, the first two are kept,
    // the other three are dropped, and the call still returns ENvOk.
    for (uint16_t i = 0; i < count && set->count < kNvMaxMeasurements; ++i)
        set->entries[set->count++] = entries[i];
    return ENvOk;
}

NvStatus TrackDetect(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                     uint16_t channelCount, uint32_t lengthMs, SNvMeasurementSet* set) {
    // Zero for both the start and the step count; callers that work block by block pass their own
    // through TrackDetectBlock.
    return TrackDetectBlock(context, samples, taps, channelCount, lengthMs, 0, 0, set);
}

// Tracking flow: aiding kinds of the stored navigation bits and TLM words.
constexpr uint32_t kAdmKindBits = 512;
constexpr uint32_t kAdmKindTlm = 1024;

// Tracking flow: the coherent pass on the flow work pad with the engine's
// thresholds.
NvStatus Reprocess(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                   uint16_t channelCount, uint32_t lengthMs, int16_t startMs, int16_t countSteps,
                   int16_t bitShiftMs, int16_t blockIndex, SNvMeasurementSet* set) {
    if (context == nullptr || samples == nullptr || set == nullptr) return ENvInvalidArgument;
    SNvFmWorkPad& pad = context->fmWorkPad;
    // The coherent pass has its own minimum, so a pad that is large enough for the detection is
    // not thereby large enough here.
    if (pad.pointer == nullptr || pad.size < kNvDetectReprocessMinWork) return ENvGeneralFailure;
    SNvSvMeasurement entries[kNvMaxMeasurements] = {};
    uint16_t count = 0;
    const NvStatus st =
        NvDetectReprocess(taps, &count, entries, context->snapRequest.channels, channelCount,
                          CaptureWindows(context, taps), reinterpret_cast<const int8_t*>(samples),
                          static_cast<int32_t>(lengthMs), 2, pad.pointer, pad.size,
                          &context->spThresholds, bitShiftMs, startMs, countSteps, blockIndex);
    // Unlike in TrackDetectBlock, the entries are added before the status is looked at, so a
    // failing pass that reported some measurements still leaves them in the set.
    for (uint16_t i = 0; i < count && set->count < kNvMaxMeasurements; ++i)
        set->entries[set->count++] = entries[i];
    return st;
}

NvStatus TrackReprocess(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                        uint16_t channelCount, uint32_t lengthMs, SNvMeasurementSet* set) {
    // The four zeros are the start, the step count, the bit shift and the block index.
    return Reprocess(context, samples, taps, channelCount, lengthMs, 0, 0, 0, 0, set);
}

NvStatus TrackReprocessBlock(SNvEngineContext* context, const uint8_t* samples, uint8_t taps,
                             uint16_t channelCount, uint32_t lengthMs, int16_t startMs,
                             int16_t bitShiftMs, int16_t blockIndex, SNvMeasurementSet* set) {
    // The fixed 1 is the step count: each call handles one step at startMs, and the caller
    // advances startMs and blockIndex between calls.
    return Reprocess(context, samples, taps, channelCount, lengthMs, startMs, 1, bitShiftMs,
                     blockIndex, set);
}

// Tracking flow: the stored TLM words and navigation bits of the aiding data.
NvStatus NavBitsSources(SNvEngineContext* context, const SNvTlmCollection** tlm,
                        const SNvBitsRecord** bits) {
    if (context == nullptr || tlm == nullptr || bits == nullptr) return ENvInvalidArgument;
    // A kind without active data gives a null pointer and not an error. ENvOk only says that the
    // arguments were valid, so the caller must test each pointer before use.
    void* data = nullptr;
    *tlm = NvAdmGetActiveData(context->admRecord, kAdmKindTlm, &data) == ENvOk
               ? static_cast<const SNvTlmCollection*>(data)
               : nullptr;
    // Cleared so that the second lookup does not start out with the TLM pointer of the first.
    data = nullptr;
    *bits = NvAdmGetActiveData(context->admRecord, kAdmKindBits, &data) == ENvOk
                ? static_cast<const SNvBitsRecord*>(data)
                : nullptr;
    return ENvOk;
}

// Tracking flow: the HOW correlation of a verify-HOW record on the job's pad.
NvStatus HowCorrelate(SNvEngineContext* context, const SNvVhJob* job, float level, uint8_t* workPad,
                      uint32_t size, float* peakMs) {
    // Builds the bits expected at the job's time and correlates the job's samples against them.
    // Only peakMs reaches the caller.
    if (context == nullptr || job == nullptr || peakMs == nullptr || workPad == nullptr)
        return ENvInvalidArgument;
    if (size < NvHowGetWorkSize()) return ENvGeneralFailure;
    int8_t bits[kNvHowBits] = {};
    uint32_t valid = 0;
    // Only a positive spoofBit sets the flag; zero and negative values both give 0.
    const uint8_t antiSpoof = static_cast<uint8_t>(context->working.spoofBit > 0 ? 1 : 0);
    // Without any valid predicted bits there is nothing to correlate against, so the job ends here
    // and peakMs is left as it was.
    if (NvNavBitsBuildTlmHow(job->time.seconds, antiSpoof, bits, &valid) != ENvOk || valid == 0)
        return ENvNotSupported;
    // Required by the correlation's signature, then discarded.
    float peak = 0.0f, hz = 0.0f, margin = 0.0f;
    int8_t tap = 0;
    const int32_t st =
        NvHowCorrelate(workPad, size, reinterpret_cast<const int8_t*>(job->samples), 1, kNvVhTaps,
                       kNvVhTaps, static_cast<int32_t>(job->epochs), kNvVhMsPerEpoch, bits, 0,
                       job->range, level, &peak, peakMs, &hz, &margin, &tap);
    // The correlation returns a plain integer, where 0 is success. Other values pass through
    // unchanged as a status.
    return st == 0 ? ENvOk : static_cast<NvStatus>(st);
}

// Autonomous start and signal test.
NvStatus CommSend(SNvEngineContext* context, SNvCommMessageList* list) {
    // A missing manager gives ENvNullPointer, not the ENvInvalidArgument used by the other
    // adapters, and the list is passed on without a test.
    if (context == nullptr || context->commMgr == nullptr) return ENvNullPointer;
    return NvCommMgrSend(static_cast<SNvCommManager*>(context->commMgr), list);
}

// Autonomous start: one navigation cycle of the first position.
NvStatus NavRunFirstFix(SNvEngineContext* c, const SNvMeasurementSet* set, uint32_t options,
                        int32_t qualityWord, const SNvNavExternalSolution* external,
                        SNvNavResult* solution, float* accuracy) {
    // Only external and accuracy may be null. A null external is replaced below by a
    // value-initialized solution.
    if (c == nullptr || set == nullptr || solution == nullptr) return ENvInvalidArgument;
    // accuracyBits carries a float's bit pattern in an integer. Starting from 0 it reads as 0.0 if
    // the run never writes it.
    int32_t accuracyBits = 0, io = 0;
    uint16_t height = 0;
    uint32_t own = 0;
    const NvStatus st = NvNavRunTrackingSolution(
        c->navRecord, static_cast<uintptr_t>(c->modeSwitchEvent.load()), set, solution,
        &accuracyBits, external != nullptr ? *external : SNvNavExternalSolution{}, qualityWord, 0,
        options, c->working.posDelayMs, &io, &height, &own);
    float estimate = 0.0f;
    // Copies the bits instead of converting the number: the pattern 0x3F800000 becomes 1.0,
    // whereas a cast would give 1065353216.0.
    std::memcpy(&estimate, &accuracyBits, sizeof estimate);
    // The accuracy and the run status are stored in the context whatever the run returned, so a
    // failed run replaces the values of the previous one.
    c->navAccuracy = estimate;
    c->navRunStatus = own;
    if (accuracy != nullptr) *accuracy = estimate;
    return st;
}

// The default table, grouped by neighbour. Most entries point straight at the engine's functions;
// those without the Nv prefix are the adapters above, which fetch the pad, thresholds or records
// from the context. Designators must follow the declaration order of the structs, and an entry
// left out becomes null unless the struct gives it a default, so a new service needs a line here
// too.
const SNvFmFlowServices kEngineServices = {
    .core =
        {
            .snapRequest = NvFmSnapRequest,
            .snapReadBlock = NvFmSnapReadBlock,
            .hardwareEventReport = NvFmHardwareEventReport,
            .hardwareRestart = NvFmHardwareRestart,
            .driftForSearch = NvFmDriftForSearch,
            .timeInvalidate = NvFmTimeInvalidate,
            .timeTagFromCounter = NvFmTimeTagFromCounter,
            .timeReferenceSet = NvFmTimeReferenceSet,
            .requestTime = NvFmRequestTime,
            .sendNotification = NvFmSendNotification,
            .sendStatus = NvFmSendStatus,
            .navigationRestart = NvFmNavigationRestart,
            .multiSnapSchedule = NvFmMultiSnapSchedule,
            .driftRegressionUpdate = NvFmDriftRegressionUpdate,
            .driftRegressionReset = NvFmDriftRegressionReset,
            .timeReferenceSetFine = NvFmTimeReferenceSetFine,
            .timeReferenceForce = NvFmTimeReferenceForce,
            .timeReferenceRestore = NvFmTimeReferenceRestore,
            .navInfoPublish = NvFmNavInfoPublish,
            .setSystemTime = NvFmSetSystemTime,
            .dpmUnregister = NvFmDpmUnregister,
            .slotSchedulerStart = NvFmSlotSchedulerStart,
            .slotSchedulerStop = NvFmSlotSchedulerStop,
            .satTableUpdate = NvFmSatTableUpdate,
            .setBasePriority = NvFmSetBasePriority,
            .commSend = CommSend,
            .wakeFromStandby = NvFmWakeFromStandby,
            .satTableMarkMeasured = NvFmSatTableMarkMeasured,
            .solutionValidate = NvFmSolutionValidate,
            .solutionQualityGrade = NvFmSolutionQualityGrade,
            .snapSolutionCommit = NvFmSnapSolutionCommit,
            .rangeDopplerSnapPrepare = NvFmRangeDopplerSnapPrepare,
            .navResultsReset = NvFmNavResultsReset,
            .satTableClear = NvFmSatTableClear,
            .dpmRegister = NvFmDpmRegister,
            .sendCommandReport = NvFmSendCommandReport,
            .startupRequestApply = NvFmStartupRequestApply,
            .startupAidingRestart = NvFmStartupAidingRestart,
        },
    .sp =
        {
            .trackGetMinWorkSize = NvTrackGetMinWorkSize,
            .trackJobGetWorkPadSize = NvTrackJobGetWorkPadSize,
            .trackBatch = NvTrackBatch,
            .bitMergeProcess = NvBitMergeProcess,
            .bitMergeSentBits = NvBitMergeSentBits,
            .trackDetect = TrackDetect,
            .trackDetectBlock = TrackDetectBlock,
            .howCorrelate = HowCorrelate,
            .trackReprocess = TrackReprocess,
            .trackReprocessBlock = TrackReprocessBlock,
            .bitDetect = NvBitDetect,
            .detectStcNc = NvDetectStcNc,
            .trackInBatches = NvTrackInBatches,
            .codePhaseSave = NvCodePhaseSave,
            .searchInit = NvSearchInit,
            .searchSatellites = NvSearchSatellites,
            .searchSatellitesLoop = NvSearchSatellitesLoop,
            .howCheckConsensus = NvHowCheckConsensus,
            .trackSnapshot = NvTrackSnapshot,
            .compressSingleSatelliteRaw = NvCompressSingleSatelliteRaw,
            .howCorrelateSeries = NvHowCorrelate,
            .bitSyncFindEdge = NvBitSyncFindEdge,
            .detectSetDataPointer = NvDetectSetDataPointer,
        },
    .nav =
        {
            .predictVisibleSatellites = NvNavPredictVisibleSatellites,
            .listSatsAboveMask = NvNavListSatsAboveMask,
            .navBitsPredictWord = NvNavBitsPredictWord,
            .runNavSolution = NvFmRunNavSolution,
            .predictCacheClear = PredictCacheClear,
            .navBitsDecodeTlmWord = NvNavBitsDecodeTlmWord,
            .navBitsDifferentialDecode = NvNavBitsDifferentialDecode,
            .navBitsDecodeHow = NvNavBitsDecodeHow,
            .navBitsDecodeSubframe45 = NvNavBitsDecodeSubframe45,
            .navAttach = NvNavAttach,
            .navBitsBuildTlmHow = NvNavBitsBuildTlmHow,
            .navBitsFindHow = NvNavBitsFindHow,
            .ncFixComputePosition = NvNcFixComputePosition,
            .kalmanGetObjectSize = NvKalmanGetObjectSize,
            .navRunFirstFix = NavRunFirstFix,
            .regressionFit = NvNavRegressionFit,
            .heightRegression = NvNavHeightRegression,
        },
    .hw =
        {
            .hwGetClockFrequency = NvAgpsHwGetClockFrequency,
            .hwGetGpsTime = NvAgpsHwGetGpsTime,
            .hwPowerUp = NvAgpsHwPowerUp,
            .hwSetReadSize = NvAgpsHwSetReadSize,
            .hwAbortCapture = NvAgpsHwAbortCapture,
            .hwRestart = NvAgpsHwRestart,
            .hwGetMaxChannels = NvAgpsHwGetMaxChannels,
            .hwGetBoardParam = NvAgpsHwGetBoardParam,
        },
    .aiding =
        {
            .aidingUpdatesApply = NvFmAidingUpdatesApply,
            .admIsComplete = NvAdmIsComplete,
            .aidingStore = NvFmAidingStore,
            .navBitsSources = NavBitsSources,
            .admCheckExpired = NvAdmCheckExpired,
            .admBuildRequest = NvAdmBuildRequest,
            .admMarkPublish = NvAdmMarkPublish,
            .subframeDecode = SubframeDecode,
            .ephemerisStore = EphemerisStore,
            .admGetActiveData = NvAdmGetActiveData,
            .admCheckRequired = NvAdmCheckRequired,
            .admClear = NvAdmClear,
            .checkEphemerisRequired = NvFmCheckEphemerisRequired,
            .checkTlmRequired = NvFmCheckTlmRequired,
            .checkAlmanacRequired = NvFmCheckAlmanacRequired,
            .checkIonosphereRequired = NvFmCheckIonosphereRequired,
        },
};

// Null means that the engine's own table is in use. The pointer does not own the table it refers
// to.
std::atomic<const SNvFmFlowServices*> gInstalled{nullptr};

}  // namespace

// Each call reads the pointer again, so an install between two calls can give two different
// tables. Code that needs both services from one table should keep the reference.
const SNvFmFlowServices& NvFmFlowServices() {
    // Acquire pairs with the release in the install, so a thread that sees the new pointer also
    // sees the table contents written before it.
    const SNvFmFlowServices* s = gInstalled.load(std::memory_order_acquire);
    return s != nullptr ? *s : kEngineServices;
}

// Ignores an installed table, so a replacement can start from a copy of the engine's entries and
// change only some, or forward to them without calling itself.
const SNvFmFlowServices& NvFmEngineFlowServices() {
    return kEngineServices;
}

// Passing null brings the engine's table back. The table is not copied, so it must outlive its
// installation and any reference already handed out by NvFmFlowServices.
void NvFmFlowServicesInstall(const SNvFmFlowServices* services) {
    gInstalled.store(services, std::memory_order_release);
}
