/*
 * Integrates captured correlator samples again with predicted navigation bits removed, and
 * searches a grid of code taps by FFT bins for each satellite's code phase and Doppler.
 * NvDetectReprocess hands 1-ms sub-blocks to NvReprocess1ms and runs 2- and 4-ms ones through
 * Reprocessor. Both paths gather samples, apply bit signs, transform the rows and leave the peak
 * decision to Decide. Their working data lies in the caller's work memory, and accepted peaks go
 * into the caller's list, which then passes a cross-correlation filter.
 */
#include "NvReprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Common/NvSpStatus.h"
#include "NvCodePhaseSave.h"
#include "NvDetectThresholds.h"
#include "NvFft.h"
#include "NvSpThresholds.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvDspServices.h"
#include "NvStcNc.h"
#include "NvWorkPad.h"
#include "Generic/NvDspVector.h"

namespace {

constexpr int32_t kWindowTaps = 15;
// Two windows of 15 taps each; this tap count switches Layout and Gather to their two-window
// handling.
constexpr int32_t kTwoWindowTaps = 30;
constexpr int32_t kRowWords = 1024;
constexpr int32_t kMaxRows = 25;
// Row length of the accumulator, which must match the second dimension of ReprocessArea::acc. The
// largest transform on this path is 512 points: 512 ms at e = 2 is 256 sub-blocks.
constexpr int32_t kAccWords = 512;
// The longest accepted length: 2,048 sub-blocks of 2 ms plus one bit.
constexpr int32_t kSignBytes = 2048 + 10;
// A halfChipDriftMs of this value means that the correlator made no half-chip steps.
constexpr int32_t kStepNone = 0x7FFF;

// The 2- and 4-ms detector's work area.
struct ReprocessArea {
    // Holds a block's samples as pairs and, when acc is not in use, the power spectra that replace
    // them row by row.
    int32_t rows[kMaxRows][kRowWords];
    // Power sums over several blocks, kept apart from rows because each block refills those.
    int32_t acc[kMaxRows][kRowWords / 2];
    // Spectra of the first and second half, written by Run in modes 1 and 2 and read by Combine.
    int32_t saved[2][kWindowTaps][256];
    // Right shift that fits samples into 16-bit FFT input; negative until the first block of a run
    // has set it.
    int32_t exponent;
    int8_t signs[kSignBytes];
    int32_t halfFft, blocks, blockMs, perBlock, per20;
    float threshold;
    uint8_t stepArea[kNvCodePhaseShiftMinWork];
};

// Brings a code phase into 0 up to 1023 chips. fmod keeps the sign, so -0.5 stays -0.5 and needs
// the added 1023 to become 1022.5.
double Wrap(double code) {
    code = std::fmod(code, 1023.0);
    if (code < 0.0) code += 1023.0;
    return code;
}

// Where a sub-block's pair of a tap lies in the snapshot.
struct Layout {
    const int8_t* samples;
    int32_t taps, records, slots15;
    // Distance between sub-blocks in sample pairs. Two-window captures reserve 15 taps for each of
    // slots15 slots, which may exceed the slots that the records fill.
    size_t Stride() const {
        return taps == kTwoWindowTaps ? static_cast<size_t>(slots15) * kWindowTaps
                                      : static_cast<size_t>(records) * taps;
    }
    // The offset is counted in pairs, hence the factor 2 for the two bytes of each.
    const int8_t* Pair(int32_t sub, int32_t record, int32_t tap) const {
        return samples +
               2 * (static_cast<size_t>(sub) * Stride() + static_cast<size_t>(record) * taps + tap);
    }
};

// Gathers count sub-blocks from first of row k (tap n - 1 - k) into 32-bit
// (in-phase, quadrature) pairs; the second window's rows brought to the
// first window's gain. Returns the pairs above the overflow level.
int32_t Gather(const Layout& l, int32_t record, const SNvCaptureChannel& rec, int32_t k,
               int32_t first, int32_t count, int32_t overflow, int32_t* out) {
    // Rows run against the taps: row 0 is the last tap and row n - 1 is tap 0.
    const int32_t tap = l.taps - 1 - k;
    const int32_t d = rec.gainExponent - rec.gainExponent2;
    // Of 30 taps, rows 0 to 14 hold taps 29 down to 15, which form the second window.
    const bool scale = l.taps == kTwoWindowTaps && k < kWindowTaps;
    int32_t saturated = 0;
    for (int32_t s = 0; s < count; ++s) {
        const int8_t* p = l.Pair(first + s, record, tap);
        // Tested on the raw bytes, so the gain scaling below cannot change the count.
        if (std::abs(p[0]) > overflow || std::abs(p[1]) > overflow) ++saturated;
        int32_t q = p[0], i = p[1];
        if (scale) {
            // A gain difference of 3 multiplies by 8 and one of -3 divides by 8. Division rounds
            // towards zero for both signs, where a right shift would pull negative values down.
            q = d >= 0 ? q * (1 << d) : q / (1 << -d);
            i = d >= 0 ? i * (1 << d) : i / (1 << -d);
        }
        // In-phase first, as the shared gather has it, so that the FFT's
        // frequencies keep the Doppler's sign.
        out[2 * s] = i;
        out[2 * s + 1] = q;
    }
    return saturated;
}

// Rearranges rows (stride words, pairs of 32-bit values a sub-block) so
// that every row keeps one code phase across the correlator's half-chip
// steps inside the block: the part after step s moves s rows against the
// step. Returns the signed number of rows added (v > 0: the rows moved down
// by v so that none is lost), or -6 for 15 segments or more or too few rows.
NvStatus StepCompensate(int32_t* rows, int32_t stride, int32_t n, int32_t maxRows, int32_t count,
                        int32_t e, int32_t startMs, int32_t interval, int32_t* v) {
    *v = 0;
    if (interval == kStepNone || interval == 0) return ENvOk;
    const int32_t every = std::abs(interval);
    const int32_t dir = interval < 0 ? -1 : 1;
    // Steps made before the block starts. They are common to the whole block, so only steps beyond
    // this number move rows.
    const int32_t base = startMs / every;
    // With a step each 100 ms, startMs = 250 and 50 sub-blocks of 4 ms, the last millisecond is
    // 449, which gives 4 - 2 = 2 steps and two extra rows.
    const int32_t steps = (startMs + count * e - 1) / every - base;
    if (steps + 1 >= 15) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "rSc,%d,%d", steps + 1, interval);
        return -6;
    }
    if (steps == 0) return ENvOk;
    // The caller's buffer must have room for the extra rows; on failure the rows are still
    // unchanged.
    if (n + steps > maxRows) return -6;
    // Source and target rows overlap, so the move reads from a copy.
    std::vector<int32_t> copy(static_cast<size_t>(n) * stride);
    std::memcpy(copy.data(), rows, copy.size() * sizeof(int32_t));
    // Cells that receive no sample must be zero, because the transform later reads the full rows.
    std::memset(rows, 0, static_cast<size_t>(n + steps) * stride * sizeof(int32_t));
    for (int32_t sb = 0; sb < count; ++sb) {
        const int32_t s = (startMs + sb * e) / every - base;
        // Positive steps move the taps earlier: row j then holds what row
        // j - s held before; it goes to row j - s + steps.
        const int32_t move = dir > 0 ? steps - s : s;
        // For two positive steps, samples before the first step move down by 2 rows, those between
        // the steps by 1 and those after the second by 0.
        for (int32_t j = 0; j < n; ++j) {
            rows[(j + move) * stride + 2 * sb] = copy[j * stride + 2 * sb];
            rows[(j + move) * stride + 2 * sb + 1] = copy[j * stride + 2 * sb + 1];
        }
    }
    *v = dir * steps;
    return ENvOk;
}

struct Peak {
    int32_t row = 0, column = 0, value = 0;
};

Peak FindPeak(const int32_t* grid, int32_t rows, int32_t columns, int32_t stride) {
    Peak p;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            // The strict comparison keeps the first of equal maxima. A grid without a positive
            // value yields row 0, column 0 and value 0.
            if (grid[r * stride + c] > p.value) p = {r, c, grid[r * stride + c]};
        }
    }
    return p;
}

// True for the peak row and its two neighbours, counted round the edge: for peak row 0 the last
// row is a neighbour too.
bool NearRow(int32_t r, int32_t peak, int32_t rows) {
    for (int32_t d = -1; d <= 1; ++d) {
        if (r == ((peak + d) % rows + rows) % rows) return true;
    }
    return false;
}
// Covers five columns, two on either side of the peak, because the FFT's frequency axis is
// circular.
bool NearColumn(int32_t c, int32_t peak, int32_t columns) {
    for (int32_t d = -2; d <= 2; ++d) {
        if (c == ((peak + d) % columns + columns) % columns) return true;
    }
    return false;
}

// Result of Decide. dr and dc are the fractions of a row and of a column that interpolation adds
// to the peak.
struct Found {
    bool accepted = false;
    Peak peak;
    float dr = 0.0f, dc = 0.0f, snr = 0.0f;
};

// Peak, noise from the grid, limit and smear check, tried up to the
// configured count; then the interpolation and the SNR against the second
// noise. The grid may have columns erased.
Found Decide(int32_t* grid, int32_t rows, int32_t columns, int32_t stride, float T,
             const SNvSpThresholds& th) {
    Found f;
    // Smaller grids would leave no cells for the noise once three rows and five columns round the
    // peak are excluded.
    if (rows < 4 || columns < 6) return f;
    float C = th.trackStcCDepth;
    // Keeps the depth below the detection threshold: a C of 12 with T = 11.5 becomes 11. A NaN is
    // replaced as well.
    if (!(C < T)) C = T - 0.5f;
    // NvSmearCheck gets the grid writable, and a repeat can find a different peak only if that
    // check has changed it.
    for (int32_t it = 0; it < th.trackNIterations && !f.accepted; ++it) {
        const Peak p = FindPeak(grid, rows, columns, stride);
        int64_t sum = 0;
        for (int32_t r = 0; r < rows; ++r) {
            if (NearRow(r, p.row, rows)) continue;
            for (int32_t c = 0; c < columns; ++c) {
                // Sums in units of 1024, which the mean below multiplies back in. A power of 5000
                // counts as 4096, and one below 1024 as nothing.
                if (!NearColumn(c, p.column, columns)) sum += grid[r * stride + c] >> 10;
            }
        }
        const double mu =
            1024.0 * static_cast<double>(sum) / (static_cast<double>(rows - 3) * (columns - 5));
        // The stricter of C dB above the noise and C dB below the peak. With C = 10, a mean of
        // 2000 and a peak of 100,000, the candidates are 20,000 and 10,000, so 20,000 holds.
        const double limit =
            std::max(mu * std::pow(10.0, C / 10.0), p.value * std::pow(10.0, -C / 10.0));
        SNvSmearCheck check{};
        check.rows = rows;
        check.columns = columns;
        check.peakRow = p.row;
        check.peakColumn = p.column;
        // Clamped because converting a double beyond the 32-bit range to int32_t is undefined.
        check.limit = static_cast<int32_t>(std::min(limit, 2147483520.0));
        check.allowedCount = th.trackNPoints;
        if (NvSmearCheck(grid, &check, stride) == 0) {
            f.accepted = true;
            f.peak = p;
        }
    }
    if (!f.accepted) return f;
    const Peak& p = f.peak;
    const int32_t r = p.row, c = p.column;
    // The neighbours are taken round the edge of the grid, which keeps the indices valid. Callers
    // discard peaks in the first or last row, where such a neighbour is not adjacent in code
    // phase.
    f.dr = NvStcNcInterp(grid[((r + rows - 1) % rows) * stride + c], p.value,
                         grid[((r + 1) % rows) * stride + c]);
    f.dc = NvStcNcInterp(grid[r * stride + (c + columns - 1) % columns], p.value,
                         grid[r * stride + (c + 1) % columns]);
    double total = 0.0;
    // Counting positive cells alone keeps erased, zeroed columns from lowering the noise and so
    // raising the SNR.
    int64_t positive = 0;
    for (int32_t row = 0; row < rows; ++row) {
        if (NearRow(row, r, rows)) continue;
        for (int32_t col = 0; col < columns; ++col) {
            const int32_t v = grid[row * stride + col];
            if (!NearColumn(col, c, columns) && v > 0) {
                total += v;
                ++positive;
            }
        }
    }
    const double noise2 = positive == 0 ? 1.0 : total / static_cast<double>(positive);
    // A peak of 100,000 over a noise of 2,000 gives 17 dB. The floor of 1 keeps the logarithm
    // finite for an empty peak.
    f.snr = static_cast<float>(10.0 * std::log10(std::max(p.value, 1) / noise2));
    return f;
}

// Converts the interpolated bin to Hz; the upper half of the bins stands for negative frequencies.
// With e = 4 and 256 points, bin 200 is 195.3 Hz, above the limit of 125 Hz, and becomes -54.7 Hz.
float FrequencyOffset(const Found& f, int32_t e, int32_t fft) {
    float hz = (static_cast<float>(f.peak.column) + f.dc) * 1000.0f / static_cast<float>(e) /
               static_cast<float>(fft);
    if (hz > 500.0f / static_cast<float>(e)) hz -= 1000.0f / static_cast<float>(e);
    return hz;
}

// Copies the six fields below and leaves the rest of the target entry as it was. Once the list is
// full, further entries are dropped silently.
void Append(uint16_t* count, SNvSvMeasurement* entries, const SNvSvMeasurement& e) {
    if (*count >= kNvMaxMeasurements) return;
    SNvSvMeasurement& to = entries[*count];
    to.prn = e.prn;
    to.source = e.source;
    to.codePhase = e.codePhase;
    to.doppler = e.doppler;
    to.level = e.level;
    to.flags = e.flags;
    ++*count;
}

// FFT input of a row: shifted by the run's exponent into 16 bits, zero-padded.
int32_t ExponentFor(int64_t largest) {
    // A largest sample of 100, shifted up by 14, is 1,638,400: 21 bits after rounding, so an
    // exponent of 7 and an input of 12,800. Rounding the logarithm keeps the result below about
    // 23,200, within 16 bits.
    const int32_t bits =
        static_cast<int32_t>(std::lround(std::log2(static_cast<double>(largest) + 1.0)));
    return std::max(0, bits - 14);
}

int32_t Power(const int16_t* v) {
    return v[0] * v[0] + v[1] * v[1];
}

// Processes one record at a time in the shared work area, so each Run overwrites the grids of the
// one before. Combine needs the spectra saved by a mode 1 and a mode 2 run of the same record.
class Reprocessor {
public:
    Reprocessor(ReprocessArea* a, const Layout& l, const SNvSpThresholds& th, int32_t e,
                int32_t lengthMs, int32_t stepStartMs)
        : a_(a), l_(l), th_(th), e_(e), lengthMs_(lengthMs), stepStartMs_(stepStartMs) {}

    // mode 0 plain over all blocks, 1 first half, 2 second half. Entries go
    // to (count, list). saturatedOut set when the run saw saturation.
    NvStatus Run(int32_t mode, int32_t record, SNvCaptureChannel rec, uint16_t* count,
                 SNvSvMeasurement* list, bool* saturatedOut) {
        const int32_t n = l_.taps;
        const int32_t blocks = mode == 0 ? a_->blocks : 1;
        const int32_t blockMs = a_->blockMs;
        const int32_t Nsb = a_->perBlock;
        const int32_t N = NvReprocessFftSize(Nsb);
        const int32_t log2N = static_cast<int32_t>(std::lround(std::log2(N)));
        // Mode 2 reads the samples from the middle of the capture onwards.
        const int32_t firstSub = mode == 2 ? (lengthMs_ / 2) / e_ : 0;
        // The caller has already moved the predicted bits by whole bits; the rest is taken off
        // here. A half of 150 ms is 7 bits and 10 ms, so a bit phase of 15 becomes 5. rec is a
        // copy, so the caller's record does not change.
        if (mode == 2 && rec.bitPhaseMs >= 0 && blockMs % 20 != 0) {
            rec.bitPhaseMs = static_cast<int16_t>(rec.bitPhaseMs - blockMs % 20);
        }
        // Several blocks need a sum outside rows. With 16 taps or more a single block is allowed,
        // and its powers may replace its samples.
        const bool useAcc = mode == 0 && n < 16;
        if (mode == 0 && n >= 16 && blocks > 1) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "rPb,%d,%d,%d", blocks, n, lengthMs_);
            return ESPErr_General;
        }
        const int32_t span = blocks * Nsb;
        NvReprocessBitSigns(rec, rec.bitPhaseMs, e_, std::min(span, kSignBytes), a_->signs);
        // The sub-blocks up to and including the one with the first bit edge get the first
        // predicted bit in place of the zeros that NvReprocessBitSigns wrote.
        if (mode == 2 && rec.bitPhaseMs >= 0) {
            const int32_t lead = std::min(rec.bitPhaseMs / e_ + 1, span);
            const int8_t firstBit = rec.bitsKnown >= 0 ? rec.predictedBits[0] : 0;
            std::fill(a_->signs, a_->signs + lead, firstBit);
        }
        const int32_t stride = useAcc ? kAccWords : kRowWords;
        int32_t* grid = useAcc ? &a_->acc[0][0] : &a_->rows[0][0];
        for (int32_t k = 0; k < n; ++k)
            std::memset(grid + k * stride, 0, 2 * a_->halfFft * sizeof(int32_t));
        a_->exponent = -1;
        const int32_t overflow = th_.trackOverFlow;
        // The tolerated number of overloaded pairs grows with the time integrated: a hysteresis of
        // 10 with 2 blocks of 400 ms gives 10 * 6 * 2 = 120.
        const int32_t limit = th_.trackOverFlowHysteresis * (blockMs / 64) * blocks;
        int32_t saturated = 0;
        int32_t v = 0;
        bool compensated = false;
        std::vector<int16_t> in(2 * static_cast<size_t>(N)), out(2 * static_cast<size_t>(N));
        for (int32_t b = 0; b < blocks; ++b) {
            // Clears the spare rows too, since step compensation can extend the block beyond n
            // rows.
            std::memset(a_->rows, 0, sizeof a_->rows);
            for (int32_t k = 0; k < n; ++k) {
                saturated +=
                    Gather(l_, record, rec, k, firstSub + b * Nsb, Nsb, overflow, a_->rows[k]);
                NvDspApplyBitSigns(a_->signs + b * Nsb, a_->rows[k], Nsb);
            }
            // The count runs over all blocks so far, and the same test after the loop turns this
            // exit into the saturation result.
            if (saturated >= limit) break;
            // The half runs alone are realigned; a mode 0 run leaves the steps to the mean
            // correction in Report.
            if (rec.halfChipDriftMs != kStepNone && mode != 0 && blocks == 1) {
                const int32_t startMs = stepStartMs_ + (firstSub + b * Nsb) * e_;
                if (StepCompensate(&a_->rows[0][0], kRowWords, n, kMaxRows, Nsb, e_, startMs,
                                   rec.halfChipDriftMs, &v) != ENvOk) {
                    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "rSv,%d", v);
                    return -6;
                }
                compensated = true;
            }
            const int32_t R = n + std::abs(v);
            // Set by the first block and kept for the others, so that the powers of all blocks add
            // on one scale.
            if (a_->exponent < 0) {
                int64_t largest = 0;
                for (int32_t k = 0; k < R; ++k) {
                    for (int32_t s = 0; s < 2 * Nsb; ++s) {
                        largest = std::max<int64_t>(
                            largest, std::llabs(static_cast<int64_t>(a_->rows[k][s]) << 14));
                    }
                }
                a_->exponent = ExponentFor(largest);
            }
            for (int32_t k = 0; k < R; ++k) {
                std::fill(in.begin(), in.end(), 0);
                for (int32_t s = 0; s < 2 * Nsb; ++s) {
                    // Widened to 64 bits because the shift by 14 comes before the exponent brings
                    // the value down again.
                    in[s] = static_cast<int16_t>((static_cast<int64_t>(a_->rows[k][s]) << 14) >>
                                                 a_->exponent);
                }
                NvFftForward(in.data(), out.data(), static_cast<uint32_t>(log2N));
                int32_t* row = grid + k * stride;
                for (int32_t bin = 0; bin < N; ++bin) {
                    // The samples of this row are already in the FFT input buffer, so in
                    // single-block runs the powers may overwrite them.
                    const int64_t p = Power(&out[2 * bin]);
                    const int64_t sum = useAcc ? row[bin] + p : p;
                    // Sums stop at INT32_MAX instead of wrapping to a negative power.
                    row[bin] = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
                }
            }
        }
        // Saturation is no error: the status is ENvOk, nothing is appended, and the caller must
        // look at the flag.
        if (saturated >= limit) {
            *saturatedOut = true;
            return ENvOk;
        }
        if (mode != 0) {
            // Half runs have at most 256 bins, since 256 ms at e = 2 is 128 sub-blocks, so the
            // saved rows hold a full spectrum.
            for (int32_t k = 0; k < n && k < kWindowTaps; ++k) {
                NvCopyWords(reinterpret_cast<const uint32_t*>(grid + k * stride),
                            reinterpret_cast<uint32_t*>(a_->saved[mode - 1][k]), std::min(N, 256));
            }
        }
        const int32_t R = n + std::abs(v);
        Found f = Decide(grid, R, N, stride, a_->threshold, th_);
        if (!f.accepted) return ENvOk;
        // The midpoint of everything integrated, all blocks together.
        Report(f, rec, R, v > 0 ? R : n, N, blockMs * blocks,
               mode == 2 ? 9.741996900940182e-7 : 3.2473323003133942e-7, a_->threshold, compensated,
               count, list);
        return ENvOk;
    }

    // The two halves' saved powers summed with the first half's code drift
    // taken off the second, then decided at the lowered threshold.
    void Combine(const SNvCaptureChannel& rec, float T, uint16_t* count, SNvSvMeasurement* list) {
        const int32_t n = l_.taps;
        const int32_t N = std::min(NvReprocessFftSize(a_->perBlock), 256);
        // Decide may change the grid it is given, and the saved spectra are needed unchanged for
        // the sum below.
        std::vector<int32_t> first(static_cast<size_t>(n) * 256);
        for (int32_t k = 0; k < n; ++k)
            std::memcpy(&first[k * 256], a_->saved[0][k], 256 * sizeof(int32_t));
        Found f1 = Decide(first.data(), n, N, 256, T, th_);
        // Without an accepted peak in the first half, its plain maximum gives the row from which
        // the drift is counted.
        const int32_t r1 = f1.accepted ? f1.peak.row : FindPeak(first.data(), n, N, 256).row;
        const double k = rec.doppler * -0.19029367279836487 * 0.00684931506849315 * 0.001;
        // Code drift between the halves in whole rows. A Doppler of 2000 Hz over 200 ms gives
        // -0.52 rows, which rounds to G = -1.
        const int32_t G = static_cast<int8_t>(std::lround(a_->blockMs * k + r1) - r1);
        std::vector<int32_t> sum(static_cast<size_t>(n) * 256);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t w = 0; w < 256; ++w) {
                int64_t v = a_->saved[0][i][w];
                // Row i of the first half meets row i + G of the second. Rows shifted outside the
                // grid add nothing.
                if (i + G >= 0 && i + G < n) v += a_->saved[1][i + G][w];
                sum[i * 256 + w] = static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
            }
        }
        Found f = Decide(sum.data(), n, N, 256, T, th_);
        if (!f.accepted) return;
        const double drift = 3.2473323003133942e-7 * (0.5 - G / 8.0);
        Report(f, rec, n, n, N, a_->blockMs, drift, T, false, count, list);
    }

private:
    // Converts an accepted peak to code phase and Doppler and appends it. driftPerHzMs moves the
    // code to the middle of the integrated time: for the second half it is three times the first
    // half's value, as that middle lies 1.5 halves from the start.
    void Report(const Found& f, const SNvCaptureChannel& rec, int32_t rows, int32_t codeRows,
                int32_t N, int32_t blockMs, double driftPerHzMs, float T, bool compensated,
                uint16_t* count, SNvSvMeasurement* list) {
        const int32_t r = f.peak.row;
        // A peak in the first or last row has no true neighbour on one side, so its interpolated
        // code phase would be wrong. The negated comparison also rejects a NaN level.
        if (!(f.snr > T) || r == 0 || r == rows - 1) return;
        const double D = rec.doppler + FrequencyOffset(f, e_, N);
        // Rows are half a chip apart. With codeRows = 15 and G = 10 the code lies 0.5 * (15 - 10 -
        // 1) = 2 chips below the record's code phase.
        const double G = r + f.dr;
        // Row n - 1 is tap 0 at the record's code phase: one row less than
        // the row count, as the 1-ms variant has it.
        double code = rec.codePhase - 0.5 * ((codeRows - G) - 1.0);
        if (rec.halfChipDriftMs == kStepNone || compensated) {
            code += driftPerHzMs * D * blockMs;
        } else if (rec.doppler != 0.0f) {
            // Mean offset of a code that drifts against a correlator that
            // steps; a Doppler of exactly 0 makes no steps and no correction.
            const double g = std::fabs(blockMs * rec.doppler * 1.2987024336866144e-6);
            // h is the whole part of g and l the rest. A block of 200 ms at 5000 Hz gives g =
            // 1.30, h = 1 and l = 0.30, hence a shift of about 0.21 chip. The divisor is not zero
            // because a Doppler of 0 was excluded.
            const double h = std::trunc(g), l = g - h;
            double value = (l * l + h) / (4.0 * (l + h));
            if (rec.doppler < 0.0f) value = -value;
            code += value;
        }
        SNvSvMeasurement e{};
        e.prn = rec.prn;
        // A level more than 2 dB above the threshold is marked 0, a weaker one 3.
        e.source = f.snr > T + 2.0f ? 0 : 3;
        e.codePhase = static_cast<float>(Wrap(code));
        e.doppler = static_cast<float>(D);
        e.level = f.snr;
        Append(count, list, e);
    }

    ReprocessArea* a_;
    Layout l_;
    // Held by reference, so the thresholds must outlive this object.
    const SNvSpThresholds& th_;
    int32_t e_;
    int32_t lengthMs_;
    int32_t stepStartMs_;
};

int32_t NextPow2Round(double x) {
    return 1 << static_cast<int32_t>(std::lround(std::log2(x)));
}

// Takes the half-chip steps made before the capture's start out of each code phase. Entries with
// source 2 are skipped, and the others get flags = 1 when a record has the same prn.
void FinalCorrection(uint16_t count, SNvSvMeasurement* entries, const SNvCaptureChannel* records,
                     uint16_t m, int16_t stepStartMs, int16_t stepFlag) {
    for (uint16_t k = 0; k < count; ++k) {
        SNvSvMeasurement& e = entries[k];
        if (e.source == 2) continue;
        for (uint16_t i = 0; i < m; ++i) {
            if (records[i].prn != e.prn) continue;
            e.flags = 1;
            const int32_t step = records[i].halfChipDriftMs;
            if (step == 0) {
                NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "rSz,%d", e.prn);
            } else if (stepFlag == 1 && step != kStepNone) {
                const double sign = step < 0 ? -1.0 : 1.0;
                // The integer division counts completed steps: with stepStartMs = 250 and a step
                // of 100 there are 2, which takes off 1 chip. A negative step adds it.
                e.codePhase = static_cast<float>(
                    Wrap(e.codePhase - 0.5 * sign * (stepStartMs / std::abs(step))));
            }
            break;
        }
    }
}

}  // namespace

// Rounds to the nearest power of two, not up: 100 sub-blocks give 256 points, but 45 give 64. Even
// when rounded down, the size is at least 1.41 times the number of sub-blocks, so all of them fit.
int32_t NvReprocessFftSize(int32_t subBlocks) {
    return NextPow2Round(2.0 * subBlocks);
}

// Writes one sign for each sub-block of e ms. x is the time of the first bit edge: if it is 0 or
// more, bit 0 starts there and the sub-blocks before it get 0; if it is negative, bit 0 began
// before the samples. With x = 6 and e = 2, three zeros come before ten signs of bit 0.
void NvReprocessBitSigns(const SNvCaptureChannel& record, int32_t x, int32_t e, int32_t count,
                         int8_t* signs) {
    const int32_t per20 = 20 / e;
    auto bit = [&](int32_t index) -> int8_t {
        // bitsKnown acts as the last usable index, not as a count. Bits outside the known range
        // become 0.
        if (index > record.bitsKnown || index >= kNvChannelNavBits || index < 0) return 0;
        return record.predictedBits[index];
    };
    int32_t at = 0;
    int32_t index = 0;
    if (x >= 0) {
        for (; at < std::min(count, x / e); ++at) signs[at] = 0;
    } else {
        // Number of sub-blocks left of bit 0: with e = 2 and x = -6 it is 10 - (1 + 6) / 2 = 7.
        const int32_t cover = std::max(0, per20 - (e / 2 - x) / e);
        for (int32_t s = 0; s < cover && at < count; ++s) signs[at++] = bit(0);
        index = 1;
    }
    for (; at < count; ++index) {
        for (int32_t s = 0; s < per20 && at < count; ++s) signs[at++] = bit(index);
    }
}

// Ignores its arguments and returns the larger of the stated minimum and the size of
// ReprocessArea. NvDetectReprocess refuses smaller memory for 2- and 4-ms sub-blocks.
uint32_t NvDetectReprocessGetWorkPadSize(uint32_t, uint32_t) {
    return std::max<uint32_t>(kNvDetectReprocessMinWork,
                              static_cast<uint32_t>(sizeof(ReprocessArea)));
}

namespace {
// Shared by the three functions below: null until the table is created and again after it is
// freed.
int16_t* gExponentTable = nullptr;
}  // namespace

// Allocates and fills a table of cosine and sine pairs in steps of 0.02 turns, scaled to 8192.
// Free the old table before creating another, because the pointer is simply replaced.
NvStatus NvDetectCreateExponentTable(void) {
    void* block = nullptr;
    // Four bytes an entry: two 16-bit values.
    const NvStatus status = NvMemoryAllocate(&block, kNvExponentTableEntries * 4, "SP",
                                             "exponentTable", __FILE__, __LINE__);
    if (status != ENvOk) return status;
    gExponentTable = static_cast<int16_t*>(block);
    for (int32_t k = 0; k < kNvExponentTableEntries; ++k) {
        const double angle = 2.0 * 3.14159265358979323846 * 0.02 * k;
        // floor rounds negative values away from zero, so -0.5 becomes -1 while 0.5 becomes 0.
        gExponentTable[2 * k] = static_cast<int16_t>(std::floor(8192.0 * std::cos(angle)));
        gExponentTable[2 * k + 1] = static_cast<int16_t>(std::floor(8192.0 * std::sin(angle)));
    }
    return ENvOk;
}

NvStatus NvDetectFreeExponentTable(void) {
    void* block = gExponentTable;
    const NvStatus status = NvMemoryFree(&block, __FILE__, __LINE__);
    // Cleared whatever the status, so NvDetectExponentTable returns null from here on.
    gExponentTable = nullptr;
    return status;
}

const int16_t* NvDetectExponentTable(void) {
    return gExponentTable;
}

// Processes all records that have a prn and returns the first failure while still trying the later
// ones. Captures of 256 to 512 ms can be split into halves: each half is tried alone against a
// higher limit, then both are summed.
NvStatus NvDetectReprocess(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                           SNvCaptureChannel* records, uint16_t m, uint16_t slots15,
                           const int8_t* samples, int32_t lengthMs, int32_t e, void* work,
                           uint32_t workSize, const SNvSpThresholds* thresholds, int16_t bitShift,
                           int16_t stepStartMs, int16_t stepFlag, int16_t blockIndex) {
    if (NvReprocessCheckArguments(n, countOut, entries, records, m, samples, lengthMs, 0, e, work,
                                  thresholds) != ENvOk) {
        return ENvInvalidArgument;
    }
    // Delegated before the size check below, which concerns ReprocessArea alone.
    if (e == 1) {
        return NvReprocess1ms(entries, countOut, samples, records, thresholds, n, m, slots15,
                              lengthMs, e, bitShift, stepStartMs, stepFlag, blockIndex, work,
                              workSize);
    }
    if (workSize < NvDetectReprocessGetWorkPadSize(0, 0) || (e != 2 && e != 4) || n > kMaxRows ||
        (n == kTwoWindowTaps && slots15 < 2 * m)) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aRw,%u,%d,%d", workSize, e, n);
        return ENvInvalidArgument;
    }
    const SNvSpThresholds& th = *thresholds;
    auto* a = static_cast<ReprocessArea*>(work);
    a->per20 = 20 / e;
    // Above 512 ms the capture is cut into whole blocks of 400 ms: 1000 ms gives 2 blocks, and the
    // last 200 ms are not used.
    a->blocks = lengthMs > 512 ? lengthMs / 400 : 1;
    a->blockMs = lengthMs > 512 ? 400 : lengthMs;
    // The first record's bitsKnown decides for all records.
    const bool halves = lengthMs >= 256 && lengthMs <= 512 && n <= 15 && records[0].bitsKnown >= 11;
    if (halves) a->blockMs = lengthMs / 2;
    // Three or more blocks of 400 ms integrate long enough for the lower threshold.
    const float T = a->blocks * a->blockMs >= 1200 ? 8.25f : 11.5f;
    a->threshold = T;
    a->perBlock = a->blockMs / e;
    a->halfFft = NvReprocessFftSize(a->perBlock) / 2;
    const int32_t perBlockCount = a->blocks * a->perBlock;
    // Leaves space for one more bit of signs at the end of the array.
    if (perBlockCount > kSignBytes - a->per20) return ENvInvalidArgument;
    // Marks all entries as empty; Append later overwrites source and flags for those that are
    // filled.
    for (uint16_t k = 0; k < m && k < kNvMaxMeasurements; ++k) {
        entries[k].source = 2;
        entries[k].flags = 0;
    }
    *countOut = 0;
    const Layout layout{samples, n, m, slots15};
    Reprocessor run(a, layout, th, e, lengthMs, stepStartMs);
    NvStatus result = ENvOk;
    for (uint16_t i = 0; i < m; ++i) {
        SNvCaptureChannel& rec = records[i];
        if (rec.prn == 0) continue;
        const int16_t offset = rec.bitPhaseMs;
        // Changes the caller's record for the duration of the run; the original value is put back
        // below, also after a failure.
        rec.bitPhaseMs = static_cast<int16_t>(offset - bitShift);
        NvStatus status = ENvOk;
        bool saturated = false;
        if (!halves) {
            status = run.Run(0, i, rec, countOut, entries, &saturated);
        } else {
            SNvSvMeasurement scratch[1] = {};
            uint16_t scratchCount = 0;
            status = run.Run(1, i, rec, &scratchCount, scratch, &saturated);
            // A half must exceed the threshold by 5 dB to be reported alone, 16.5 instead of 11.5.
            const float accept = T + 5.0f;
            if (status == ENvOk && scratchCount > 0 && scratch[0].level >= accept) {
                Append(countOut, entries, scratch[0]);
            } else if (status == ENvOk) {
                SNvCaptureChannel copy = rec;
                // Whole bits in the first half: for a capture of 400 ms bit 10 becomes bit 0. Run
                // corrects the bit phase for a remainder below 20 ms.
                const int32_t moved = (lengthMs / 2) / 20;
                for (int32_t b = 0; b < kNvChannelNavBits; ++b) {
                    copy.predictedBits[b] =
                        b + moved < kNvChannelNavBits ? rec.predictedBits[b + moved] : 0;
                }
                copy.bitsKnown = rec.bitsKnown - moved;
                scratchCount = 0;
                status = run.Run(2, i, copy, &scratchCount, scratch, &saturated);
                if (status == ENvOk && scratchCount > 0 && scratch[0].level >= accept) {
                    Append(countOut, entries, scratch[0]);
                } else if (status == ENvOk && saturated) {
                    // The flag is not reset between the halves, so saturation in either one leads
                    // here, and an entry with source 2 takes the place of a measurement.
                    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "rSa,%d", rec.prn);
                    SNvSvMeasurement s{};
                    s.prn = rec.prn;
                    s.source = 2;
                    Append(countOut, entries, s);
                } else if (status == ENvOk) {
                    scratchCount = 0;
                    // Reached only when neither half saturated, so both saved spectra belong to
                    // this record. The sum is judged 1.5 dB below the threshold.
                    run.Combine(rec, T - 1.5f, &scratchCount, scratch);
                    if (scratchCount > 0) Append(countOut, entries, scratch[0]);
                }
            }
        }
        rec.bitPhaseMs = offset;
        if (status != ENvOk) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "rCf,%d,%d", halves ? 1 : 0, rec.prn);
            // The first failure stays reported although later records succeed.
            if (result == ENvOk) result = status;
        }
    }
    NvCrossCorrelationFilter(countOut, entries, e, static_cast<int32_t>(th.trackSmearCLowSnr),
                             static_cast<int32_t>(th.trackSmearCHighSnr),
                             static_cast<int32_t>(th.trackSmearCFilterBw));
    // Runs after the filter, so it uses the count that the filter left.
    FinalCorrection(*countOut, entries, records, m, stepStartMs, stepFlag);
    return result;
}

namespace {

// Rounds halves away from zero for both signs: -2.5 gives -3, where floor(x + 0.5) would give -2.
int32_t SignedRound(double x) {
    return static_cast<int32_t>(x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
}

// One block's powers: rows of N words, n rows, into powers.
NvStatus Block1ms(SNvDetectContext* c, int32_t record, const SNvCaptureChannel& rec,
                  const int8_t* signs, int32_t block, int32_t* powers, int32_t* saturatedOut,
                  int32_t* rowsAdded) {
    // Takes its three buffers from the work pad and does not return them; Channel1ms puts the
    // cursor back after each block. The sample buffer has n + 10 rows, so at most 10 steps can be
    // compensated.
    const int32_t n = c->taps, Nsb = c->perBlock, N = c->fftSize;
    void* raw = nullptr;
    void* bufIn = nullptr;
    void* bufOut = nullptr;
    NvStatus s =
        NvWorkPadAllocate(&raw, static_cast<uint32_t>(n + 10) * Nsb * 8, &c->cursor, &c->remaining);
    if (s == ENvOk)
        s = NvWorkPadAllocate(&bufIn, static_cast<uint32_t>(N) * 4, &c->cursor, &c->remaining);
    if (s == ENvOk)
        s = NvWorkPadAllocate(&bufOut, static_cast<uint32_t>(N) * 4, &c->cursor, &c->remaining);
    if (s != ENvOk) return s;
    auto* values = static_cast<int32_t*>(raw);
    const Layout l{c->samples, n, c->recordCount, c->slots15};
    int32_t saturated = 0;
    int32_t largest = 0;
    for (int32_t k = 0; k < n; ++k) {
        int32_t* row = values + 2 * static_cast<size_t>(k) * Nsb;
        saturated += Gather(l, record, rec, k, block * Nsb, Nsb, c->thresholds->trackOverFlow, row);
        for (int32_t w = 0; w < 2 * Nsb; ++w) {
            // Narrowed to 16 bits, the width of the FFT input that is built from these values.
            row[w] = static_cast<int16_t>(row[w]);
            largest = std::max(largest, std::abs(row[w]));
        }
    }
    if (saturated >= c->saturationLimit) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "r1S,%d,%d", rec.prn, saturated);
        *saturatedOut = saturated;
        // This code tells Channel1ms to stop reading blocks without treating the channel as
        // failed.
        return -59;
    }
    int32_t v = 0;
    // Flag 8 depends on the first record's step, while the step used here is the record's own.
    if ((c->flags & 8) != 0) {
        const int32_t startMs = c->stepStartMs + block * Nsb * c->e;
        if (StepCompensate(values, 2 * Nsb, n, n + 10, Nsb, c->e, startMs, rec.halfChipDriftMs,
                           &v) != ENvOk) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "r1V,%d", v);
            return -6;
        }
    }
    *rowsAdded = v;
    const int32_t R = n + std::abs(v);
    // Largest magnitude brought to 15 significant bits.
    int32_t shift = 0;
    while (largest > 0 && (largest << (shift + 1)) < 32768) ++shift;
    auto* in = static_cast<int16_t*>(bufIn);
    auto* out = static_cast<int16_t*>(bufOut);
    // All n + 10 rows are cleared because Channel1ms adds all of them, although only R are
    // computed.
    std::memset(powers, 0, static_cast<size_t>(N) * (n + 10) * 4);
    for (int32_t k = 0; k < R; ++k) {
        const int32_t* row = values + 2 * static_cast<size_t>(k) * Nsb;
        std::memset(in, 0, static_cast<size_t>(N) * 4);
        for (int32_t sb = 0; sb < Nsb; ++sb) {
            const int32_t sign = signs[block * Nsb + sb];
            const int32_t f = sign == 0 ? 0 : (sign == -1 ? -1 : 1);
            // With a largest magnitude of 100 the shift is 8, giving 25,600; one more would exceed
            // 16 bits. A sign of 0 blanks the sub-block.
            in[2 * sb] = static_cast<int16_t>((row[2 * sb] << shift) * f);
            in[2 * sb + 1] = static_cast<int16_t>((row[2 * sb + 1] << shift) * f);
        }
        NvFftForward(in, out, static_cast<uint32_t>(c->log2Fft));
        for (int32_t bin = 0; bin < N; ++bin) powers[k * N + bin] = Power(&out[2 * bin]);
    }
    return ENvOk;
}

NvStatus Decide1ms(SNvDetectContext* c, const int32_t* powers, const SNvCaptureChannel& rec,
                   float T, int32_t v, Found* found, double* code, double* doppler) {
    const int32_t N = c->fftSize;
    const int32_t R = c->taps + std::abs(v);
    // Decide may change its grid, while Channel1ms still needs the powers for its sum.
    std::vector<int32_t> copy(powers, powers + static_cast<size_t>(R) * N);
    Found f = Decide(copy.data(), R, N, N, T, *c->thresholds);
    // Peaks in the first or last row count as not detected, for lack of a true neighbour.
    if (!f.accepted || f.peak.row == 0 || f.peak.row == R - 1) return kNvReprocessNotDetected;
    *doppler = rec.doppler + FrequencyOffset(f, c->e, N);
    // Rows moved down by v > 0 shift the reference row with them, so all R rows count; for v < 0
    // the row of tap 0 stays at n - 1.
    const int32_t codeRows = v < 0 ? c->taps : R;
    *code = Wrap(rec.codePhase - 0.5 * ((codeRows - (f.peak.row + f.dr)) - 1.0));
    *found = f;
    return ENvOk;
}

void Report1ms(SNvDetectContext* c, const SNvCaptureChannel& rec, double code, double doppler,
               double t, float snr, float reference, SNvSvMeasurement* entry) {
    // Carries the code to the time t, in ms: 2000 Hz over 200 ms adds about 0.26 chip.
    code = Wrap(code + 6.494664600626788e-7 * doppler * t);
    // The first record tells whether steps apply, and the record's own interval tells how many.
    // The test for at least 1 prevents a division by zero.
    const int32_t step = c->records[0].halfChipDriftMs;
    if ((c->flags & 1) && step != kStepNone &&
        std::abs(static_cast<int32_t>(rec.halfChipDriftMs)) >= 1) {
        const int32_t own = rec.halfChipDriftMs;
        code = Wrap(code - 0.5 * (own < 0 ? -1.0 : 1.0) * (c->stepStartMs / std::abs(own)));
    }
    entry->flags = 1;
    entry->prn = rec.prn;
    entry->status = 0;
    entry->detail = 0;
    entry->codePhase = static_cast<float>(code);
    entry->doppler = static_cast<float>(doppler);
    entry->level = snr;
    entry->source = snr > reference + 2.0f ? 0 : 3;
}

// Tries the blocks of one record in turn and ends at the first that exceeds the accept level.
// Weaker accepted blocks are summed, aligned for code drift, and judged together at the end. entry
// is written only when ENvOk is returned.
NvStatus Channel1ms(SNvDetectContext* c, int32_t i, SNvSvMeasurement* entry) {
    const SNvCaptureChannel& rec = c->records[i];
    const int32_t n = c->taps, N = c->fftSize;
    // Saved so that every exit below can hand the whole work pad back.
    uint8_t* const cursor = c->cursor;
    const int32_t remaining = c->remaining;
    void* signsRaw = nullptr;
    void* powersRaw = nullptr;
    const uint32_t signBytes =
        static_cast<uint32_t>(std::max(c->subBlocks + c->subBlocksPer20, c->subBlocksPer20 * 60));
    NvStatus s = NvWorkPadAllocate(&signsRaw, signBytes, &c->cursor, &c->remaining);
    if (s == ENvOk) {
        s = NvWorkPadAllocate(&powersRaw, static_cast<uint32_t>(N) * (n + 10) * c->blocks * 4,
                              &c->cursor, &c->remaining);
    }
    if (s != ENvOk) {
        c->cursor = cursor;
        c->remaining = remaining;
        return s;
    }
    auto* signs = static_cast<int8_t*>(signsRaw);
    // The bit shift is applied here, without altering the record.
    NvReprocessBitSigns(rec, rec.bitPhaseMs - c->bitShift, c->e, c->subBlocks, signs);
    auto* sum = static_cast<int32_t*>(powersRaw);
    std::memset(sum, 0, static_cast<size_t>(N) * (n + 10) * 4);
    int32_t* blockPowers = sum + static_cast<size_t>(N) * (n + 10);
    int32_t firstAccepted = -1;
    int32_t firstRows = 0;
    int32_t H = 0;
    NvStatus result = kNvReprocessNotDetected;
    for (int32_t b = 0; b < c->blocks; ++b) {
        int32_t saturated = 0;
        uint8_t* const blockCursor = c->cursor;
        const int32_t blockRemaining = c->remaining;
        int32_t v = 0;
        s = Block1ms(c, i, rec, signs, b, blockPowers, &saturated, &v);
        // Releases the block's buffers so that the next block can use the same memory. blockPowers
        // was allocated before the mark and stays valid.
        c->cursor = blockCursor;
        c->remaining = blockRemaining;
        // Leaves the result at "not detected", so blocks summed before the overload can still be
        // decided below.
        if (s == -59) break;
        if (s != ENvOk) {
            result = s;
            break;
        }
        Found f;
        double code = 0.0, doppler = 0.0;
        // A block that fails adds nothing; the next reads its own samples.
        if (Decide1ms(c, blockPowers, rec, c->threshold, v, &f, &code, &doppler) != ENvOk) continue;
        // The sum is aligned to the first accepted block, so that block's added rows describe the
        // sum's layout.
        if (firstAccepted < 0) firstRows = v;
        // For split captures the accept level is 5 dB above the threshold; otherwise the two are
        // equal.
        if (f.snr > c->accept) {
            Report1ms(c, rec, code, doppler, (b * c->perBlock + c->perBlock / 2) * c->e, f.snr,
                      c->threshold, entry);
            result = ENvOk;
            break;
        }
        if (firstAccepted < 0) {
            float drift = 0.0f;
            NvDopplerToCodeDrift(&drift, static_cast<float>(doppler));
            // Drift in rows from one block to the next; the factor 2 reflects rows half a chip
            // apart.
            H = -SignedRound(2.0 * c->blockMs * drift);
            firstAccepted = b;
        }
        // Block j moves by (j - j0) x H rows: the code keeps drifting.
        const int32_t move = std::abs((b - firstAccepted) * H);
        const bool up = H >= 0;
        for (int32_t k = 0; k < n + 10; ++k) {
            // With H = 1, the block two after the first accepted one adds its row 3 to row 5 of
            // the sum; with H = -1 its row 7 goes there.
            const int32_t from = up ? k - move : k + move;
            if (from < 0 || from >= n + 10) continue;
            for (int32_t bin = 0; bin < N; ++bin) {
                const int64_t v =
                    static_cast<int64_t>(sum[k * N + bin]) + blockPowers[from * N + bin];
                sum[k * N + bin] = static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
            }
        }
    }
    if (result == kNvReprocessNotDetected && firstAccepted >= 0) {
        Found f;
        double code = 0.0, doppler = 0.0;
        const float lowered = c->threshold - 1.5f;
        // The negated comparison lets a level equal to the lowered threshold pass.
        if (Decide1ms(c, sum, rec, lowered, firstRows, &f, &code, &doppler) == ENvOk &&
            !(f.snr < lowered)) {
            Report1ms(c, rec, code, doppler, c->blockMs * (0.5 + H / 8.0) / 2.0, f.snr, lowered,
                      entry);
            result = ENvOk;
        }
    }
    c->cursor = cursor;
    c->remaining = remaining;
    return result;
}

}  // namespace

// Sets up one context for all records and runs Channel1ms on each that has a prn. Unlike the 2-
// and 4-ms path it returns at the first hard error, before the filter has run.
NvStatus NvReprocess1ms(SNvSvMeasurement* entries, uint16_t* countOut, const int8_t* samples,
                        SNvCaptureChannel* records, const SNvSpThresholds* thresholds, uint8_t n,
                        uint16_t m, uint16_t slots15, int32_t lengthMs, int32_t e, int16_t bitShift,
                        int16_t stepStartMs, int16_t stepFlag, int16_t blockIndex, void* work,
                        uint32_t workSize) {
    // The shared check first: where the two disagree the stricter holds.
    if (NvReprocessCheckArguments(n, countOut, entries, records, m, samples, lengthMs, 0, e, work,
                                  thresholds) != ENvOk) {
        return ENvInvalidArgument;
    }
    if (n < 1 || n > 49 || m < 1 || m > 19 || e != 1 || (n == kTwoWindowTaps && slots15 < 2 * m)) {
        return ENvInvalidArgument;
    }
    SNvDetectContext c{};
    c.records = records;
    c.thresholds = thresholds;
    c.taps = n;
    c.recordCount = m;
    c.slots15 = static_cast<int16_t>(slots15);
    c.lengthMs = lengthMs;
    c.e = e;
    c.subBlocks = lengthMs / e;
    c.bitShift = bitShift;
    c.stepStartMs = stepStartMs;
    c.blockIndex = blockIndex;
    c.subBlocksPer20 = static_cast<uint8_t>(20 / e);
    c.blocks = lengthMs > 512 ? static_cast<int32_t>(static_cast<uint32_t>(lengthMs) / 400u) : 1;
    const bool halves = lengthMs >= 256 && lengthMs <= 512 && n <= 15 && records[0].bitsKnown >= 11;
    if (halves) c.blocks = 2;
    // Divides the full length among the blocks: 1000 ms gives 2 blocks of 500 ms.
    c.blockMs = lengthMs / c.blocks;
    // Bit 1 enables the step correction in Report1ms, bit 2 marks split captures, and 12 sets bits
    // 4 and 8, of which Block1ms tests 8.
    c.flags = (stepFlag == 1 ? 1 : 0) | (halves ? 2 : 0) |
              (records[0].halfChipDriftMs != kStepNone ? 12 : 0);
    if (halves) {
        c.threshold = 11.5f;
        c.accept = 16.5f;
    } else {
        c.threshold = c.blocks * c.blockMs >= 1200 ? 8.25f : 11.5f;
        c.accept = c.threshold;
    }
    c.lowered = c.threshold - 1.5f;
    c.perBlock = c.blockMs / e;
    c.fftSize = NvReprocessFftSize(c.perBlock);
    c.log2Fft = static_cast<int32_t>(std::lround(std::log2(c.fftSize)));
    c.halfFft = c.fftSize / 2;
    // Multiplied before the division by 64, so short blocks keep their fraction: 500 ms with a
    // hysteresis of 10 gives 78.
    c.saturationLimit = static_cast<int32_t>(
        static_cast<uint32_t>(c.blockMs * thresholds->trackOverFlowHysteresis) / 64u);
    c.log10Blocks = std::log10(2.0f * static_cast<float>(c.blocks));
    c.decimation = 1;
    c.samples = samples;
    c.channel = Channel1ms;
    c.cursor = static_cast<uint8_t*>(work);
    c.remaining = static_cast<int32_t>(workSize);
    if (c.fftSize > static_cast<int32_t>(NvFftSizeLimit)) return ENvInvalidArgument;
    *countOut = 0;
    for (uint16_t i = 0; i < m; ++i) {
        if (records[i].prn == 0) continue;
        const NvStatus s = c.channel(&c, i, &entries[*countOut]);
        // The count is not raised, so the next record writes to the same slot and the list has no
        // gaps.
        if (s == kNvReprocessNotDetected) continue;
        if (s != ENvOk) return s;
        ++*countOut;
    }
    const SNvSpThresholds& th = *thresholds;
    NvCrossCorrelationFilter(countOut, entries, e, static_cast<int32_t>(th.trackSmearCLowSnr),
                             static_cast<int32_t>(th.trackSmearCHighSnr),
                             static_cast<int32_t>(th.trackSmearCFilterBw));
    return ENvOk;
}
