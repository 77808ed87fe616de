// The correlator channel on its own and on a real recording: its codes are
// the C/A codes, its taps peak where the code phase says, and on a visible
// satellite found by a plain acquisition the centre tap carries the signal
// with its navigation-bit sign changes on 20-ms edges.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

#include "../../../../Embedded/AGPS/Software/DSP/tests/support/NvPlainAcquisition.h"
#include "Iq1Conv.h"
#include "NvCaCode.h"
#include "NvCorrelator.h"

namespace {

constexpr uint32_t kTaps = 15;
constexpr uint32_t kCentre = 7;
const std::string kData = std::string(NV_GPS_DATA_DIR) + "/lausanne-static-46s";

TEST(NvCorrelatorCode, EveryPrnMatchesTheEngineCodeGenerator) {
    for (uint32_t prn = 1; prn <= kNvCorrPrnCount; ++prn) {
        SCOPED_TRACE(prn);
        int8_t ours[kNvCorrChips];
        int16_t engine[NvCaChipsPerCode];
        ASSERT_TRUE(NvCorrCaCode(prn, ours));
        NvCaCodeGenerate(static_cast<uint16_t>(prn), engine);
        // Chip values are a matter of convention; the sequence is not.
        const int sign = ours[0] == engine[0] ? 1 : -1;
        for (uint32_t i = 0; i < kNvCorrChips; ++i)
            ASSERT_EQ(ours[i] * sign, engine[i]) << "chip " << i;
    }
    int8_t chips[kNvCorrChips];
    EXPECT_FALSE(NvCorrCaCode(0, chips));
    EXPECT_FALSE(NvCorrCaCode(33, chips));
}

// A noiseless code of known phase: the peak tap is where the code phase puts
// it, half a chip a tap, also when the samples come in pieces.
TEST(NvCorrelatorTaps, PeakSitsAtTheTapTheCodePhaseNames) {
    int8_t chips[kNvCorrChips];
    NvCorrCaCode(9, chips);
    const double signalPhase = 300.0;  // chips from the first sample to the epoch
    std::vector<int8_t> iq(2 * 4 * kNvCorrSamplesPerMs);
    for (uint32_t n = 0; n < 4 * kNvCorrSamplesPerMs; ++n) {
        double x = n * 1023.0 / 1024.0 - signalPhase;
        x = std::fmod(x, 1023.0);
        if (x < 0) x += 1023.0;
        iq[2 * n] = chips[static_cast<uint32_t>(x)];
        iq[2 * n + 1] = 0;
    }
    struct Case {
        double tap0Phase;
        uint32_t peak;
        uint32_t pieces;
    } cases[] = {{300.0, 0, 1}, {303.5, 7, 1}, {307.0, 14, 1}, {303.5, 7, 4}, {305.0, 10, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "tap 0 at " << k.tap0Phase << " in " << k.pieces << " pieces");
        SNvCorrChannel channel;
        ASSERT_EQ(NvCorrInit(&channel, {9, k.tap0Phase, 0.0, 0}), 0);
        int32_t sums[2 * kTaps] = {};
        const uint32_t total = 4 * kNvCorrSamplesPerMs;
        uint32_t done = 0;
        for (uint32_t p = 0; p < k.pieces; ++p) {
            const uint32_t n = p + 1 == k.pieces ? total - done : total / k.pieces;
            NvCorrRun(&channel, iq.data() + 2 * done, n, kTaps, sums);
            done += n;
        }
        uint32_t best = 0;
        for (uint32_t t = 0; t < kTaps; ++t)
            if (std::abs(sums[2 * t]) > std::abs(sums[2 * best])) best = t;
        EXPECT_EQ(best, k.peak);
        EXPECT_GT(std::abs(sums[2 * best]), 4000 * 127) << "nearly all 4096 samples agree";
    }
}

// Each tap leaves as (Q, I).
TEST(NvCorrelatorTaps, BytesScaleWithTheSubBlockAndSaturate) {
    const int32_t sums[6] = {512 * 10, -512 * 10, 512 * 200, -512 * 200, 255, 256};
    struct Case {
        uint32_t ms;
        std::vector<int8_t> bytes;
    } cases[] = {{1, {-10, 10, -127, 127, 1, 0}},
                 {2, {-5, 5, -100, 100, 0, 0}},
                 {4, {-2, 3, -50, 50, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ms);
        int8_t out[6];
        NvCorrTapsToBytes(sums, 3, k.ms, out);
        EXPECT_EQ(std::vector<int8_t>(out, out + 6), k.bytes);
    }
}

TEST(NvCorrelatorTaps, StepsMoveTheCodeHalfAChipInTheDopplersDirection) {
    struct Case {
        int32_t interval;
        double expected;  // tap 0 phase after 10 ms
    } cases[] = {{5, 99.0}, {-5, 101.0}, {0, 100.0}, {20, 100.0}};
    std::vector<int8_t> zeros(2 * 10 * kNvCorrSamplesPerMs, 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.interval);
        SNvCorrChannel stepped;
        NvCorrInit(&stepped, {3, 100.0, 0.0, k.interval});
        int32_t sums[2 * kTaps] = {};
        NvCorrRun(&stepped, zeros.data(), 10 * kNvCorrSamplesPerMs, kTaps, sums);
        SNvCorrChannel fresh;
        NvCorrInit(&fresh, {3, k.expected, 0.0, 0});
        int32_t none[2 * kTaps] = {};
        NvCorrRun(&fresh, zeros.data(), 10 * kNvCorrSamplesPerMs, kTaps, none);
        EXPECT_EQ(stepped.position, fresh.position);
    }
}

// The kernel against the plain sample-by-sample definition: a 6-bit phasor
// wipes the carrier, each tap adds the wiped sample times its code half-chip,
// the replica moves 1023/1024 chip a sample and steps on whole milliseconds.
// Every sum and the replica state left for the next call must be identical.
void PlainRun(SNvCorrChannel* c, const int8_t* iq, uint32_t samples, uint32_t taps, int32_t* sums) {
    constexpr uint64_t kWrap = uint64_t{2 * kNvCorrChips} << 32;
    for (uint32_t n = 0; n < samples; ++n) {
        const uint32_t k = (c->carrierPhase + (1u << 25)) >> 26;
        const double a = 2.0 * 3.14159265358979323846 * k / 64;
        const int32_t cosine = static_cast<int32_t>(std::lround(127.0 * std::cos(a)));
        const int32_t sine = static_cast<int32_t>(std::lround(127.0 * std::sin(a)));
        const int32_t wi = iq[2 * n] * cosine - iq[2 * n + 1] * sine;
        const int32_t wq = iq[2 * n] * sine + iq[2 * n + 1] * cosine;
        const int8_t* code = c->halfChips + (c->position >> 32);
        for (uint32_t t = 0; t < taps; ++t) {
            sums[2 * t] += wi * code[t];
            sums[2 * t + 1] += wq * code[t];
        }
        c->carrierPhase += c->carrierStep;
        c->position = (c->position + (uint64_t{kNvCorrChips} << 23)) % kWrap;
        if (++c->samplesInMs == kNvCorrSamplesPerMs) {
            c->samplesInMs = 0;
            ++c->msDone;
            const int32_t every =
                c->setup.stepIntervalMs < 0 ? -c->setup.stepIntervalMs : c->setup.stepIntervalMs;
            if (every != 0 && c->msDone % static_cast<uint32_t>(every) == 0) {
                const uint64_t one = uint64_t{1} << 32;
                c->position = c->setup.stepIntervalMs > 0 ? (c->position + one) % kWrap
                                                          : (c->position + kWrap - one) % kWrap;
            }
        }
    }
}

TEST(NvCorrelatorTaps, SumsAndReplicaEqualThePlainSampleBySampleRun) {
    struct Case {
        uint32_t taps;
        SNvCorrSetup setup;
        std::vector<uint32_t> pieces;  // samples a call
        bool signal = false;           // PRN 7's noiseless code at phase 0, else noise
        uint32_t laterTaps = 0;        // taps from the second call on (0: the same)
    } cases[] = {
        {15, {7, 0.0, 0.0, 0}, {4096, 4096}, true},  // full-scale sums
        {15, {7, 0.25, 1.0, 0}, {2048, 1024}, true},
        {15, {7, 511.25, -2750.0, 3}, {1024, 1024, 2048, 4096}},
        {1, {1, 0.0, 0.0, 0}, {1024, 1024}},
        {3, {32, 1022.9, 4999.5, -1}, {1000, 77, 3000, 1}},
        {16, {12, 1022.75, 123.4, 2}, {4096, 333}},  // the code index at its last half-chips
        {17, {19, 3.5, -4321.0, -7}, {2048, 129, 2047}},
        {32, {24, 1022.99, 987.0, 1}, {3000, 3000}},
        {3, {5, 100.5, 1500.0, 0}, {1500, 2000, 700}, false, 15},  // more taps mid-millisecond
        {15, {5, 100.5, -800.0, 4}, {600, 3000, 900}, false, 1},
    };
    std::mt19937 random(48);
    std::vector<int8_t> iq(2 * 12000);
    for (int8_t& v : iq) v = (random() & 1) ? 1 : -1;
    std::vector<int8_t> signal(iq.size());
    int8_t chips[kNvCorrChips];
    ASSERT_TRUE(NvCorrCaCode(7, chips));
    for (size_t n = 0; n < signal.size() / 2; ++n) {
        signal[2 * n] = signal[2 * n + 1] =
            chips[n * kNvCorrChips / kNvCorrSamplesPerMs % kNvCorrChips];
    }
    using Run = void (*)(SNvCorrChannel*, const int8_t*, uint32_t, uint32_t, int32_t*);
    const struct {
        const char* name;
        Run run;
    } kernels[] = {{"best for this processor", NvCorrRun}, {"portable", NvCorrRunPortable}};
    for (const auto& kernel : kernels) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << kernel.name << ", " << k.taps << " taps");
            SNvCorrChannel fast;
            SNvCorrChannel plain;
            ASSERT_EQ(NvCorrInit(&fast, k.setup), 0);
            ASSERT_EQ(NvCorrInit(&plain, k.setup), 0);
            uint32_t done = 0;
            uint32_t taps = k.taps;
            for (uint32_t n : k.pieces) {
                ASSERT_LE(done + n, iq.size() / 2);
                std::vector<int32_t> got(2 * kNvCorrMaxTaps, 5);
                std::vector<int32_t> want(2 * kNvCorrMaxTaps, 5);
                const int8_t* samples = (k.signal ? signal : iq).data() + 2 * done;
                kernel.run(&fast, samples, n, taps, got.data());
                PlainRun(&plain, samples, n, taps, want.data());
                EXPECT_EQ(got, want) << "after " << done << " samples";
                EXPECT_EQ(fast.position, plain.position);
                EXPECT_EQ(fast.carrierPhase, plain.carrierPhase);
                EXPECT_EQ(fast.samplesInMs, plain.samplesInMs);
                EXPECT_EQ(fast.msDone, plain.msDone);
                done += n;
                if (k.laterTaps != 0) taps = k.laterTaps;
            }
        }
    }
}

// Any cut of the neutral layout: the first sample in bits 7-6, I the upper
// bit, a set bit negative; cuts that start and end inside a byte too.
TEST(NvCorrelatorUnpack, CutsAnywhereGiveTheSamplesBitByBit) {
    std::mt19937 random(7);
    std::vector<uint8_t> iq1(64);
    for (uint8_t& b : iq1) b = static_cast<uint8_t>(random());
    struct Case {
        uint64_t first;
        uint32_t count;
    } cases[] = {{0, 256}, {1, 3}, {2, 17}, {3, 200}, {5, 0}, {6, 1}, {4, 4}, {7, 249}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "samples " << k.first << " + " << k.count);
        std::vector<int8_t> got(2 * k.count + 2, 9);
        NvCorrUnpackIq1(iq1.data(), k.first, k.count, got.data());
        for (uint32_t n = 0; n < k.count; ++n) {
            const uint64_t s = k.first + n;
            const int bitI = (iq1[s / 4] >> (7 - 2 * (s % 4))) & 1;
            const int bitQ = (iq1[s / 4] >> (6 - 2 * (s % 4))) & 1;
            ASSERT_EQ(got[2 * n], bitI ? -1 : 1) << "I of " << s;
            ASSERT_EQ(got[2 * n + 1], bitQ ? -1 : 1) << "Q of " << s;
        }
        EXPECT_EQ(got[2 * k.count], 9) << "nothing written past the cut";
        EXPECT_EQ(got[2 * k.count + 1], 9);
    }
}

// ---- On the recording ----

struct Found {
    int prn;
    double codePhase;  // chips
    double dopplerHz;
};

class NvCorrelatorOnRecording : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        std::ifstream in(kData + ".iq1", std::ios::binary);
        iq1_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GE(iq1_.size(), 256000u);
        iq1_.resize(256000);
        ASSERT_TRUE(iq1conv::LoadIq1AsRaw(kData + ".iq1", 0, 1000, &raw_, &error)) << error;
        sats_ = nvplainacq::ReadSats(kData + ".sats.txt");
        samples_.resize(2 * 1000 * kNvCorrSamplesPerMs);
        NvCorrUnpackIq1(iq1_.data(), 0, 1000 * kNvCorrSamplesPerMs, samples_.data());
    }

    // 1-ms prompt correlations (centre tap) and the tap powers of 1,000 ms.
    struct Run {
        std::vector<std::complex<double>> prompt;
        std::vector<std::vector<double>> power;  // [100-ms window][tap]
    };

    static Run Correlate(const Found& f) {
        SNvCorrSetup setup{static_cast<uint32_t>(f.prn), f.codePhase + kCentre * 0.5, -f.dopplerHz,
                           0};
        // The board steps the code half a chip every 1540 / (2 f) seconds.
        if (f.dopplerHz != 0.0)
            setup.stepIntervalMs =
                static_cast<int32_t>(std::lround(1.0 / (f.dopplerHz * 1.2987012e-06)));
        SNvCorrChannel channel;
        NvCorrInit(&channel, setup);
        Run run;
        run.power.assign(10, std::vector<double>(kTaps, 0.0));
        for (uint32_t ms = 0; ms < 1000; ++ms) {
            int32_t sums[2 * kTaps] = {};
            NvCorrRun(&channel, samples_.data() + 2 * ms * kNvCorrSamplesPerMs, kNvCorrSamplesPerMs,
                      kTaps, sums);
            run.prompt.emplace_back(sums[2 * kCentre], sums[2 * kCentre + 1]);
            for (uint32_t t = 0; t < kTaps; ++t)
                run.power[ms / 100][t] +=
                    double(sums[2 * t]) * sums[2 * t] + double(sums[2 * t + 1]) * sums[2 * t + 1];
        }
        return run;
    }

    // The acquisition's cell, then the Doppler refined from the prompt's
    // turning over the second (squared, so the bit signs drop out).
    static Found Acquire(int prn) {
        const nvplainacq::BlockSearch search(raw_, 0);
        const nvplainacq::Detection d = search.Search(prn);
        Found f{prn, d.codeLagSamples * 1023.0 / 1024.0, static_cast<double>(d.dopplerHz)};
        for (int pass = 0; pass < 2; ++pass) {
            const Run run = Correlate(f);
            std::complex<double> turn = 0;
            for (size_t k = 1; k < run.prompt.size(); ++k) {
                const std::complex<double> p = run.prompt[k] * std::conj(run.prompt[k - 1]);
                turn += p * p;
            }
            f.dopplerHz += std::arg(turn) / 2.0 / (2.0 * M_PI * 1e-3);
        }
        return f;
    }

    static std::vector<uint8_t> iq1_;
    static std::vector<uint8_t> raw_;
    static std::vector<int8_t> samples_;
    static std::map<int, nvplainacq::Satellite> sats_;
};

std::vector<uint8_t> NvCorrelatorOnRecording::iq1_;
std::vector<uint8_t> NvCorrelatorOnRecording::raw_;
std::vector<int8_t> NvCorrelatorOnRecording::samples_;
std::map<int, nvplainacq::Satellite> NvCorrelatorOnRecording::sats_;

TEST_F(NvCorrelatorOnRecording, VisibleSatellitePeaksInTheCentreTapWithBitEdgesEvery20Ms) {
    for (int prn : {5, 13, 30}) {
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        ASSERT_TRUE(sats_.count(prn)) << "in view";
        const Found f = Acquire(prn);
        const Run run = Correlate(f);
        for (size_t w = 0; w < run.power.size(); ++w) {
            SCOPED_TRACE(testing::Message() << "window " << w);
            const auto& p = run.power[w];
            const uint32_t best =
                static_cast<uint32_t>(std::max_element(p.begin(), p.end()) - p.begin());
            // The acquisition's lag is a whole sample, about two taps.
            EXPECT_LE(std::abs(int(best) - int(kCentre)), 1);
            // About 11 times the noise at 38-44 dB-Hz over 100 ms; three
            // and a half chips off the code there is only noise.
            EXPECT_GT(std::max(p[kCentre], p[best]), 5.0 * p[0]);
            EXPECT_GT(std::max(p[kCentre], p[best]), 5.0 * p[kTaps - 1]);
        }
        // Sign changes of the prompt between milliseconds fall on one
        // 20-ms grid: the navigation bit edges. PRN 5 is too weak for single
        // milliseconds (its changes stray by noise); the peak test holds for it.
        if (prn == 5) continue;
        std::vector<int> flips;
        for (size_t k = 1; k < run.prompt.size(); ++k)
            if ((run.prompt[k] * std::conj(run.prompt[k - 1])).real() < 0)
                flips.push_back(static_cast<int>(k));
        ASSERT_FALSE(flips.empty()) << "a second of navigation data changes sign";
        for (int k : flips) EXPECT_EQ(k % 20, flips[0] % 20) << "sign change at " << k << " ms";
    }
}

TEST_F(NvCorrelatorOnRecording, PrnNotInViewShowsNoise) {
    for (int prn : {1, 4, 6}) {
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        ASSERT_FALSE(sats_.count(prn)) << "not in view";
        const Run run = Correlate({prn, 500.0, 1000.0});
        for (const auto& p : run.power) {
            const double mean = std::accumulate(p.begin(), p.end(), 0.0) / kTaps;
            const double most = *std::max_element(p.begin(), p.end());
            // 100 ms of noise power per tap varies by about 15%.
            EXPECT_LT(most, 1.6 * mean);
        }
    }
}

}  // namespace
