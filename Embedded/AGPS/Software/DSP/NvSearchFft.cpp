// The FFT form of the satellite search: the snapshot's Doppler rows and their
// code spectra are computed once; each satellite then costs one product and
// one inverse transform per row of its Doppler window.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvDspWrap.h"
#include "NvFft.h"
#include "NvLog.h"
#include "NvSampleFormat.h"
#include "NvSearch.h"
#include "NvTime.h"
#include "SpExponent.h"

using nvdsp::Low16;

namespace {

// Row r stands for r x 1000 / 512 Hz, steps of 1.953 Hz, so the rows cover one kilohertz and give
// a Doppler only modulo 1000 Hz. Hence the kilohertz split in PlanSatellite and the fold back to
// the hypothesis in SearchSatellite.
constexpr int kSnapshot = 512;  // c: the FFT form's snapshot, ms and Doppler rows

// A null pointer means the caller offers no way to cancel. Relaxed order is enough because the
// flag is tested for its own value and guards no other data.
bool Cancelled(const std::atomic<int32_t>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0;
}

int16_t Sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

int32_t Power(const int16_t* v, int k) {
    return v[2 * k] * v[2 * k] + v[2 * k + 1] * v[2 * k + 1];
}

// One satellite's geometry in the snapshot's rows and code offsets.
struct Plan {
    int span;          // L, rows
    int window;        // W, code offsets
    float hypothesis;  // D, Hz
    // For a hypothesis of 1300 Hz, shiftK is -1 and boundary 411: rows 0 to 409 stand for 1000 to
    // 1799 Hz, while rows 410 to 511 stand for 801 to 998 Hz and take shift 0.
    int shiftK;        // kHz shift of the rows below the boundary
    int boundary;      // rows r with r + 1 >= boundary take shiftK + 1
    int firstRow;      // window rows firstRow .. firstRow + L - 1, modulo c
    int codeStart;     // window offsets codeStart .. codeStart + W - 1, modulo 1024
    int bitOffset;     // slots
    int noiseWidth;    // R
};

// Fixes the geometry that CorrelateRows, WipeColumn, PeakTable and SearchSatellite all index by.
// The span must be one that CheckWindows admits, since the bit offset, the noise width and the row
// window are integer divisions of 512 or 4096 by it.
Plan PlanSatellite(const SNvSatPrediction& sat, float hypothesisHz, int span, int window) {
    Plan p{};
    const int c = kSnapshot;
    p.span = span;
    p.window = window;
    p.hypothesis = hypothesisHz;
    // Kilohertz split.
    const double g = -static_cast<double>(hypothesisHz) / 1000.0;
    // The shift is rounded up and o holds the remainder in rows. At 1300 Hz, g is -1.3, k is -1
    // and o is 0.3 x 512, rounded to 154.
    int k = static_cast<int>(std::ceil(g));
    int o = static_cast<int>(std::lround((k - g) * c));
    // A remainder that rounds to a full 512 rows is one whole kilohertz. At -0.5 Hz, k starts at 1
    // and o at 512, which become 0 and 0.
    if (o == c) {
        k -= 1;
        o = 0;
    }
    // The boundary lies half a kilohertz from the hypothesis, so each row takes the shift of the
    // alias nearest to it. At 700 Hz, o is 358 and b is 615, which wraps to 103 with k one lower.
    int b = o + c / 2 + 1;
    if (b > c) {
        b -= c;
        k -= 1;
    }
    // With b at 512, row 511 alone would take shiftK + 1; 513 leaves every row on shiftK.
    if (b == c) b = c + 1;
    p.shiftK = k;
    p.boundary = b;
    // Doppler window around the hypothesis's row.
    const double d = hypothesisHz;
    // The floor keeps the remainder positive for negative Dopplers: -300 Hz becomes 700 Hz and row
    // 358.
    const int t = static_cast<int>((d - 1000.0 * std::floor(d / 1000.0)) * c / 1000.0);
    const int half = span / 2;
    // Three cases place the window on the circle of 512 rows. With span 256, row 300 starts it at
    // 172, row 400 at 271 and row 100 at 484. The last two run past row 511, and firstRow itself
    // can be 512, so it has to be read through RowOf.
    if (t > half && t + half <= c) {
        p.firstRow = t - half;
    } else if (t + half > c) {
        p.firstRow = t - half - 1;
    } else {
        p.firstRow = t - half + c;
    }
    // Code window around the predicted travel time, in samples.
    const double travelMs = static_cast<double>(sat.range) * 3.3356411677e-6;
    // The range is in metres, the factor being the inverse of the speed of light in ms per metre.
    // Whole milliseconds drop out because the code repeats each millisecond; the fraction becomes
    // one of 1024 offsets.
    const double fraction = travelMs - std::trunc(travelMs);
    const int e = static_cast<int>(std::lround(1024.0 * fraction));
    // The second modulo lifts negative starts: with e at 10 and W at 64, -23 becomes 1001. The
    // predicted offset then sits at index 33 of the window.
    p.codeStart = ((e - window / 2 - 1) % 1024 + 1024) % 1024;
    // A slot lasts 512 / span ms, so a travel time of 70 ms at span 256 gives 10 ms, or 5 slots.
    p.bitOffset = static_cast<int>(std::lround(span * (80.0 - travelMs) / c));
    // Width times span is 4096 for each admitted span, so NoisePower averages the same number of
    // values whether the strips are 8 offsets wide at span 512 or 64 wide at span 64.
    p.noiseWidth = 4096 / span;
    return p;
}

int RowOf(const Plan& p, int i) {
    return (p.firstRow + i) % kSnapshot;
}

// Works on time slots, between the two transforms of WipeColumn. Byte 255 flips a slot's sign, 0
// blanks it and other values keep it. The range test comes first so that a slot before the first
// bit does not index bits with a negative number. Slots from 22 bits on are blanked.
void ApplyBits(int16_t* slots, int count, int offset, int perBit, const uint8_t* bits) {
    for (int m = 0; m < count; ++m) {
        bool clear = m < -offset || m >= 22 * perBit;
        bool negate = false;
        if (!clear) {
            const uint8_t bit = bits[(m + offset) / perBit];
            clear = bit == 0;
            negate = bit == 255;
        }
        if (clear) {
            slots[2 * m] = slots[2 * m + 1] = 0;
        } else if (negate) {
            slots[2 * m] = Low16(-slots[2 * m]);
            slots[2 * m + 1] = Low16(-slots[2 * m + 1]);
        }
    }
}

// Doppler rows to time slots, bits off, back to Doppler rows: one column of
// span values, spaced stride values apart.
void WipeColumn(SNvSearchContext* c, int16_t* base, int stride, const Plan& p,
                const uint8_t* bits) {
    const int log2L = NvSearchTransformLog2(p.span);
    for (int i = 0; i < p.span; ++i) {
        // The gain of 64 saturates rather than wraps: 511 becomes 32704, while 512 and above are
        // held at 32767.
        c->column[2 * i] = Sat16(base[2 * i * stride] * 64);
        c->column[2 * i + 1] = Sat16(base[2 * i * stride + 1] * 64);
    }
    // Going to time slots turns the data bits into plain sign changes. Once they are undone, the
    // forward transform gathers a satellite's power, which the bits had spread over several rows,
    // back into few rows.
    NvFftInverse(c->column, c->columnSpectrum, static_cast<uint32_t>(log2L));
    ApplyBits(c->columnSpectrum, p.span, p.bitOffset, 20 / (kSnapshot / p.span), bits);
    if (p.span > 127) {
        for (int i = 0; i < 2 * p.span; ++i) c->columnSpectrum[i] = Low16(c->columnSpectrum[i] * 2);
    }
    NvFftForward(c->columnSpectrum, c->column, static_cast<uint32_t>(log2L));
    for (int i = 0; i < p.span; ++i) {
        base[2 * i * stride] = c->column[2 * i];
        base[2 * i * stride + 1] = c->column[2 * i + 1];
    }
}

// Fills the matrix with one line of W offsets per window row and the noise array with one run of
// span values per offset. That is why the caller wipes matrix columns with stride W and noise runs
// with stride 1.
void CorrelateRows(SNvSearchContext* c, const Plan& p, int productShift) {
    const int half = p.noiseWidth / 2;
    // Sixty offsets are left free on both sides to keep the satellite's own peak out of the noise.
    // With codeStart 100, W 64 and R 8, the strips are offsets 36 to 39 and 224 to 227.
    const int firstNoise = p.codeStart - 60 - half;
    const int secondNoise = p.codeStart + p.window + 60;
    for (int i = 0; i < p.span; ++i) {
        const int row = RowOf(p, i);
        const int k = row + 1 >= p.boundary ? p.shiftK + 1 : p.shiftK;
        NvSearchUnpackDopplerRow(c->rows, c->correlation, row, 8);
        // The kilohertz shift moves the row's spectrum, not the replica's: a
        // shifted replica turns the lag's phase by k x lag / 1024 turns, a
        // step between neighbouring rows of different kilohertz that breaks
        // the bit wipe-off of satellites near a kilohertz multiple.
        for (int n = 0; n < 1024; ++n) {
            const int m = ((n - k) % 1024 + 1024) % 1024;
            const int32_t xr = c->correlation[2 * m], xi = c->correlation[2 * m + 1];
            const int32_t yr = c->replicaSpectrum[2 * n], yi = c->replicaSpectrum[2 * n + 1];
            // One shift serves all rows of a satellite, so their powers stay comparable. No
            // conjugate is taken here, so the replica spectrum has to arrive in the form that
            // makes the inverse transform a correlation.
            c->scratch[2 * n] = Low16(nvdsp::Sub32(xr * yr, xi * yi) >> productShift);
            c->scratch[2 * n + 1] = Low16(nvdsp::Add32(xr * yi, xi * yr) >> productShift);
        }
        NvFftInverse(c->scratch, c->correlation, 10);
        int16_t* out = c->matrix + 2 * p.window * i;
        for (int w = 0; w < p.window; ++w) {
            const int at = (p.codeStart + w) % 1024;
            out[2 * w] = c->correlation[2 * at];
            out[2 * w + 1] = c->correlation[2 * at + 1];
        }
        // Noise strips either side of the window, round the circular row.
        for (int n = 0; n < p.noiseWidth; ++n) {
            const int at =
                ((n < half ? firstNoise + n : secondNoise + n - half) % 1024 + 1024) % 1024;
            c->noise[2 * (n * p.span + i)] = c->correlation[2 * at];
            c->noise[2 * (n * p.span + i) + 1] = c->correlation[2 * at + 1];
        }
    }
}

// Reads the strips after their bit wipe-off, so the noise has passed through the same gains as the
// peaks. A mean below 10 is replaced by 100000, which lifts PeakTable's threshold instead of
// letting an almost empty strip pull it down to nothing.
float NoisePower(const SNvSearchContext* c, const Plan& p) {
    const int n = p.noiseWidth * p.span;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += static_cast<double>(Power(c->noise, k));
    float noise = static_cast<float>(sum / n * 2.0 / 3.0);
    if (noise < 10.0f) noise = 100000.0f;
    return noise;
}

// Keeps the strongest rows whose peak is narrow, at most one entry per row. Each entry owns a
// block of candidateValues through its number, so replacing an entry overwrites its block too.
void PeakTable(SNvSearchContext* c, const Plan& p, float noise, float aboveNoise, float belowPeak) {
    for (int q = 0; q < kNvFreqDomainCandidates; ++q) {
        c->candidates[q] =
            SNvFreqDomainCandidate{static_cast<int16_t>(q), 1.0f, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f};
    }
    // SearchSatellite refines every entry, filled or not; ones give the unfilled entries a small
    // power instead of none.
    std::fill(std::begin(c->candidateValues), std::end(c->candidateValues), int16_t{1});
    for (int i = 0; i < p.span; ++i) {
        const int16_t* row = c->matrix + 2 * p.window * i;
        // Starting at -1 with >= gives even an all-zero row a valid column; among equal powers the
        // last offset wins.
        int32_t peak = -1;
        int column = 0;
        for (int w = 0; w < p.window; ++w) {
            const int32_t pw = Power(row, w);
            if (pw >= peak) {
                peak = pw;
                column = w;
            }
        }
        int weakest = 0;
        for (int q = 1; q < kNvFreqDomainCandidates; ++q) {
            if (c->candidates[q].firstPower < c->candidates[weakest].firstPower) weakest = q;
        }
        const float pf = static_cast<float>(peak);
        if (!(pf > c->candidates[weakest].firstPower)) continue;
        // The count of offsets above the larger threshold tests the peak's shape. With noise 200,
        // factors 5 and 0.5 and a peak of 4000, the threshold is max(1000, 2000) = 2000. No offset
        // above it means that the peak is lost in noise; eight or more mean a smear, and the row
        // is dropped.
        const int32_t threshold = std::max(static_cast<int32_t>(noise * aboveNoise),
                                           static_cast<int32_t>(pf * belowPeak));
        int above = 0;
        for (int w = 0; w < p.window; ++w) above += Power(row, w) > threshold ? 1 : 0;
        if (above < 1 || above > 7) continue;
        SNvFreqDomainCandidate& e = c->candidates[weakest];
        e.bin = static_cast<int16_t>(i);
        e.firstPower = pf;
        e.lag = static_cast<int16_t>(column);
        int16_t* values = c->candidateValues + 2 * kNvFreqDomainCandidateValues * e.number;
        for (int n = 0; n < kNvFreqDomainCandidateValues; ++n) {
            // The peak lands at index 15 of the block. Offsets wrap within the window, not round
            // the code: with W 64 and column 5, the first value comes from offset 54.
            const int at = ((column - 15 + n) % p.window + p.window) % p.window;
            values[2 * n] = row[2 * at];
            values[2 * n + 1] = row[2 * at + 1];
        }
    }
}

// The order is fixed: correlation fills matrix and noise, both are wiped in place, and only then
// are noise and peaks measured. The result is stored whatever its strength. The PRN indexes the
// results array, so the caller has to check its range first.
void SearchSatellite(SNvSearchContext* c, const SNvSatPrediction& sat, const Plan& p,
                     int productShift, const uint8_t* bits, const SNvSpThresholds* thresholds) {
    CorrelateRows(c, p, productShift);
    for (int w = 0; w < p.window; ++w) WipeColumn(c, c->matrix + 2 * w, p.window, p, bits);
    for (int n = 0; n < p.noiseWidth; ++n) WipeColumn(c, c->noise + 2 * n * p.span, 1, p, bits);
    const float noise = NoisePower(c, p);
    PeakTable(c, p, noise, thresholds->cfixSmearAboveNoise, thresholds->cfixSmearBelowPeak);
    int best = 0;
    for (int q = 0; q < kNvFreqDomainCandidates; ++q) {
        SNvFreqDomainCandidate& e = c->candidates[q];
        NvSearchRefinePeak(c->candidateValues + 2 * kNvFreqDomainCandidateValues * e.number, noise,
                           &e);
        if (e.power > c->candidates[best].power) best = q;
    }
    const SNvFreqDomainCandidate& b = c->candidates[best];

    // Doppler: the neighbour rows at the same code offset, when both lie in
    // the window.
    double x = b.bin;
    if (b.bin > 0 && b.bin + 1 < p.span) {
        // A parabola through the fourth roots of three powers gives the fraction of a row. Roots
        // of 4, 6 and 5 give 0.5 x (4 - 5) / (4 + 5 - 12) = 0.17 towards the upper row. A vertex
        // half a row or more away is ignored.
        const double a = std::pow(Power(c->matrix + 2 * p.window * (b.bin - 1), b.lag), 0.25);
        const double m = std::pow(Power(c->matrix + 2 * p.window * b.bin, b.lag), 0.25);
        const double r = std::pow(Power(c->matrix + 2 * p.window * (b.bin + 1), b.lag), 0.25);
        const double denominator = a + r - 2.0 * m;
        if (denominator != 0.0) {
            const double q = 0.5 * (a - r) / denominator;
            if (q > -0.5 && q < 0.5) x += q;
        }
    }
    const double v = (p.firstRow + x) * 1000.0 / kSnapshot;
    // Picks the alias nearest the hypothesis, in step with the boundary of PlanSatellite. For 1300
    // Hz, a peak at row 153 reads 298.8 Hz and becomes 1298.8 Hz.
    const double doppler = v + 1000.0 * std::floor((p.hypothesis - v) / 1000.0 + 0.5);

    // Takes back the 15 offsets that PeakTable put ahead of the peak, so base is the window offset
    // of the block's first value.
    const float base = static_cast<float>(b.lag - 15);
    const auto codeIndex = static_cast<int16_t>(base + 0.5f * b.k);
    const float position = static_cast<float>(p.codeStart) + base + NvSearchPeakOffset(b);
    SNvSearchResult& e = c->results[sat.prn];
    e.found = 1;
    e.codePhase = static_cast<float>(NvSearchCodePhaseChips(position, doppler, kSnapshot));
    e.codeIndex = codeIndex;
    e.doppler = static_cast<float>(doppler);
    e.snr = static_cast<float>(10.0 * std::log10(static_cast<double>(b.ratio)));
    e.predictedDoppler = sat.doppler;
}

// Runs before anything is written to the context. Pointers are tested first because later checks
// read through them.
int32_t CheckWindows(const SNvSearchContext* context, uint32_t workPadSize, const uint8_t* samples,
                     const SNvSnapRequest* request, int lengthMs, const SNvMeasurementSet* set,
                     const SNvSpThresholds* thresholds, const int16_t* codeIndices,
                     const SNvSearchWindows* windows) {
    auto fail = [](int32_t code, const char* what, int a, int b) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSF1,%s,%d,%d", what, a, b);
        return code;
    };
    if (context == nullptr || samples == nullptr || request == nullptr || thresholds == nullptr ||
        windows == nullptr || set == nullptr || codeIndices == nullptr) {
        return fail(ENvSearchBadArgument, "null", 0, 0);
    }
    if (workPadSize < NvSearchGetWorkPadSize())
        return fail(ENvSearchBadArgument, "pad", static_cast<int>(workPadSize), 0);
    if (lengthMs != 64 && lengthMs != 128 && lengthMs != 256 && lengthMs != 512) {
        return fail(ENvSearchBadLength, "length", lengthMs, 0);
    }
    const int count = std::min<int>(request->predictedList.count, kNvPredMaxEntries);
    for (int i = 0; i < count; ++i) {
        const int span = windows->span[i];
        const int32_t window = windows->codeWindow[i];
        if (span > lengthMs) return fail(ENvSearchBadSpan, "span", span, lengthMs);
        bool ok = false;
        // The limits bound the matrix, which takes span x window values: 32768 at each span's
        // ordinary limit and 65536 for the one extra case of 256 x 256. A span of 256 with a
        // window of 200 is refused.
        switch (span) {
            case 512:
                ok = window <= 64;
                break;
            case 256:
                ok = window <= 128 || window == 256;
                break;
            case 128:
                ok = window <= 256;
                break;
            case 64:
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSF2,%d", window);
                ok = window <= 512;
                break;
            default:
                ok = false;
        }
        if (!ok || window < 1) return fail(ENvSearchBadArgument, "window", span, window);
    }
    for (int i = 0; i < 22; ++i) {
        const uint8_t bit = request->predictedBits[i];
        if (bit != 1 && bit != 255) return fail(ENvSearchBadBits, "bit", i, bit);
    }
    return 0;
}

// The tent over the first 440 ms, zero after.
void TimeTaper(int16_t* taper) {
    // The integer step is 106, so the tent climbs from 9362 to 32576 at 219, holds that value at
    // 220 and is back at 9362 at 439.
    const int step = 23405 / 220;
    for (int k = 0; k < kSnapshot; ++k) {
        int v = 0;
        if (k < 220) {
            v = 9362 + step * k;
        } else if (k == 220) {
            v = 9362 + step * 219;
        } else if (k < 440) {
            v = 9362 + step * 219 - step * (k - 220);
        }
        taper[k] = static_cast<int16_t>(v);
    }
}

// Each of the 1024 code offsets, taken as 128 blocks of 8, is windowed along its 512 milliseconds
// and transformed. The shift measured on the first spectrum serves all the others, since rows cut
// across offsets and need one common scale.
void DopplerRows(SNvSearchContext* c) {
    TimeTaper(c->taper);
    int shift = 0;
    int16_t row[2 * kSnapshot];
    for (int i = 0; i < 128; ++i) {
        std::memset(c->blockAccumulator, 0, sizeof c->blockAccumulator);
        NvSearchGatherRows(c->transposed, c->gather, i, kSnapshot);
        for (int j = 0; j < 8; ++j) {
            NvDspApplyWindowQ15(c->gather + 2 * kSnapshot * j, c->taper, row, kSnapshot);
            NvFftForward(row, c->spectrum, 9);
            if (i == 0 && j == 0) shift = NvSearchRowShift(c->spectrum, kSnapshot);
            NvSearchPackWindowBins(c->spectrum, c->blockAccumulator, kSnapshot, shift, 0, kSnapshot,
                                   j);
        }
        NvSearchCopyWindowBins(c->blockAccumulator, c->rows, i, 0, kSnapshot, kSnapshot);
    }
}

// Replaces each Doppler row by its code spectrum in the same bytes, so it can run only once after
// DopplerRows. The 64 rows of a block span 125 Hz and share one carrier.
void RowSpectra(SNvSearchContext* c) {
    for (int j = 0; j < 8; ++j) {
        NvCarrierNcoScaled(c->carrier, static_cast<float>(j), 8, 1024);
        for (int r = 64 * j; r < 64 * (j + 1); ++r) {
            NvSearchUnpackDopplerRow(c->rows, c->scratch, r, 8);
            for (int n = 0; n < 1024; ++n) {
                const int32_t xr = c->scratch[2 * n], xi = c->scratch[2 * n + 1];
                const int32_t yr = c->carrier[2 * n], yi = c->carrier[2 * n + 1];
                c->scratch[2 * n] = Low16((xr * yr - xi * yi) >> 7);
                c->scratch[2 * n + 1] = Low16((xr * yi + xi * yr) >> 7);
            }
            NvFftForward(c->scratch, c->correlation, 10);
            uint8_t* out = c->rows + kNvSearchRowBytes * r;
            for (int n = 0; n < 1024; ++n) {
                // Four bits a part, real in the low half. 200 gives 6 and -300 gives -10, held at
                // -8, so the byte is 0x86.
                const int32_t re = std::clamp(c->correlation[2 * n] >> 5, -8, 7);
                const int32_t im = std::clamp(c->correlation[2 * n + 1] >> 5, -8, 7);
                out[n] = static_cast<uint8_t>((re & 0xF) | ((im & 0xF) << 4));
            }
        }
    }
}

// Normalises a copy so that replicaSpectrum keeps its scale for the product. Only the normaliser's
// return value is used: 2 would give a product shift of 11.
int ReplicaSpectrum(SNvSearchContext* c, int prn) {
    NvSearchCodeSpectrum(prn, c->scratch, c->replicaSpectrum);
    std::memcpy(c->scratch, c->replicaSpectrum, sizeof c->scratch);
    return 13 - NvNormaliseUp(c->scratch, 2048, 0, 8192);
}

}  // namespace

// Builds rows and spectra once, then searches the satellites in list order. The cancel flag is
// polled between satellites and before the measurements are built, so a cancelled call returns
// without building them.
int32_t NvSearchFft(SNvSearchContext* context, uint32_t workPadSize, const uint8_t* samples,
                    const SNvSnapRequest* request, int lengthMs, SNvMeasurementSet* set,
                    const SNvSpThresholds* thresholds, int16_t* codeIndices, float driftPpm,
                    uint32_t flags, const SNvSearchWindows* windows,
                    const std::atomic<int32_t>* cancel) {
    if (Cancelled(cancel)) return ENvSearchCancelled;
    const int32_t check = CheckWindows(context, workPadSize, samples, request, lengthMs, set,
                                       thresholds, codeIndices, windows);
    if (check != 0) return check;
    if (lengthMs != kSnapshot) return ENvSearchBadLength;  // the rows are built for 512 ms only
    // Clearing the context makes each call independent: results, strong count and learned offset
    // all start at zero.
    std::memset(static_cast<void*>(context), 0, sizeof(SNvSearchContext));
    context->samples = samples;
    context->clockBias = driftPpm * -kNvSearchHzPerPpm;
    const float report = (flags & ENvSearchReportAll) != 0 ? 0.0f : thresholds->cfixMinSnr;

    NvSearchTransposeSamples(samples, context->transposed, kSnapshot, 128);
    DopplerRows(context);
    RowSpectra(context);

    const int count = std::min<int>(request->predictedList.count, kNvPredMaxEntries);
    for (int i = 0; i < count; ++i) {
        const SNvSatPrediction& sat = request->predictedList.entries[i];
        int span = windows->span[i];
        // Once a strong satellite is counted, 256 rows are used in place of 512. The checked
        // window still fits, as 512 allows at most 64 offsets and 256 allows 128.
        if (span == 512 && context->strongCount >= 1) span = 256;
        if (Cancelled(cancel)) return ENvSearchCancelled;
        if (sat.prn < 1 || sat.prn >= kNvSearchResults) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSF3,%d", sat.prn);
            continue;
        }
        const float hypothesis = sat.doppler + context->clockBias + context->learnedOffset;
        const Plan plan = PlanSatellite(sat, hypothesis, span, windows->codeWindow[i]);
        const int productShift = ReplicaSpectrum(context, sat.prn);
        SearchSatellite(context, sat, plan, productShift, request->predictedBits, thresholds);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aSF4,%d,%f", sat.prn,
                   context->results[sat.prn].snr);
        // Satellites after the break keep the zeroed result, with found at 0.
        if (NvSearchUpdateCounts(context, context->results[sat.prn], i, thresholds)) break;
    }
    if (Cancelled(cancel)) return ENvSearchCancelled;
    NvSearchBuildMeasurements(context, request, set, codeIndices, report, thresholds);
    return 0;
}
