/*
 * Looks for satellites close to a predicted code phase and Doppler in eight-bit sample pairs taken
 * per code tap. An entry point checks the arguments, builds a plan, measures the noise and walks
 * the channels; for each one, blocks of 18 or 20 ms go through a short FFT per tap and their
 * powers add up in a grid of taps by frequency. At growing intervals the grid is tested, and a
 * strong, narrow peak is refined into code phase and Doppler and appended to the results. All
 * channels use one caller-owned work area in turn, so calls running together need separate ones.
 */
#include "NvStcNc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BitSync.h"
#include "NvDetectThresholds.h"
#include "NvDspVector.h"
#include "NvFft.h"
#include "NvSpThresholds.h"
#include "NvLog.h"

namespace {

// 32-bit word indices of the work area.
constexpr uint32_t kFftWord = 100;
constexpr uint32_t kClearedWords = 1600;  // words 100..1699, cleared before each channel
constexpr uint32_t kCopyWord = 6500;      // the grid's copy for a decision to restore
constexpr uint32_t kMaxGridWords = 30 * 32;
constexpr uint32_t kScratchWord = kCopyWord + kMaxGridWords;  // energy-weighted time
constexpr uint32_t kScratchWords = 2 * 16;                    // a 16-point FFT's input and output
constexpr uint32_t kWorkWords = kScratchWord + kScratchWords;

constexpr uint32_t kWordDecodeScratch = 1692;
constexpr int32_t kWindowTaps = 15;
constexpr int32_t kTwoWindowTaps = 30;
constexpr int32_t kNoiseSlotLimit = 12;
constexpr int16_t kNoStepInterval = 0x7FFF;   // a channel record that does not step its code
constexpr float kCarrierPerCodeHz = 1540.0f;  // L1 carrier cycles per code chip

constexpr int32_t kLadderAligned1[] = {4, 8, 16, 32, 64, 128, 256};
constexpr int32_t kLadderShort1[] = {8, 16, 32, 64, 128, 256, 512};
constexpr int32_t kLadderLong1[] = {16, 32, 64, 128, 256, 512, 1024};
constexpr int32_t kLadderAligned2[] = {4, 8, 16, 64, 128, 256, 512};
constexpr int32_t kLadderShort2[] = {8, 16, 64, 128, 256, 256, 512};
constexpr int32_t kLadderLong2[] = {16, 64, 128, 256, 512, 256, 512};

struct Channel {
    const SNvCaptureChannel* record;
    int32_t index;
    int32_t firstSubBlock;  // R
};

struct Decision {
    bool decided = false;
    int32_t integratedMs = 0;
};

// Holds the plan by reference, so the plan must outlive it. Rows of the grid are taps half a chip
// apart in reverse order, columns are FFT bins. Grid, FFT buffers and copy lie in the work area
// and are reused by each channel, so channels run one after another.
class Detector {
public:
    Detector(const SNvStcNcPlan& plan, bool onePlanVariant, const int8_t* samples, int32_t* work,
             uint16_t* count, SNvSvMeasurement* entries)
        : p_(plan),
          planned_(onePlanVariant),
          samples_(samples),
          work_(work),
          count_(count),
          entries_(entries),
          o_(plan.fftSizeDecimated * plan.decimation),
          twoWindow_(plan.taps == kTwoWindowTaps) {}

    // Mean power of one tap in one sub-block, before any gain correction. In the layout of two
    // 15-tap windows it reads slot min(slots15 - 1, 12); otherwise it reads the taps of the last
    // record, which is not searched as a channel.
    float NoiseFloor() const {
        const int32_t n = p_.taps;
        int64_t sum = 0;
        int32_t pairs = 0;
        for (int32_t s = 0; s < p_.subBlocks; ++s) {
            const int8_t* at;
            int32_t taps;
            if (twoWindow_) {
                const int32_t slot = std::min(p_.slots15 - 1, kNoiseSlotLimit);
                at = samples_ +
                     2 * (static_cast<size_t>(s) * p_.slots15 * kWindowTaps + slot * kWindowTaps);
                taps = kWindowTaps;
            } else {
                at =
                    samples_ + 2 * (static_cast<size_t>(s) * p_.records * n + (p_.records - 1) * n);
                taps = n;
            }
            for (int32_t t = 0; t < taps; ++t)
                sum += at[2 * t] * at[2 * t] + at[2 * t + 1] * at[2 * t + 1];
            pairs += taps;
        }
        return pairs == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(pairs);
    }

    // One channel to its decision or to the last block.
    Decision Run(const Channel& ch, float noisePerBlock) {
        std::memset(work_ + kFftWord, 0, kClearedWords * sizeof(int32_t));
        const int32_t n = p_.taps;
        const int32_t W = p_.perBlock;
        const bool aligned = (p_.flags & kNvStcNcBitAligned) != 0;
        const int32_t threshold = p_.thresholds->trackOverFlow & 0xff;
        // Samples run by sub-block, then channel, then tap, each a pair of bytes. With 5 records
        // of 15 taps, one sub-block is 150 bytes and channel 2 starts 30 pairs in.
        const size_t strideBytes =
            2 * static_cast<size_t>(twoWindow_ ? p_.slots15 * kWindowTaps : p_.records * n);
        const size_t channelPairs =
            static_cast<size_t>(ch.index) * (twoWindow_ ? kTwoWindowTaps : n);
        const int32_t d = ch.record->gainExponent - ch.record->gainExponent2;
        auto* fftIn = reinterpret_cast<int16_t*>(work_ + kFftWord);
        auto* fftOut = reinterpret_cast<int16_t*>(work_ + kFftWord + o_);
        int32_t saturated = 0;
        int32_t step = 0;
        Decision result;
        for (int32_t j = 0; j < p_.blocks; ++j) {
            const int32_t first = ch.firstSubBlock * (aligned ? 1 : 0) + j * W;
            for (int32_t k = 0; k < n; ++k) {
                // Row k takes tap n - 1 - k; Measure and WeightedTime undo this reversal, so the
                // three must change together.
                const int32_t tap = n - 1 - k;
                const uint32_t packedBytes = static_cast<uint32_t>(W) |
                                             (static_cast<uint32_t>(o_) << 8) |
                                             (static_cast<uint32_t>(threshold) << 16);
                const uint32_t packedIndex = (static_cast<uint32_t>(first) & 0xffff) |
                                             (static_cast<uint32_t>(strideBytes) << 16);
                saturated += NvDspGatherTaps(samples_ + 2 * (channelPairs + tap), fftIn,
                                             packedBytes, packedIndex);
                // Rows 0 to 14 are taps 29 to 15, the second window, which has its own gain.
                // Scaling by 2^d brings them to gainExponent, the gain Decide uses for the noise
                // of the whole grid.
                if (twoWindow_ && k < kWindowTaps) NvStcNcWindowScale(fftIn, o_, d);
                NvFftForward(fftIn, fftOut, static_cast<uint32_t>(p_.log2Fft));
                NvDspPowerShift(fftIn, work_ + kFftWord, o_, p_.powerShift);
                NvDspAddPowersToRow(work_ + kFftWord, o_, k);
                if (tap > 30 || (planned_ ? p_.blocks > 256 : j > 256)) {
                    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "sTi,%d,%d", tap, j);
                }
            }
            const int32_t next = j + 1;
            // Tests come when the block count equals the current ladder entry, and at the last
            // block whatever the ladder says. With entries 4, 8, 16, 32 and 20 blocks in all, the
            // tests fall at 4, 8, 16 and 20.
            if (next != p_.ladder[std::min(step, kNvStcNcLadderSteps - 1)] && next != p_.blocks)
                continue;
            ++step;
            const int32_t ms = next * W * p_.e;
            const float T = NvSnapSnrThreshold(ms);
            // Early tests are repeated, so they demand 3 dB more than the threshold for that
            // length; the last block has no later chance and uses the threshold alone.
            const float margin = next == p_.blocks ? 0.0f : 3.0f;
            if (Decide(ch, saturated, next, ms, T, margin, noisePerBlock)) {
                result = {true, ms};
                break;
            }
        }
        return result;
    }

private:
    int32_t* Grid() const { return work_ + kFftWord + 2 * o_; }

    void Append(const SNvSvMeasurement& entry) {
        SNvSvMeasurement& to = entries_[*count_];
        to.prn = entry.prn;
        to.source = entry.source;
        to.codePhase = entry.codePhase;
        to.doppler = entry.doppler;
        to.level = entry.level;
        ++*count_;
    }

    // Returns true when the channel is finished, by a result or by saturation. On false the grid
    // is as it was on entry, so Run can go on adding blocks to it.
    bool Decide(const Channel& ch, int32_t saturated, int32_t next, int32_t ms, float T,
                float margin, float noisePerBlock) {
        const int32_t n = p_.taps;
        int32_t* grid = Grid();
        int32_t* copy = work_ + kCopyWord;
        std::memcpy(copy, grid, static_cast<size_t>(n) * o_ * sizeof(int32_t));
        const SNvSpThresholds& th = *p_.thresholds;
        // The allowed count grows with the time integrated: a trackOverFlowHysteresis of 16 at 80
        // ms gives 16 * 80 / 64 = 20. At that count the channel ends with source 2 and no code
        // phase or Doppler.
        if (saturated >= (th.trackOverFlowHysteresis * ms) / 64) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "sSa,%d,%d", ch.record->prn, saturated);
            SNvSvMeasurement e{};
            e.prn = ch.record->prn;
            e.source = 2;
            Append(e);
            return true;
        }
        const float noise = std::ldexp(1.0f, 2 * ch.record->gainExponent) * noisePerBlock *
                            static_cast<float>(next);
        const float limit = T + margin;
        bool accepted = false;
        int32_t r = 0, c = 0;
        float snr = 0.0f;
        // Each round takes the largest cell and lets NvSmearCheck judge it. The check gets the
        // grid writable, so a later round can find another peak; that is why the copy was taken.
        for (int32_t it = 0; it < th.trackNIterations; ++it) {
            r = 0;
            c = 0;
            int32_t peak = 0;
            for (int32_t row = 0; row < n; ++row) {
                for (int32_t col = 0; col < o_; ++col) {
                    if (grid[row * o_ + col] > peak) {
                        peak = grid[row * o_ + col];
                        r = row;
                        c = col;
                    }
                }
            }
            snr = 10.0f * std::log10(static_cast<float>(peak) * (1.0f / noise));
            if (!(snr >= limit)) break;
            // The level for the check is the higher of 5 dB below the peak and two thirds of
            // limit, in dB, above the noise: limit / 15 in the exponent is (2 * limit / 3) / 10.
            const float a = std::trunc(static_cast<float>(peak) * std::pow(10.0f, -0.5f));
            const float b = std::trunc(noise * std::pow(10.0f, limit / 15.0f));
            SNvSmearCheck check{};
            check.rows = n;
            check.columns = o_;
            check.peakRow = r;
            check.peakColumn = c;
            check.limit = static_cast<int32_t>(std::min(std::max(a, b), 2147483520.0f));
            check.allowedCount = th.trackNPoints;
            if (NvSmearCheck(grid, &check, o_) == 0) {
                accepted = true;
                break;
            }
        }
        // A peak in the first or last row may be the flank of one outside the taps, so it is not
        // reported and the grid is restored. Source 3 marks a peak at most 2 dB over T, which only
        // the last block can give, since earlier tests need 3 dB.
        if (accepted && snr > T && r > 0 && r < n - 1) {
            SNvSvMeasurement e{};
            e.prn = ch.record->prn;
            e.source = snr > T + 2.0f ? 0 : 3;
            Measure(ch, r, c, ms, T, snr, noise, &e);
            e.level = snr;
            Append(e);
            return true;
        }
        std::memcpy(grid, copy, static_cast<size_t>(n) * o_ * sizeof(int32_t));
        return false;
    }

    void Measure(const Channel& ch, int32_t r, int32_t c, int32_t ms, float T, float snr,
                 float noise, SNvSvMeasurement* e) {
        const int32_t n = p_.taps;
        const int32_t* grid = Grid();
        const int32_t o = o_;
        const float dr =
            (r == 0 || r == n - 1)
                ? 0.0f
                : NvStcNcInterp(grid[(r - 1) * o + c], grid[r * o + c], grid[(r + 1) * o + c]);
        const float dc = NvStcNcInterp(grid[r * o + (c + o - 1) % o], grid[r * o + c],
                                       grid[r * o + (c + 1) % o]);
        const float e_ = static_cast<float>(p_.e);
        // Columns are 1000 / e / o Hz wide and the upper half stands for negative frequencies.
        // With e = 1 and o = 32, column 30 is 937.5 Hz, which folds to -62.5 Hz.
        float f = (static_cast<float>(c) + dc) * 1000.0f / e_ / static_cast<float>(o);
        if (f > 500.0f / e_) f -= 1000.0f / e_;
        const float doppler = ch.record->doppler + f;
        float row = static_cast<float>(r) + dr;
        // A code that is not stepped moves over the integration (1.6 chips in
        // 486 ms at 5 kHz): its peak is a plateau, and the parabola through
        // the largest cell puts it where the noise picked that cell.
        const float travel = NvStcNcCodeTravel(ch.record->halfChipDriftMs, doppler, ms);
        if (ch.record->travelCentre != 0 && travel >= kNvStcNcSmearChips) {
            float power[kTwoWindowTaps];
            for (int32_t k = 0; k < n && k < kTwoWindowTaps; ++k)
                power[k] = static_cast<float>(grid[k * o + c]) - noise;
            row = NvStcNcSmearedRow(power, std::min(n, kTwoWindowTaps), r, travel);
        }
        const bool aligned = (p_.flags & kNvStcNcBitAligned) != 0;
        // Midpoint of the integration from the first sample: the bit-aligned
        // blocks begin R sub-blocks in.
        const float lead = aligned ? static_cast<float>(ch.firstSubBlock * p_.e) : 0.0f;
        float t = static_cast<float>(ms / 2) + lead;
        const int32_t stepMs = ch.record->halfChipDriftMs;
        // Weighting is kept to 7 to 24 blocks of 20 ms, a strong peak away from the edge rows and
        // a code that moves slowly; e of at most 2 also keeps 2 / e in WeightedTime from being
        // zero.
        if (aligned && ms / 20 > 6 && ms / 20 <= 24 && snr > T + 3.0f && r > 2 && r < n - 2 &&
            std::abs(static_cast<int32_t>(stepMs)) > 15000 && p_.e <= 2) {
            t = WeightedTime(ch, row, t, doppler, ms, lead);
        }
        const float s =
            NvStcNcStepCorrection(stepMs, p_.startMs, ms, (p_.flags & kNvStcNcStepFlag) ? 1 : 0);
        // Taps are half a chip apart: with n = 15 and row 7 the tap is 7 and the offset 3.5 chips.
        // The next term takes the phase back from time t to the first sample, 6.4947e-7 chips per
        // Hz and ms, so 0.65 chips for 2000 Hz over 500 ms.
        float code = static_cast<float>(ch.record->codePhase) -
                     0.5f * ((static_cast<float>(n) - row) - 1.0f) +
                     6.494664600626788e-7f * t * doppler - s;
        if (code < 0.0f) code += 1023.0f;
        if (code >= 1023.0f) code -= 1023.0f;
        e->codePhase = code;
        e->doppler = doppler;
    }

    // The midpoint weighted by the energy of groups of bits, for a signal
    // whose level changed during the integration.
    float WeightedTime(const Channel& ch, float row, float t, float doppler, int32_t ms,
                       float lead) {
        const int32_t n = p_.taps;
        const int32_t blocks = ms / 20;
        // Splits the bits into groups of at least five and spreads the remainder, first groups
        // first: 16 bits give three groups of 6, 5 and 5.
        const int32_t size0 = blocks / 24 + 5;
        const int32_t groups = blocks / size0;
        if (groups <= 0) return t;
        const int32_t pairing = 2 / p_.e;  // 1-ms sub-blocks are summed in pairs
        const size_t strideBytes =
            2 * static_cast<size_t>(twoWindow_ ? p_.slots15 * kWindowTaps : p_.records * n);
        const size_t channelPairs =
            static_cast<size_t>(ch.index) * (twoWindow_ ? kTwoWindowTaps : n);
        auto* in = reinterpret_cast<int16_t*>(work_ + kScratchWord);
        auto* out = in + 32;
        // Extrapolates the row from time t back to the first sample; the loop then moves it by
        // each group's duration, 2 / 1540 rows per Hz and second. A row is half a chip, hence
        // twice the factor Measure uses.
        float estimate = row + 1.2989329201253576e-6f * t * doppler;
        double weighted = 0.0, total = 0.0;
        int32_t before = 0;
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t rest = blocks - groups * size0;
            const int32_t size = size0 + rest / groups + (g < rest % groups ? 1 : 0);
            const int32_t centre = static_cast<int32_t>(estimate + 0.5f);
            estimate += static_cast<float>(size) * 0.02f * doppler * -0.0012987012987012987f;
            int64_t best = 0;
            for (int32_t dRow = -1; dRow <= 1; ++dRow) {
                const int32_t gridRow = std::clamp(centre + dRow, 0, n - 1);
                const int32_t tap = n - 1 - gridRow;
                int64_t bins[16] = {};
                // Each bit gets its own FFT and only powers are added, so data bits of opposite
                // sign do not cancel.
                for (int32_t bit = 0; bit < size; ++bit) {
                    const int32_t firstSub = ch.firstSubBlock + (20 * (before + bit)) / p_.e;
                    std::memset(in, 0, 32 * sizeof(int16_t));
                    for (int32_t v = 0; v < 10; ++v) {
                        int32_t re = 0, im = 0;
                        for (int32_t k = 0; k < pairing; ++k) {
                            const int32_t sub = firstSub + v * pairing + k;
                            if (sub >= p_.subBlocks) continue;
                            const int8_t* pair =
                                samples_ + sub * strideBytes + 2 * (channelPairs + tap);
                            // Taking the second byte as the real part mirrors the spectrum but
                            // leaves the largest bin power unchanged. Two samples of at most 128
                            // times 16 give 4096, within int16.
                            re += pair[1] * 16;
                            im += pair[0] * 16;
                        }
                        in[2 * v] = static_cast<int16_t>(re);
                        in[2 * v + 1] = static_cast<int16_t>(im);
                    }
                    NvFftForward(in, out, 4);
                    for (int32_t k = 0; k < 16; ++k) {
                        bins[k] += static_cast<int64_t>(out[2 * k]) * out[2 * k] +
                                   static_cast<int64_t>(out[2 * k + 1]) * out[2 * k + 1];
                    }
                }
                for (int64_t b : bins) best = std::max(best, b);
            }
            // The factor 10 * (size + 2 * before) is the group's midpoint in ms: five bits after
            // six have 10 * (5 + 12) = 170, the middle of 120 to 220.
            weighted += static_cast<double>(best) * 10.0 * (size + 2 * before);
            total += static_cast<double>(best);
            before += size;
        }
        if (total <= 0.0) return t;
        return static_cast<float>(weighted / total) + lead;
    }

    const SNvStcNcPlan& p_;
    bool planned_;
    const int8_t* samples_;
    int32_t* work_;
    uint16_t* count_;
    SNvSvMeasurement* entries_;
    int32_t o_;
    bool twoWindow_;
};

NvStatus Detect(const SNvStcNcPlan& plan, bool planned, const int8_t* samples,
                SNvCaptureChannel* records, void* work, uint16_t* countOut,
                SNvSvMeasurement* entries, int16_t* integratedMsOut) {
    auto* words = static_cast<int32_t*>(work);
    Detector detector(plan, planned, samples, words, countOut, entries);
    const float power = detector.NoiseFloor();
    // Dividing out the noise record's gain lets Decide apply each channel's own; the power of a
    // sum of perBlock noise samples is perBlock times that of one.
    const float noisePerBlock =
        power * (std::ldexp(1.0f, -2 * records[plan.records - 1].gainExponent) *
                 static_cast<float>(plan.perBlock));
    for (int32_t k = 0; k < kNvMaxMeasurements; ++k) {
        entries[k].source = 2;
        entries[k].coherent = 0;
    }
    int32_t integrated = 0;
    // With less than 40 ms of bit-aligned samples blocks is not positive: no channel runs, yet the
    // status is still ENvOk.
    if (plan.blocks > 0) {
        for (int32_t i = 0; i + 1 < plan.records; ++i) {
            SNvCaptureChannel& record = records[i];
            if (record.prn == 0) continue;
            const int16_t offset = record.bitPhaseMs;
            const Channel ch{&record, i,
                             NvStcNcBitStart(record.bitPhaseMs, plan.bitEdgeWaitMs, plan.e)};
            const Decision d = detector.Run(ch, noisePerBlock);
            if (d.decided) integrated = std::max(integrated, d.integratedMs);
            record.bitPhaseMs = offset;
        }
    }
    const SNvSpThresholds& th = *plan.thresholds;
    NvCrossCorrelationFilter(countOut, entries, plan.e, static_cast<int32_t>(th.trackSmearNcLowSnr),
                             static_cast<int32_t>(th.trackSmearNcHighSnr),
                             static_cast<int32_t>(th.trackSmearNcFilterBw));
    if (integratedMsOut != nullptr) *integratedMsOut = static_cast<int16_t>(integrated);
    return ENvOk;
}

// The shared check, then what it lets through that this detection refuses: a
// refused bit offset (set to 1 by the check), a work area too small, a layout
// of two windows without its slots.
NvStatus CheckAll(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                  SNvCaptureChannel* records, uint16_t m, uint16_t slots15, const int8_t* samples,
                  int32_t lengthMs, int32_t bitAligned, int32_t e, void* work, uint32_t workSize,
                  const SNvSpThresholds* thresholds) {
    // The offsets are looked at before the shared check because that check overwrites a refused
    // one. The limit of 20 is needed here as m has not been checked yet.
    bool refusedOffset = false;
    if (records != nullptr && m <= 20) {
        for (uint16_t i = 0; i < m; ++i) {
            refusedOffset =
                refusedOffset || records[i].bitPhaseMs < -20 || records[i].bitPhaseMs > 20;
        }
    }
    if (NvDetectCheckArguments(n, countOut, entries, records, m, samples, lengthMs, bitAligned, e,
                               work, thresholds) != ENvOk) {
        return ENvInvalidArgument;
    }
    if (refusedOffset) return ENvInvalidArgument;
    if (workSize < kWorkWords * sizeof(int32_t)) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDw,%u", workSize);
        return ENvInvalidArgument;
    }
    if (n == kTwoWindowTaps && slots15 < 2 * (m - 1)) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDs,%d,%d", slots15, m);
        return ENvInvalidArgument;
    }
    *countOut = 0;
    return ENvOk;
}

}  // namespace

uint32_t NvDetectGetWorkPadSize(uint32_t, uint32_t) {
    const uint32_t scratch =
        std::max({NvBitSyncGetWorkPadSize(), NvBitDetectGetWorkPadSize(), kWordDecodeScratch});
    return (scratch & ~3u) + kNvDetectDataOffset + 4;
}

uint32_t NvStcNcGetWorkPadSize(void) {
    return std::max<uint32_t>(51604, kWorkWords * sizeof(int32_t));
}

// Stores the address of the data part in the first bytes of the area, so the area must not be
// moved or copied afterwards. memcpy avoids assuming that the area is aligned for a pointer.
NvStatus NvDetectSetDataPointer(void* area, uint32_t) {
    auto* base = static_cast<uint8_t*>(area);
    uint8_t* data = base + kNvDetectDataOffset;
    std::memcpy(base, &data, sizeof data);
    return ENvOk;
}

// Milliseconds from the time tag to the next 20-ms edge, 1 to 20: a tag 7 ms past an edge gives
// 13, a tag on an edge gives 20 and not 0.
int32_t NvStcNcBitEdgeWait(const SNvGpsTime* timeTag, int32_t bitAligned) {
    if (bitAligned == 0 || timeTag == nullptr) return 0;
    return 20 - static_cast<int32_t>((timeTag->nanoseconds / 1000000u) % 20u);
}

// For offsets of -20 to 20 and waits of 0 to 20, one step of 20 brings the sum into 0 to 20.
// Offset 15 plus wait 13 is 28, becomes 8, and with e = 2 gives sub-block 4.
int32_t NvStcNcBitStart(int32_t bitOffsetMs, int32_t waitMs, int32_t e) {
    int32_t x = bitOffsetMs + waitMs;
    if (x < 0) x += 20;
    if (x > 20) x -= 20;
    return static_cast<int32_t>((static_cast<float>(x) + 0.5f) / static_cast<float>(e));
}

// Mean code shift over the window from steps of half a chip. With interval 100, start 50 and
// window 200, steps fall at 100 and 200: the first level lasts 100 ms and the second 50, so the
// sum is 0.5 + 0.5 and the result 0.5 chips. Steps before the window are added only with stepFlag
// 1.
float NvStcNcStepCorrection(int32_t stepIntervalMs, int32_t startMs, int32_t windowMs,
                            int32_t stepFlag) {
    if (stepIntervalMs == 0) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "sSz");
        return 0.0f;
    }
    const int32_t a = std::abs(stepIntervalMs);
    const float sigma = stepIntervalMs < 0 ? -1.0f : 1.0f;
    const int32_t b = startMs;
    const int32_t c = windowMs;
    const int32_t q1 = b / a;
    const int32_t q2 = (b + c) / a;
    float s = stepFlag == 1 ? 0.5f * sigma * static_cast<float>(q1) : 0.0f;
    if (q2 != q1 && c > 0) {
        float sum = 0.0f;
        for (int32_t k = 1; k <= q2 - q1; ++k) {
            const int32_t after = std::min(b + c, a * (q1 + k + 1)) - a * (q1 + k);
            sum += static_cast<float>(k) * static_cast<float>(after) / static_cast<float>(c);
        }
        s += 0.5f * sigma * sum;
    }
    return s;
}

// Vertex of the parabola through the fourth roots of three powers, in cells from the middle one.
// Powers 16, 81 and 1 have roots 2, 3 and 1 and give -1/6. Three roots on a line have no vertex,
// so 0 is returned.
float NvStcNcInterp(int32_t below, int32_t at, int32_t above) {
    const auto root = [](int32_t v) {
        return std::sqrt(std::sqrt(static_cast<float>(std::max(v, 0))));
    };
    const float ym = root(below), y0 = root(at), yp = root(above);
    const float denominator = ym - 2.0f * y0 + yp;
    if (denominator == 0.0f) return 0.0f;
    return 0.5f * (ym - yp) / denominator;
}

// A code stepped during the capture gives 0. Without stepping, 3080 Hz is 2 chips per second, so
// 500 ms gives 1 chip.
float NvStcNcCodeTravel(int16_t halfChipDriftMs, float dopplerHz, int32_t ms) {
    if (halfChipDriftMs != kNoStepInterval) return 0.0f;
    return std::fabs(dopplerHz) / kCarrierPerCodeHz * static_cast<float>(ms) * 1e-3f;
}

namespace {

// The integral from 0 to t of the correlation triangle's power (1 - |s|)^2,
// t in chips; odd in t and flat beyond one chip.
double TrianglePowerIntegral(double t) {
    const double a = std::min(std::fabs(t), 1.0);
    const double v = a - a * a + a * a * a / 3.0;
    return t < 0.0 ? -v : v;
}

// The triangle's power d chips from the centre of a travel of w chips.
double SmearedPower(double d, double w) {
    // Without travel the triangle is taken directly, since the average below would divide by zero.
    // At the centre of 2 chips of travel the value is (1/3 + 1/3) / 2 = 1/3.
    if (w <= 0.0) {
        const double a = std::max(0.0, 1.0 - std::fabs(d));
        return a * a;
    }
    return (TrianglePowerIntegral(d + 0.5 * w) - TrianglePowerIntegral(d - 0.5 * w)) / w;
}

// How well a profile centred on row x matches: the square of its correlation
// with the cells over its own energy (the least-squares amplitude's gain).
double SmearedMatch(const float* power, int32_t n, double x, double w) {
    double across = 0.0, energy = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double p = SmearedPower(0.5 * (k - x), w);
        across += static_cast<double>(power[k]) * p;
        energy += p * p;
    }
    // A negative correlation would become a good match once squared, so it scores 0.
    return energy > 0.0 && across > 0.0 ? across * across / energy : 0.0;
}

}  // namespace

float NvStcNcSmearedRow(const float* power, int32_t n, int32_t peakRow, float travelChips) {
    const double w = static_cast<double>(travelChips);
    // The peak cell can lie anywhere on a plateau about 2w rows long, so its centre is about w
    // rows away at most; one more row gives some margin. A scan in steps of 0.02 rows finds the
    // region and one of 0.001 refines it.
    const double reach = 1.0 + w;
    constexpr double kCoarse = 0.02, kFine = 0.001;
    double best = static_cast<double>(peakRow), bestMatch = -1.0;
    for (double x = peakRow - reach; x <= peakRow + reach; x += kCoarse) {
        const double m = SmearedMatch(power, n, x, w);
        if (m > bestMatch) {
            bestMatch = m;
            best = x;
        }
    }
    const double centre = best;
    for (double x = centre - kCoarse; x <= centre + kCoarse; x += kFine) {
        const double m = SmearedMatch(power, n, x, w);
        if (m > bestMatch) {
            bestMatch = m;
            best = x;
        }
    }
    return static_cast<float>(best);
}

void NvStcNcWindowScale(int16_t* values, int32_t count, int32_t d) {
    for (int32_t k = 0; k < 2 * count; ++k) {
        if (d >= 0) {
            values[k] =
                static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(values[k]) << d));
        } else {
            const int32_t q = values[k] / (1 << -d);
            values[k] = static_cast<int16_t>(std::trunc(static_cast<float>(q) + 0.5f));
        }
    }
}

void NvStcNcPlanInit(SNvStcNcPlan* plan, uint8_t n, uint16_t m, uint16_t slots15, int32_t lengthMs,
                     int32_t singleDecisionLength, int32_t bitAligned, int32_t e,
                     const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag, int16_t startMs,
                     int16_t stepFlag) {
    SNvStcNcPlan& p = *plan;
    p = SNvStcNcPlan{};
    p.lengthMs = lengthMs;
    p.e = e;
    p.subBlocks = lengthMs / e;
    p.taps = n;
    p.perBlock = (bitAligned ? 20 : 18) / e;
    // One block less than fits leaves room for a start of up to 20 ms at the first bit edge: 500
    // ms aligned gives 24 blocks, which end at 20 + 480 ms at the latest.
    p.blocks = lengthMs / (bitAligned ? 20 : 18) - 1;
    p.decimation = 1;
    p.perBlockDecimated = p.perBlock / p.decimation;
    const int32_t o = 32 / e;
    p.fftSizeDecimated = o / p.decimation;
    // The factor is slightly more than 1 / ln 2, so the product for 32 or 16 lands just above 5 or
    // 4 and truncation gives the right power of two.
    p.log2Fft = static_cast<int32_t>(std::log(static_cast<double>(o)) * 1.4426954167009307);
    p.powerShift = 22 - p.log2Fft;
    p.bitEdgeWaitMs = NvStcNcBitEdgeWait(timeTag, bitAligned);
    p.flags = (bitAligned ? kNvStcNcBitAligned : 0) | (stepFlag == 1 ? kNvStcNcStepFlag : 0);
    p.records = m;
    p.slots15 = slots15;
    p.startMs = startMs;
    p.thresholds = thresholds;
    const int32_t* ladder;
    if (e == 1) {
        ladder = bitAligned ? kLadderAligned1 : (lengthMs < 256 ? kLadderShort1 : kLadderLong1);
    } else {
        ladder = bitAligned ? kLadderAligned2 : (lengthMs < 256 ? kLadderShort2 : kLadderLong2);
    }
    std::copy(ladder, ladder + kNvStcNcLadderSteps, p.ladder);
    // Makes the last block the only test. The step moves on only at a test, so the first entry
    // decides and the entries left unchanged for e = 2 are not reached.
    if (singleDecisionLength == lengthMs) {
        const int32_t steps = e == 1 ? kNvStcNcLadderSteps : 5;
        std::fill(p.ladder, p.ladder + steps, p.blocks);
    }
}

namespace {

NvStatus CheckPlanAndDetect(bool planned, uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                            SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                            const int8_t* samples, int32_t lengthMs, int32_t singleDecisionLength,
                            int32_t bitAligned, int32_t e, void* work, uint32_t workSize,
                            const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag,
                            int16_t startMs, int16_t stepFlag, int16_t* integratedMsOut) {
    if (CheckAll(n, countOut, entries, records, m, slots15, samples, lengthMs, bitAligned, e, work,
                 workSize, thresholds) != ENvOk) {
        return ENvInvalidArgument;
    }
    SNvStcNcPlan plan;
    NvStcNcPlanInit(&plan, n, m, slots15, lengthMs, singleDecisionLength, bitAligned, e, thresholds,
                    timeTag, startMs, stepFlag);
    return Detect(plan, planned, samples, records, work, countOut, entries, integratedMsOut);
}

}  // namespace

NvStatus NvStcNcDetectPlanned(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                              SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                              const int8_t* samples, int32_t lengthMs, int32_t singleDecisionLength,
                              int32_t bitAligned, int32_t e, void* work, uint32_t workSize,
                              const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag,
                              int16_t startMs, int16_t stepFlag, int16_t* integratedMsOut,
                              int32_t) {
    return CheckPlanAndDetect(true, n, countOut, entries, records, m, slots15, samples, lengthMs,
                              singleDecisionLength, bitAligned, e, work, workSize, thresholds,
                              timeTag, startMs, stepFlag, integratedMsOut);
}

NvStatus NvDetectStcNc(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                       SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                       const int8_t* samples, int32_t lengthMs, int32_t singleDecisionLength,
                       int32_t bitAligned, int32_t e, void* work, uint32_t workSize,
                       const SNvSpThresholds* thresholds, const SNvGpsTime* timeTag,
                       int16_t startMs, int16_t stepFlag, int16_t* integratedMsOut) {
    // Both paths run the same detection; the planned flag changes only the condition of a trace in
    // Run.
    if (e == 1) {
        return NvStcNcDetectPlanned(n, countOut, entries, records, m, slots15, samples, lengthMs,
                                    singleDecisionLength, bitAligned, e, work, workSize, thresholds,
                                    timeTag, startMs, stepFlag, integratedMsOut, 1);
    }
    return CheckPlanAndDetect(false, n, countOut, entries, records, m, slots15, samples, lengthMs,
                              singleDecisionLength, bitAligned, e, work, workSize, thresholds,
                              timeTag, startMs, stepFlag, integratedMsOut);
}
