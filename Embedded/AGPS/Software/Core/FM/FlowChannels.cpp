// Channel records of the snapshot request for every channel plan.
#include "FlowChannels.h"

#include <cmath>
#include <cstring>

#include "NvFmSnapRequest.h"
#include "NvLog.h"

namespace {

// Integration table: sub-block length / 2 by signal row.
constexpr uint8_t kIntegration[7][3] = {{1, 1, 0}, {2, 2, 1}, {3, 3, 2}, {4, 4, 3},
                                        {4, 4, 4}, {4, 4, 4}, {4, 4, 4}};
// One above the largest value in the integration table, so no satellite record can carry the noise
// class.
constexpr uint32_t kNoiseClass = 5;

}  // namespace

// Rounding can land on 1023.0 itself, which is why the wrap is repeated after the 2.5 chips are
// added. With no Doppler, 1022.8 rounds to 1023.0, becomes 1025.5 and wraps to 2.5.
double NvFmChannelCodePhase(float codePhase, float doppler, float elapsedS) {
    float c = codePhase - doppler * 0.19029367279836487f * elapsedS * 0.0034123606939875047f;
    if (c < 0.0f) c += 1023.0f;
    c = std::fmod(c, 1023.0f);
    c = static_cast<float>(std::floor(2.0f * c + 0.5f) * 0.5f);
    return std::fmod(static_cast<double>(c) + 2.5, 1023.0);
}

int16_t NvFmChannelStepInterval(float doppler, uint32_t captureLengthMs) {
    if (captureLengthMs <= 512) return kNvNoStepInterval;
    // A zero Doppler makes the quotient infinite, which the finite check below catches. At 1540 Hz
    // the quotient is 500, giving a step every 500 ms.
    const double step = 1.0 / (static_cast<double>(doppler) * 1.2987012987012988e-06) + 0.5;
    // f = 0 or an interval beyond 16 bits: no stepping.
    if (!std::isfinite(step) || std::fabs(step) >= 32767.0) return kNvNoStepInterval;
    return static_cast<int16_t>(step);
}

// Travel time less 80 ms, rounded half away from zero because the cast alone would cut toward
// zero. A range of 21,000,000 m takes about 70.05 ms, which gives -9.95 and is stored as -10.
int16_t NvFmChannelBitOffset(double rangeM) {
    const float seconds = static_cast<float>(rangeM) * 3.335641e-9f;
    const double m = (static_cast<double>(seconds) - 0.08) * 1000.0;
    return static_cast<int16_t>(m > 0.0 ? m + 0.5 : m - 0.5);
}

// Rows are 6 dB wide, with stronger signals in lower rows. A value of 20 gives a level of -131.04,
// then 6 - 4.66 = 1.34, so row 1. The two early returns keep the index within 0 to 6.
uint32_t NvFmIntegrationRow(float cn0) {
    const double level = static_cast<double>(cn0) - 151.0412;
    if (level >= -123.0) return 0;
    if (level <= -159.0) return 6;
    return static_cast<uint32_t>(6.0 - (level + 159.0) * 0.16666667);
}

uint32_t NvFmIntegrationClass(bool hasCn0, float cn0, uint32_t subBlockMs) {
    // A 2 ms sub-block uses column 1; 4 ms and anything longer share column 2, the last one.
    const uint32_t column = subBlockMs / 2 < 3 ? subBlockMs / 2 : 2;
    return kIntegration[hasCn0 ? NvFmIntegrationRow(cn0) : 0][column];
}

// Negative Dopplers count up from 0 and positive ones down from 16777215: -1000 Hz gives 16400 and
// +1000 Hz gives 16760815, where NvFmChannelCarrierWord gives 16760814.
uint32_t NvFmCarrierWord(float doppler) {
    if (doppler > 0.0f) return static_cast<uint32_t>(16777215.0f - doppler * 16.400015f);
    return static_cast<uint32_t>(doppler * -16.400015f);
}

uint32_t NvFmChannelCarrierWord(float dopplerHz) {
    // The step is single precision; the subtraction from 2^24 - 1 is not.
    return dopplerHz > 0.0f
               ? static_cast<uint32_t>(16777215.0 - static_cast<double>(dopplerHz * 16.400015f))
               : static_cast<uint32_t>(dopplerHz * -16.400015f);
}

// A null list counts as empty and yields 1. PRNs outside 1 to 32 are passed over, since they have
// no bit in the mask.
uint8_t NvFmNoisePrn(const SNvSatPredictionList* list) {
    uint32_t used = 0;
    for (uint32_t i = 0; list != nullptr && i < list->count && i < kNvPredMaxEntries; ++i)
        if (list->entries[i].prn >= 1 && list->entries[i].prn <= 32)
            used |= 1u << (list->entries[i].prn - 1);
    for (uint8_t prn = 1; prn <= 32; ++prn)
        if (!((used >> (prn - 1)) & 1u)) return prn;
    return 33;
}

NvStatus NvFmChannelsFill(SNvCaptureChannel* channels, uint32_t capacity,
                          const SNvChannelInput* inputs, uint32_t inputCount, uint8_t noisePrn,
                          uint32_t* count) {
    if (channels == nullptr || count == nullptr || (inputs == nullptr && inputCount > 0) ||
        capacity == 0)
        return ENvInvalidArgument;
    // The last record is reserved for noise, so 20 inputs with room for 16 become 15 satellites
    // plus noise. Surplus is cut from the end of the inputs, which makes their order a priority.
    const uint32_t limit =
        (capacity < kNvMaxChannels ? capacity : kNvMaxChannels) - 1;  // one for the noise
    uint32_t n = inputCount;
    if (n > limit) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, __func__, "aHa,%d,%d", inputCount, limit);
        n = limit;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const SNvChannelInput& in = inputs[i];
        SNvCaptureChannel& ch = channels[i];
        std::memset(&ch, 0, sizeof(ch));
        ch.prn = in.prn;
        ch.doppler = in.doppler;
        ch.codePhase = NvFmChannelCodePhase(in.codePhase, in.doppler, in.elapsedS);
        ch.halfChipDriftMs = NvFmChannelStepInterval(in.doppler, in.captureLengthMs);
        ch.bitPhaseMs = NvFmChannelBitOffset(in.rangeM);
        ch.depthClass = in.boardOffset ? 0 : NvFmIntegrationClass(in.hasCn0, in.cn0, in.subBlockMs);
        ch.ncoWord = NvFmCarrierWord(in.doppler);
    }
    SNvCaptureChannel& noise = channels[n];
    std::memset(&noise, 0, sizeof(noise));
    noise.prn = noisePrn;
    noise.halfChipDriftMs = kNvNoStepInterval;
    noise.depthClass = kNoiseClass;
    *count = n + 1;
    return ENvOk;
}

void NvFmChannelLayoutSet(SNvSnapRequest* request, uint16_t channels, uint8_t taps,
                          uint32_t subBlockMs) {
    if (request == nullptr) return;
    request->channelCount = channels;
    request->tapsPerChannel = taps;
    request->subBlockMs = static_cast<uint8_t>(subBlockMs);
}

// The history keeps raw values, not the means it returns. After 1.00, 1.04 and 1.08 the spread is
// 0.08 and the result is 1.04; a following 1.50 widens it to 0.46 and is returned unchanged.
float NvFmJumpFilter(SNvJumpFilter* history, float value) {
    if (history == nullptr) return value;
    history->values[0] = history->values[1];
    history->values[1] = history->values[2];
    history->values[2] = value;
    if (history->count < 3) ++history->count;
    if (history->count < 3) return value;
    const float* v = history->values;
    const float lo = std::fmin(v[0], std::fmin(v[1], v[2]));
    const float hi = std::fmax(v[0], std::fmax(v[1], v[2]));
    if (hi - lo > 0.1f) return value;
    return (v[0] + v[1] + v[2]) / 3.0f;
}
