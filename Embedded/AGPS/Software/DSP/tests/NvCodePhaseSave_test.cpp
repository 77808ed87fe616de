// The code-phase save on correlator channel blocks made in the test: the
// saved stream follows the satellite's true code phase (compared with the
// noise-free prompt correlation), has no jump at its half-chip crossings,
// and the argument and special cases hold.
#include "NvCodePhaseSave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "support/NvChannelSnapshotSynth.h"

namespace {
namespace nvcodephasesave_test {

namespace {

using snapsynth::Channel;

struct Capture {
    std::vector<Channel> channels;
    std::vector<int8_t> block;
};

// One channel of 15 taps (the second of two), 1-ms outputs, a correlator that
// holds its code or steps a half-chip every stepMs; the satellite sits `lead`
// half-chips after tap 0.
Capture Make(double doppler, double cn0, int lengthMs, double lead, uint32_t seed,
             int16_t stepMs = 0x7FFF) {
    Capture c;
    for (int i = 0; i < 2; ++i) {
        Channel ch;
        ch.record.prn = static_cast<uint8_t>(10 + i);
        ch.record.doppler = static_cast<float>(doppler);
        ch.record.codePhase = 400.0 + 0.5 * lead;
        ch.record.halfChipDriftMs = stepMs;
        ch.signal.codePhaseChips = 400.0;
        ch.signal.dopplerHz = doppler + 0.0;
        ch.signal.cn0DbHz = cn0;
        ch.signal.carrierPhaseRad = 0.7;
        ch.signal.present = i == 1;
        c.channels.push_back(ch);
    }
    c.block = snapsynth::Make(c.channels, 15, 1, lengthMs, seed);
    return c;
}

// The noise-free prompt correlation at the true code phase of millisecond ms
// in the capture's scale (no residual Doppler: a constant phasor).
std::complex<double> Prompt(const Channel& ch) {
    const double a =
        snapsynth::kNoiseSigma * std::sqrt(2.0 * std::pow(10.0, ch.signal.cn0DbHz / 10.0) / 1000.0);
    return std::polar(a, ch.signal.carrierPhaseRad);
}

struct Saved {
    NvStatus status;
    std::vector<int8_t> out;
};

Saved Save(const Capture& c, const SNvSvMeasurement& m, int lengthMs, uint32_t workSize = 0) {
    std::vector<uint8_t> work(NvCodePhaseSaveGetWorkSize());
    Saved s;
    s.out.assign(2 * static_cast<size_t>(lengthMs), 0);
    s.status = NvCodePhaseSave(
        work.data(), workSize ? workSize : static_cast<uint32_t>(work.size()), s.out.data(),
        &c.channels[1].record, &m, c.block.data(), 15, 2, lengthMs, 0, 0, 1, 1, 1);
    return s;
}

SNvSvMeasurement Measured(const Channel& ch) {
    SNvSvMeasurement m{};
    m.prn = ch.record.prn;
    m.codePhase = static_cast<float>(ch.signal.codePhaseChips);
    m.doppler = static_cast<float>(ch.signal.dopplerHz);
    m.level = 30.0f;
    m.coherent = 1;
    return m;
}

// The saved stream against the prompt, 20 outputs at a time: the taps are
// half a chip apart and the two weights run between 2/3 and 1/3 of the
// normaliser, so the saved amplitude stays between 0.75 and 0.84 of the
// prompt's (the interpolation error); byte quantisation and the noise of 20
// outputs add a few per cent.
void ExpectFollowsPrompt(const Capture& c, int lengthMs) {
    const Saved s = Save(c, Measured(c.channels[1]), lengthMs);
    ASSERT_EQ(s.status, ENvOk);
    const std::complex<double> prompt = Prompt(c.channels[1]);
    double previous = -1.0;
    for (int bit = 0; bit < lengthMs / 20; ++bit) {
        std::complex<double> sum = 0.0;
        for (int k = 0; k < 20; ++k) {
            const int o = bit * 20 + k;
            sum += std::complex<double>(s.out[2 * o], s.out[2 * o + 1]);
        }
        const std::complex<double> ratio = sum / 20.0 / prompt;
        EXPECT_GT(std::abs(ratio), 0.68) << "bit " << bit;
        EXPECT_LT(std::abs(ratio), 0.92) << "bit " << bit;
        EXPECT_LT(std::fabs(std::arg(ratio)), 0.15) << "bit " << bit;
        // No jump from one 20-ms group to the next.
        if (previous > 0.0) {
            EXPECT_LT(std::fabs(std::abs(ratio) - previous), 0.1) << "bit " << bit;
        }
        previous = std::abs(ratio);
    }
}

TEST(NvCodePhaseSave, FollowsTheTrueCodePhaseWithoutJumps) {
    for (double doppler : {-3000.0, -700.0, 0.0, 1500.0, 3000.0}) {
        for (double lead : {5.0, 7.3, 8.6}) {
            SCOPED_TRACE(testing::Message() << "Doppler " << doppler << " lead " << lead);
            ExpectFollowsPrompt(Make(doppler, 49.0, 1200, lead, 3), 1200);
        }
    }
}

TEST(NvCodePhaseSave, FollowsACorrelatorThatStepsWithALargeDoppler) {
    // A crystal 4 ppm off adds 6.3 kHz to every Doppler: the correlator steps
    // a half-chip every 100 ms or so, and a block of a second crosses more
    // half-chips than the taps hold on either side of the code.
    for (double doppler : {-7700.0, -5000.0, 2500.0, 5000.0, 7400.0}) {
        for (double lead : {5.0, 7.0, 9.0}) {
            SCOPED_TRACE(testing::Message() << "Doppler " << doppler << " lead " << lead);
            const auto step = static_cast<int16_t>(std::lround(1.0 / (doppler * 1.2987012987e-6)));
            ExpectFollowsPrompt(Make(doppler, 49.0, 1024, lead, 6, step), 1024);
        }
    }
}

TEST(NvCodePhaseSave, SpecialCases) {
    const Capture c = Make(1000.0, 45.0, 400, 7.0, 4);
    SNvSvMeasurement m = Measured(c.channels[1]);
    // A Doppler of 0 is taken as +0.1 Hz.
    m.doppler = 0.0f;
    const Saved zero = Save(c, m, 400);
    m.doppler = 0.1f;
    const Saved tenth = Save(c, m, 400);
    ASSERT_EQ(zero.status, ENvOk);
    EXPECT_EQ(zero.out, tenth.out);
    // Flag byte 0 and no rate: the middle tap copied as it is, bytes exchanged.
    m = Measured(c.channels[1]);
    m.coherent = 0;
    m.level = 0.0f;
    const Saved middle = Save(c, m, 400);
    ASSERT_EQ(middle.status, ENvOk);
    for (int o = 0; o < 400; ++o) {
        const int8_t* pair = c.block.data() + 2 * (o * 30 + 15 + (15 - 1 - 7));
        ASSERT_EQ(middle.out[2 * o], pair[1]);
        ASSERT_EQ(middle.out[2 * o + 1], pair[0]);
    }
    // A measured code phase a whole code period away is retried one period later.
    m = Measured(c.channels[1]);
    const Saved near = Save(c, m, 400);
    Capture shifted = c;
    shifted.channels[1].record.codePhase -= 1023.0;
    const Saved wrapped = Save(shifted, m, 400);
    ASSERT_EQ(wrapped.status, ENvOk);
    EXPECT_EQ(wrapped.out, near.out);
}

TEST(NvCodePhaseSave, RefusedArguments) {
    const Capture c = Make(500.0, 45.0, 2600, 7.0, 5);
    const SNvSvMeasurement m = Measured(c.channels[1]);
    std::vector<uint8_t> work(NvCodePhaseSaveGetWorkSize());
    std::vector<int8_t> out(2 * 2600, 42);
    struct Case {
        const char* what;
        int taps, channels, lengthMs, block, samples, ms, index;
        uint32_t workSize;
        int prn;
        uint32_t state;
        double code;
    };
    const uint32_t size = NvCodePhaseSaveGetWorkSize();
    const Case cases[] = {
        {"51 taps", 51, 2, 400, 0, 1, 1, 1, size, 11, 0, 400.0},
        {"32 channels", 15, 32, 400, 0, 1, 1, 1, size, 11, 0, 400.0},
        {"3 ms an output", 15, 2, 400, 0, 1, 3, 1, size, 11, 0, 400.0},
        {"19 ms", 15, 2, 19, 0, 1, 1, 1, size, 11, 0, 400.0},
        {"4097 ms", 15, 2, 4097, 0, 1, 1, 1, size, 11, 0, 400.0},
        {"block 16", 15, 2, 400, 16, 1, 1, 1, size, 11, 0, 400.0},
        {"65 samples", 15, 2, 400, 0, 65, 1, 1, size, 11, 0, 400.0},
        {"small area", 15, 2, 400, 0, 1, 1, 1, 330039, 11, 0, 400.0},
        {"satellite 38", 15, 2, 400, 0, 1, 1, 1, size, 38, 0, 400.0},
        {"satellite 0", 15, 2, 400, 0, 1, 1, 1, size, 0, 0, 400.0},
        {"state 5 at code 0", 15, 2, 400, 0, 1, 1, 1, size, 11, 5, 0.0},
        // More 1-ms outputs than a tap row holds.
        {"1,300 outputs", 15, 2, 1300, 0, 1, 1, 1, size, 11, 0, 400.0},
        {"2,600 ms of 1 ms", 15, 2, 2600, 0, 1, 1, 1, size, 11, 0, 400.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SNvCaptureChannel sat = c.channels[1].record;
        sat.prn = static_cast<uint8_t>(k.prn);
        sat.slot = k.state;
        sat.codePhase = k.code;
        EXPECT_EQ(
            NvCodePhaseSave(work.data(), k.workSize, out.data(), &sat, &m, c.block.data(), k.taps,
                            k.channels, k.lengthMs, k.block, 0, k.samples, k.ms, k.index),
            -2049);
        EXPECT_EQ(out, std::vector<int8_t>(2 * 2600, 42));
    }
    SNvCaptureChannel sat = c.channels[1].record;
    EXPECT_EQ(NvCodePhaseSave(nullptr, size, out.data(), &sat, &m, c.block.data(), 15, 2, 400, 0, 0,
                              1, 1, 1),
              -2049);
    EXPECT_EQ(NvCodePhaseSave(work.data(), size, out.data(), nullptr, &m, c.block.data(), 15, 2,
                              400, 0, 0, 1, 1, 1),
              -2049);
    EXPECT_EQ(NvCodePhaseSave(work.data(), size, out.data(), &sat, &m, nullptr, 15, 2, 400, 0, 0, 1,
                              1, 1),
              -2049);
    // 2 ms an output over 2,560 ms fits the rows.
    EXPECT_EQ(NvCodePhaseSave(work.data(), size, out.data(), &sat, &m, c.block.data(), 15, 2, 2560,
                              0, 0, 1, 2, 1),
              ENvOk);
}

TEST(NvCodePhaseSave, ShiftGrid) {
    EXPECT_EQ(NvCodePhaseGetWorkPadSize(), 205828u);
    std::vector<uint8_t> scratch(205828);
    const int rows = 6;
    std::vector<int32_t> grid(static_cast<size_t>(rows) * 1024);
    for (int r = 0; r < rows; ++r) {
        for (int b = 0; b < 512; ++b) grid[2 * (r * 512 + b)] = 100 * r + 1;
    }
    int32_t shift = 99;
    std::vector<int32_t> before = grid;
    // No drift: nothing moves.
    ASSERT_EQ(NvCodePhaseShiftGrid(scratch.data(), 205828, grid.data(), 512, 400, rows, -1, 32767,
                                   0, &shift),
              ENvOk);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(grid, before);
    // A step every 150 bins over 400: three segments, the later ones moved by
    // one and two rows.
    ASSERT_EQ(NvCodePhaseShiftGrid(scratch.data(), 205828, grid.data(), 512, 400, rows, -1, 150, 0,
                                   &shift),
              ENvOk);
    EXPECT_EQ(shift, 2);
    EXPECT_EQ(grid[2 * (3 * 512 + 10)], 301);   // first segment stays
    EXPECT_EQ(grid[2 * (3 * 512 + 200)], 201);  // second: row 2 moved to 3
    EXPECT_EQ(grid[2 * (3 * 512 + 350)], 101);  // third: row 1 moved to 3
    EXPECT_EQ(grid[2 * (0 * 512 + 350)], 0);
    // Too many segments, a small scratch, a missing grid: -6.
    EXPECT_EQ(NvCodePhaseShiftGrid(scratch.data(), 205828, grid.data(), 512, 400, rows, -1, 20, 0,
                                   &shift),
              -6);
    EXPECT_EQ(NvCodePhaseShiftGrid(scratch.data(), 205827, grid.data(), 512, 400, rows, -1, 150, 0,
                                   &shift),
              -6);
    EXPECT_EQ(
        NvCodePhaseShiftGrid(scratch.data(), 205828, nullptr, 512, 400, rows, -1, 150, 0, &shift),
        -6);
}

}  // namespace

}  // namespace nvcodephasesave_test
}  // namespace
