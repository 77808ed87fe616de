// Captures on the simulated board playing a real recording: the bytes a
// capture started at counter N delivers are the recording's samples at the
// place N maps to, on both clocks and with a drifting oscillator; streamed
// captures wrap the buffer; completion, overrun, abort and the recording's end
// come back as the read expects them.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <fstream>
#include <functional>
#include <thread>

#include "Iq1Conv.h"
#include "NvAgpsHwFixture.h"
#include "NvCorrelator.h"
#include "NvOsSystemServices.h"

namespace {

const std::string kExcerpt = std::string(NV_GPS_DATA_DIR) + "/lausanne-static-46s.iq1";

struct Board {
    const char* name;
    uint32_t clockHz;
    double driftPpm;
};

const Board kBoards[] = {
    {"ZELPA", 16368000, 0.0},
    {"NVX7600", 26000000, 0.0},
};

class NvAgpsHwCaptureTest : public NvAgpsHwFixture {
protected:
    void Up(const Board& b) {
        if (hw_ != nullptr) NvAgpsHwDestroy(&hw_);
        NvxStandInReset();
        BringUpOn(b.name, b.clockHz);
        board_ = b;
        NvxStandInSetClockDrift(b.driftPpm);
        std::string error;
        ASSERT_TRUE(NvxStandInLoadRecording(kExcerpt, &error)) << error;
        std::ifstream in(kExcerpt, std::ios::binary);
        iq1_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(NvAgpsHwMapSnapBuffer(hw_, kNvAgpsSnapBufferSize, &buffer_), 0);
        ASSERT_NE(buffer_, nullptr);
    }

    double Rate() const { return board_.clockHz * (1.0 + board_.driftPpm * 1e-6); }

    uint64_t Now() {
        uint64_t c = 0;
        EXPECT_EQ(NvAgpsHwReadCounter(hw_, &c), 0);
        return c;
    }

    // Counter value `ms` after now.
    uint64_t After(double ms) { return Now() + static_cast<uint64_t>(ms * 1e-3 * Rate()); }

    static SNvAgpsHwCaptureRequest Raw(uint32_t ms, uint32_t continuationMs, uint64_t start) {
        SNvAgpsHwCaptureRequest r{};
        r.mode = ENvAgpsHwCaptureRaw;
        r.lengthMs = ms;
        r.continuationMs = continuationMs;
        r.startCount = start;
        r.formatCode = 1;
        r.samplesPerMs = 1024;
        return r;
    }

    // Reads blocks first..first+count-1 of one board block (1,024 bytes) each:
    // 4 ms of raw samples; a channel read of 1 ms is rounded up to a block.
    // Stops at the first failure.
    NvStatus Read(SNvAgpsHwCaptureRequest& r, uint32_t first, uint32_t count,
                  std::vector<uint8_t>* bytes) {
        uint32_t wait = 0;
        NvStatus st = NvAgpsHwSetReadSize(hw_, r.mode == ENvAgpsHwCaptureRaw ? 4 : 1, &wait);
        for (uint32_t b = first; b < first + count && st >= 0; ++b) {
            uint8_t* block = nullptr;
            st = NvAgpsHwReadBlock(hw_, &r, wait, &block, b);
            if (st >= 0) {
                EXPECT_NE(block, nullptr);
                if (block != nullptr) bytes->insert(bytes->end(), block, block + 1024);
            }
        }
        return st;
    }

    // Where counter n lies among the recording's samples, in samples.
    double SamplePlace(uint64_t n) const {
        return static_cast<double>(n - NvxStandInRecordingStart()) / Rate() * 1024000.0;
    }

    // What the board should deliver from counter n on: the recording's
    // samples from the one nearest n, packed into the raw stream.
    std::vector<uint8_t> Expected(uint64_t n, uint32_t bytes) const {
        return FromSample(static_cast<uint64_t>(std::floor(SamplePlace(n) + 0.5)), bytes);
    }

    std::vector<uint8_t> FromSample(uint64_t p, uint32_t bytes) const {
        std::vector<uint8_t> out(bytes, 0);
        for (uint32_t j = 0; j < 4 * bytes; ++j) {
            const uint64_t s = p + j;
            const uint32_t bits = (iq1_.at(s / 4) >> (6 - 2 * (s % 4))) & 3;
            out[j / 4] = static_cast<uint8_t>(out[j / 4] | (bits << (6 - 2 * (j % 4))));
        }
        iq1conv::Iq1ToRaw(out.data(), out.data(), out.size());
        return out;
    }

    Board board_{};
    std::vector<uint8_t> iq1_;
    void* buffer_ = nullptr;
};

// A drifting crystal's captures: CapturesMeetTheSignalWhereTheCounterSays.
TEST_F(NvAgpsHwCaptureTest, RawCaptureHoldsTheRecordingWhereItsStartCountPointsOnBothClocks) {
    for (const Board& b : kBoards) {
        SCOPED_TRACE(testing::Message()
                     << b.name << " at " << b.clockHz << " Hz, " << b.driftPpm << " ppm");
        Up(b);
        clock_.AdvanceMillis(137);  // somewhere inside the recording, off any whole sample
        const uint64_t start = After(50.3);
        SNvAgpsHwCaptureRequest r = Raw(40, 0, start);
        NvxStandInClearLogs();
        ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
        const auto starts = Requests(4);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].words[0], 16384u) << "40 ms of 256 bytes, rounded up by the board";
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Read(r, 0, 1, &bytes), 0);
        EXPECT_GE(Now(), start + static_cast<uint64_t>(4e-3 * Rate()))
            << "a block is ready once its 4 ms passed";
        ASSERT_EQ(Read(r, 1, 9, &bytes), 0);
        EXPECT_EQ(bytes, Expected(start, 10 * 1024));
        if (hw_ != nullptr) NvAgpsHwDestroy(&hw_);
    }
}

// A capture tagged from a committed time starts at the sample nearest its
// tag: the tagged count lies between two samples (about 16 counts a sample),
// and the epoch falls on a whole millisecond, where a sample sits. A
// committed time a few nanoseconds ahead puts the count one below that
// sample; the sample before it (15/16 of a sample early) made every
// measurement of the capture almost a chip off its time tag, which tracking
// took as a 290-m clock step.
TEST_F(NvAgpsHwCaptureTest, ACaptureTaggedFromACommittedTimeStartsAtTheSampleNearestItsTag) {
    const Board boards[] = {kBoards[0], kBoards[1]};
    // How far the committed time is ahead of the board's: nanoseconds.
    const int32_t aheadNs[] = {-400, -40, -5, 0, 5, 40, 400};
    constexpr uint32_t kRecordingSeconds = 554400;  // the first sample's time of week
    for (const Board& b : boards) {
        Up(b);
        clock_.AdvanceMillis(137);
        for (const int32_t ahead : aheadNs) {
            SCOPED_TRACE(testing::Message() << b.name << ", committed " << ahead << " ns ahead");
            const uint64_t counter = Now();
            const double t = kRecordingSeconds +
                             static_cast<double>(counter - NvxStandInRecordingStart()) / Rate() +
                             ahead * 1e-9;
            SNvAgpsHwTimeTag committed{counter, 2190, static_cast<uint32_t>(std::floor(t)),
                                       static_cast<uint32_t>((t - std::floor(t)) * 1e9 + 0.5)};
            const uint8_t period = 10;
            const double offset = 0.0, lead = 0.1;
            SNvAgpsHwTimeTag tag{};
            uint32_t ms = 0;
            ASSERT_EQ(NvAgpsHwTimeTag(hw_, &committed, &period, &offset, 0.0f, &lead, &tag, &ms, 1,
                                      nullptr),
                      0);
            SNvAgpsHwCaptureRequest r = Raw(4, 0, tag.counter);
            ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
            uint32_t wait = 0;
            ASSERT_EQ(NvAgpsHwSetReadSize(hw_, 4, &wait), 0);
            uint8_t* block = nullptr;
            ASSERT_EQ(NvAgpsHwReadBlock(hw_, &r, ms + wait + 100, &block, 0), 0);
            ASSERT_NE(block, nullptr);
            const std::vector<uint8_t> bytes(block, block + 1024);
            const double place = SamplePlace(tag.counter);
            const auto before = static_cast<uint64_t>(std::floor(place));
            int64_t first = -1;
            for (uint64_t p = before - 1; p <= before + 2 && first < 0; ++p)
                if (bytes == FromSample(p, 1024)) first = static_cast<int64_t>(p);
            ASSERT_GE(first, 0) << "the capture holds the recording from a sample near its tag";
            EXPECT_LE(std::fabs(static_cast<double>(first) - place), 0.5)
                << "the tag lies at sample " << place;
            NvAgpsHwAbortCapture(hw_);
        }
    }
}

TEST_F(NvAgpsHwCaptureTest, StreamedCaptureWrapsItsBufferAndDeliversWhatOneRawCaptureWould) {
    Up(kBoards[1]);
    const uint64_t start = After(20);
    // 64 ms fill the 16 blocks of the buffer; the next 64 ms wrap round it.
    SNvAgpsHwCaptureRequest r = Raw(64, 64, start);
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    std::vector<uint8_t> streamed;
    ASSERT_EQ(Read(r, 0, 24, &streamed), 0);
    EXPECT_EQ(streamed, Expected(start, 24 * 1024));
    // Reads of a running capture are no transfer fault: one trace each had
    // flooded the engine's trace output.
    EXPECT_EQ(Traces("a1xP"), 0u) << Records();

    const uint64_t second = After(20);
    SNvAgpsHwCaptureRequest one = Raw(96, 0, second);
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &one, buffer_, 0), 0);
    std::vector<uint8_t> whole;
    ASSERT_EQ(Read(one, 0, 24, &whole), 0);
    EXPECT_EQ(whole, Expected(second, 24 * 1024));
}

// The aided cold start streams its 3,072-ms snapshot in twelve reads without
// a read size: each read is 256 ms, returns once they are recorded, and by
// the twelfth the buffer holds the whole snapshot, which the flow's job reads
// as it grows. (A read used to be one 1,024-byte block, filled alone: the
// twelve reads came back after 48 ms with 12 KiB of the snapshot written.)
TEST_F(NvAgpsHwCaptureTest,
       AStreamedSnapshotWithoutAReadSizeIsReadIn256MsBlocksIntoTheWholeBuffer) {
    Up(kBoards[0]);
    const uint64_t start = After(20);
    SNvAgpsHwCaptureRequest r = Raw(3072, 0, start);
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    uint8_t* first = nullptr;
    for (uint32_t k = 0; k < 12; ++k) {
        SCOPED_TRACE(testing::Message() << "read " << k);
        uint8_t* block = nullptr;
        ASSERT_EQ(NvAgpsHwReadBlock(hw_, &r, 400, &block, k), 0);
        if (k == 0) first = block;
        EXPECT_EQ(block, first + 65536 * k) << "256 ms of 256 bytes each";
        EXPECT_GE(Now(), start + static_cast<uint64_t>((k + 1) * 0.256 * Rate()))
            << "returned once recorded";
    }
    ASSERT_EQ(first, static_cast<uint8_t*>(buffer_));
    const std::vector<uint8_t> held(first, first + 3072 * 256);
    EXPECT_TRUE(held == Expected(start, 3072 * 256)) << "the whole snapshot is in the buffer";
}

TEST_F(NvAgpsHwCaptureTest, ReadsAfterTheLastBlockFindTheCaptureComplete) {
    Up(kBoards[0]);
    SNvAgpsHwCaptureRequest r = Raw(64, 0, After(10));
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Read(r, 0, 16, &bytes), 0);
    int32_t status[kNvAgpsHwStatusWords] = {};
    NvAgpsHwGetStatus(hw_, status);
    EXPECT_EQ(status[19], 16);
    EXPECT_EQ(status[20], 16);
    uint8_t* block = nullptr;
    EXPECT_EQ(NvAgpsHwReadBlock(hw_, &r, 80, &block, 16), 0)
        << "a time-out on a finished buffer is no failure";
}

TEST_F(NvAgpsHwCaptureTest, FailuresComeBackAsTheReadReportsThem) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        uint32_t continuationMs;
        NvStatus expected;
    } cases[] = {
        {"blocks not fetched while a continuous capture goes round its buffer",
         [this] { clock_.AdvanceMillis(300); }, 64, ENvHwOverrun},
        {"an overrun injected", [] { NvxStandInInjectOverrun(); }, 0, ENvHwOverrun},
        {"a read time-out", [] { NvxStandInReadTimeouts(1); }, 0, ENvHwBusErrWatchdog},
        {"an abort", [this] { EXPECT_EQ(NvAgpsHwAbortCapture(hw_), 0); }, 0, ENvOperationCanceled},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Up(kBoards[0]);
        SNvAgpsHwCaptureRequest r = Raw(64, k.continuationMs, After(10));
        ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
        k.fault();
        std::vector<uint8_t> bytes;
        EXPECT_EQ(Read(r, 0, 1, &bytes), k.expected);
        NvAgpsHwDestroy(&hw_);
    }
}

TEST_F(NvAgpsHwCaptureTest, CapturePastTheRecordingsEndFailsWithItsNameInTheLog) {
    Up(kBoards[0]);
    const uint64_t lengthMs = iq1_.size() / 256;
    clock_.AdvanceMillis(lengthMs - 100);
    SNvAgpsHwCaptureRequest r =
        Raw(64, 0, After(60));  // from 40 ms before the recording's end to 24 ms past it
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(Read(r, 0, 16, &bytes), ENvEndOfFile);
    EXPECT_EQ(bytes.size(), 10u * 1024) << "the 40 ms inside the recording arrive";
    bool named = false;
    for (const auto& line : log_.lines)
        named = named || line.find("lausanne-static-46s.iq1") != std::string::npos;
    EXPECT_TRUE(named) << "a log line names the recording";
    SNvAgpsHwCaptureRequest next = Raw(40, 0, After(10));
    EXPECT_EQ(NvAgpsHwStartCapture(hw_, &next, buffer_, 0), 0) << "the board itself goes on";
}

TEST_F(NvAgpsHwCaptureTest, WithoutALentBufferTheEnginesOwnBufferIsFilled) {
    NvxStandInReset();
    NvxStandInLendBuffer(false);
    Create();
    ASSERT_EQ(BringUp(), 0);
    std::string error;
    ASSERT_TRUE(NvxStandInLoadRecording(kExcerpt, &error)) << error;
    board_ = kBoards[0];
    std::ifstream in(kExcerpt, std::ios::binary);
    iq1_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    void* lent = reinterpret_cast<void*>(1);
    EXPECT_EQ(NvAgpsHwMapSnapBuffer(hw_, kNvAgpsSnapBufferSize, &lent), ENvNotSupported);
    EXPECT_EQ(lent, nullptr);
    void* own = nullptr;
    uint32_t bus = 0;
    ASSERT_EQ(NvOsPhysicalAlloc(&own, kNvAgpsSnapBufferSize, &bus), 0);
    const uint64_t start = After(10);
    SNvAgpsHwCaptureRequest r = Raw(16, 0, start);
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, own, bus), 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Read(r, 0, 4, &bytes), 0);
    EXPECT_EQ(bytes, Expected(start, 4 * 1024));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(own), static_cast<uint8_t*>(own) + 4096),
              bytes);
    NvOsPhysicalFree(own, bus);
}

// A correlator-channel capture: the channel registers the engine programs
// drive the board's correlator over the same samples. PRN 30 of the
// recording, as the plain acquisition finds it (code phase 692.32 chips at the
// first sample, -661 Hz), peaks in the centre of its 15 taps; PRN 1, not in
// view, gives noise.
TEST_F(NvAgpsHwCaptureTest, ChannelCaptureCarriesTheSatellitesPeakInItsCentreTap) {
    Up(kBoards[0]);
    clock_.AdvanceMillis(200);
    const uint64_t start = After(50);
    const double seconds = static_cast<double>(start - NvxStandInRecordingStart()) / Rate();
    const double doppler = -660.9;
    // The code phase at the capture's first sample, moved by the code Doppler.
    double phase = std::fmod(
        692.32 - seconds * 1024000.0 * 1023.0 / 1024.0 - doppler / 1540.0 * seconds, 1023.0);
    if (phase < 0) phase += 1023.0;
    SNvAgpsHwCaptureRequest r = ChannelRequest(100, 15, 1, 2);
    r.startCount = start;
    for (int c = 0; c < 2; ++c) {
        SNvCaptureChannel& ch = r.channels[c];
        ch.prn = c == 0 ? 30 : 1;
        ch.codePhase = std::floor(2.0 * (phase + 3.5) + 0.5) * 0.5;  // tap 7 on the signal
        ch.ncoWord = static_cast<uint32_t>(-doppler * 16.400015);    // the flows' carrier word
        ch.halfChipDriftMs = static_cast<int16_t>(std::lround(1.0 / (doppler * 1.2987012e-06)));
        ch.depthClass = 1;
    }
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Read(r, 0, 5, &bytes), 0);
    const size_t subBlocks = bytes.size() / 60;  // 2 channels x 15 taps x 2 bytes a millisecond
    double power[2][15] = {};
    for (size_t s = 0; s < subBlocks; ++s) {
        for (int c = 0; c < 2; ++c) {
            for (int t = 0; t < 15; ++t) {
                const auto i = static_cast<int8_t>(bytes[s * 60 + c * 30 + 2 * t]);
                const auto q = static_cast<int8_t>(bytes[s * 60 + c * 30 + 2 * t + 1]);
                power[c][t] += double(i) * i + double(q) * q;
            }
        }
    }
    const double* sat = power[0];
    const int best = static_cast<int>(std::max_element(sat, sat + 15) - sat);
    EXPECT_LE(std::abs(best - 7), 1) << "the centre tap, within the half-chip grid";
    EXPECT_GT(sat[best], 5.0 * sat[0]);
    EXPECT_GT(sat[best], 5.0 * sat[14]);
    const double* noise = power[1];
    const double mean = std::accumulate(noise, noise + 15, 0.0) / 15.0;
    EXPECT_LT(*std::max_element(noise, noise + 15), 1.6 * mean) << "PRN 1 is not in view";
}

// One satellite in noise, as a board with an exact crystal records it: PRN
// 7, its carrier at dopplerHz, its code (moved by the code Doppler) at chip
// `chipAtFirst` at the first sample; strong enough to show in every
// millisecond, weak enough for the taps not to saturate.
SNvxRecording OneSatellite(double dopplerHz, double chipAtFirst, double seconds) {
    int8_t chips[kNvCorrChips];
    NvCorrCaCode(7, chips);
    SNvxRecording r;
    r.name = "one satellite";
    const auto samples = static_cast<uint64_t>(seconds * kNvxRecordingRate) / 4 * 4;
    r.iq1.assign(samples / 4, 0);
    const double chipsPerSample = 1023e3 * (1.0 + dopplerHz / kNvxL1Hz) / kNvxRecordingRate;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (uint64_t j = 0; j < samples; ++j) {
        const double chip = std::fmod(chipAtFirst + j * chipsPerSample, 1023.0);
        const int code = chips[static_cast<uint32_t>(chip < 0 ? chip + 1023.0 : chip) % 1023];
        const double a = 2.0 * M_PI * std::fmod(dopplerHz * j / kNvxRecordingRate, 1.0);
        const double i = code * std::cos(a) + noise(random);
        const double q = code * std::sin(a) + noise(random);
        const uint32_t bits = (i < 0 ? 2u : 0u) | (q < 0 ? 1u : 0u);
        r.iq1[j / 4] = static_cast<uint8_t>(r.iq1[j / 4] | (bits << (6 - 2 * (j % 4))));
    }
    return r;
}

// What a capture saw of that satellite, from the complex taps of each
// millisecond on its code and either side of it: how steady the carrier
// stayed (1: every millisecond's prompt in one phase) and the early-late
// balance against the prompt (0: the prompt tap on the code).
struct Seen {
    double steadiness;
    double balance;
};

Seen Look(const std::vector<std::complex<double>>& early,
          const std::vector<std::complex<double>>& prompt,
          const std::vector<std::complex<double>>& late) {
    std::complex<double> sum;
    double magnitude = 0, e = 0, l = 0;
    for (size_t k = 0; k < prompt.size(); ++k) {
        sum += prompt[k];
        magnitude += std::abs(prompt[k]);
        e += std::abs(early[k]);
        l += std::abs(late[k]);
    }
    if (magnitude == 0) return {0.0, 1.0};
    return {std::abs(sum) / magnitude, (e - l) / magnitude};
}

// A board samples on its counter's clock and mixes with a local oscillator
// from the same crystal. A capture that starts between two of the
// recording's samples still meets the signal where its start count says (the
// nearest sample was up to half a chip off, 146 m common to every satellite,
// and with a drift that offset walked and flipped by a whole sample); a
// drifting crystal moves every carrier by as much as a receiver clock drift
// does (the counter alone ran fast, which no board can do). A board told its
// crystal's drift (register 5) runs counter, sampling and carriers off by
// only what is left of it. The engine programs what it would
// for the signal in the board's own time, with the code on the half-chip
// grid: the taps then see a steady carrier and the code centred on the
// prompt tap. Raw captures hold the sample nearest each place, with the same
// carrier.
TEST_F(NvAgpsHwCaptureTest, CapturesMeetTheSignalWhereTheCounterSaysOnADriftingCrystal) {
    struct Case {
        double ppm;
        double fraction;  // of a sample, where the start count lies past one
        float tuned;      // the drift the engine tunes the board for
    };
    const Case cases[] = {{0.0, 0.0, 0},       {0.0, 0.45, 0},   {0.0, 0.2, 0},   {0.05, 0.3, 0},
                          {0.77, 0.45, 0},     {-0.6, 0.2, 0},   {12.5, 0.35, 0}, {12.5, 0.0, 0},
                          {0.77, 0.45, 0.77f}, {-0.6, 0.2, 0.5f}};
    constexpr double kBoardDoppler = 150.0;  // Hz, as the board sees it
    constexpr double kChipAtStart = 100.0;   // the signal's code at the capture's start
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.ppm << " ppm, start " << k.fraction
                                        << " sample on, tuned for " << k.tuned << " ppm");
        Up({"ZELPA", 16368000, k.ppm});
        ASSERT_EQ(NvAgpsHwSetChannelRegs(hw_, k.tuned), 0);
        // The drift left once the board takes off what register 5 states
        // (0.1-Hz steps of the clock).
        const double stated = NvxStandInRegisterAt(0x020) / 10.0 / 16368000.0;
        const double ppm = ((1.0 + k.ppm * 1e-6) / stated - 1.0) * 1e6;
        board_.driftPpm = ppm;
        clock_.AdvanceMillis(20);
        const uint64_t origin = Now();
        const uint64_t start =
            origin + static_cast<uint64_t>(std::ceil((102400 + k.fraction) * Rate() / 1024000.0));
        const double place = static_cast<double>(start - origin) / Rate() * 1024000.0;
        const double scale = 1.0 + ppm * 1e-6;
        const double doppler = kBoardDoppler * scale + ppm * 1e-6 * kNvxL1Hz;
        const double chipsPerSample = 1023e3 * (1.0 + doppler / kNvxL1Hz) / kNvxRecordingRate;
        NvxStandInSetRecording(OneSatellite(doppler, kChipAtStart - place * chipsPerSample, 0.25));
        ASSERT_EQ(NvxStandInRecordingStart(), origin);
        const double codePhase = 1023.0 - kChipAtStart;  // the epoch that many chips on
        const auto ncoWord = static_cast<uint32_t>(std::lround(-kBoardDoppler * 16.400015));

        SNvAgpsHwCaptureRequest r = ChannelRequest(20, 15, 1, 1);
        r.startCount = start;
        SNvCaptureChannel& ch = r.channels[0];
        ch.prn = 7;
        ch.codePhase = codePhase + 3.5;  // tap 7 on the code
        ch.ncoWord = ncoWord;
        ch.halfChipDriftMs = 0x7FFF;
        ch.depthClass = 1;
        ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Read(r, 0, 1, &bytes), 0);
        std::vector<std::complex<double>> tap[3];
        for (size_t m = 0; m < 20; ++m) {
            for (int t = 0; t < 3; ++t) {
                const auto q = static_cast<int8_t>(bytes[m * 30 + 2 * (6 + t)]);
                const auto i = static_cast<int8_t>(bytes[m * 30 + 2 * (6 + t) + 1]);
                tap[t].emplace_back(i, q);
            }
        }
        const Seen channel = Look(tap[0], tap[1], tap[2]);
        EXPECT_GT(channel.steadiness, 0.95) << "the channel capture's carrier";
        EXPECT_LT(std::fabs(channel.balance), 0.1) << "the channel capture's code";
        NvAgpsHwAbortCapture(hw_);

        // Raw samples from as far past a sample 40 ms on, through a
        // correlator on the code the signal has at the nearest sample.
        const uint64_t later =
            origin + static_cast<uint64_t>(std::ceil((143360 + k.fraction) * Rate() / 1024000.0));
        const double nearest = std::round(static_cast<double>(later - origin) / Rate() * 1024000.0);
        const double chip = kChipAtStart + (nearest - place) * chipsPerSample;
        r = Raw(20, 0, later);
        ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
        bytes.clear();
        ASSERT_EQ(Read(r, 0, 5, &bytes), 0);
        iq1conv::RawToIq1(bytes.data(), bytes.data(), bytes.size());
        SNvCorrChannel replica;
        NvCorrInit(&replica, {7, 1023.0 - std::fmod(chip, 1023.0) + 0.5, -kBoardDoppler, 0});
        std::vector<int8_t> iq(2 * kNvCorrSamplesPerMs);
        for (auto& t : tap) t.clear();
        for (uint64_t m = 0; m < 20; ++m) {
            NvCorrUnpackIq1(bytes.data(), m * kNvCorrSamplesPerMs, kNvCorrSamplesPerMs, iq.data());
            int32_t sums[6] = {};
            NvCorrRun(&replica, iq.data(), kNvCorrSamplesPerMs, 3, sums);
            for (int t = 0; t < 3; ++t) tap[t].emplace_back(sums[2 * t], sums[2 * t + 1]);
        }
        const Seen raw = Look(tap[0], tap[1], tap[2]);

        EXPECT_GT(raw.steadiness, 0.8) << "the raw capture's carrier";
        // A fast crystal's samples walk a quarter sample past their nearest
        // in 20 ms at 12.5 ppm; at a device's drift they stay on it.
        if (std::fabs(ppm) < 1.0) {
            EXPECT_LT(std::fabs(raw.balance), 0.1) << "the raw capture's code";
        }
        NvAgpsHwAbortCapture(hw_);
    }
}

// A streamed channel capture that was never given a read size is read one
// board block each from its place in the ring, once recorded. (They were
// reads of the whole ring: block 1 came back at the ring's start with all of
// it, block 5 five blocks later.)
TEST_F(NvAgpsHwCaptureTest, AStreamedChannelCaptureWithoutAReadSizeIsStillReadInBoardBlocks) {
    Up(kBoards[0]);
    const uint64_t start = After(20);
    // 2 channels of 15 taps: 60 bytes a millisecond, 100 ms in the ring.
    SNvAgpsHwCaptureRequest r = ChannelRequest(100, 15, 1, 2);
    r.continuationMs = 100;
    r.startCount = start;
    r.channels[0].prn = 30;
    r.channels[1].prn = 1;
    for (SNvCaptureChannel& ch : r.channels) ch.halfChipDriftMs = 0x7FFF;
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    uint32_t wait = 0;
    ASSERT_EQ(NvAgpsHwSetReadSize(hw_, 0, &wait), 0);
    for (uint32_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(testing::Message() << "block " << k);
        uint8_t* block = nullptr;
        ASSERT_EQ(NvAgpsHwReadBlock(hw_, &r, wait, &block, k), 0);
        EXPECT_EQ(block, static_cast<uint8_t*>(buffer_) + k * 1024);
        EXPECT_GE(Now(), start + static_cast<uint64_t>((k + 1) * 1024 / 60.0 * 1e-3 * Rate()) - 1)
            << "returned once recorded";
        EXPECT_LT(Now(),
                  start + static_cast<uint64_t>(((k + 1) * 1024 / 60.0 + 10.0) * 1e-3 * Rate()))
            << "not a ring later";
    }
}

// A job ends a streamed channel capture by taking its read size away: the
// flow's next read fails at once instead of waiting out its limit for a
// capture that nobody reads any more.
TEST_F(NvAgpsHwCaptureTest, TakingAStreamedChannelCapturesReadSizeAwayEndsIt) {
    Up(kBoards[0]);
    SNvAgpsHwCaptureRequest r = ChannelRequest(5020, 15, 1, 2);
    r.startCount = After(50);
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    uint32_t wait = 0;
    ASSERT_EQ(NvAgpsHwSetReadSize(hw_, 512, &wait), 0);
    uint8_t* block = nullptr;
    ASSERT_EQ(NvAgpsHwReadBlock(hw_, &r, 2000, &block, 0), 0) << "served while streamed";
    ASSERT_EQ(NvAgpsHwSetReadSize(hw_, 0, &wait), 0);
    const uint64_t before = Now();
    EXPECT_EQ(NvAgpsHwReadBlock(hw_, &r, 2000, &block, 1), ENvHwBusErrWatchdog);
    EXPECT_LT(Now() - before, static_cast<uint64_t>(0.1 * Rate()))
        << "no wait for the rest of the capture";
}

// One thread waits for a block in real time while another aborts the capture:
// the reader wakes with -54 and nothing races.
TEST(NvAgpsHwCaptureThreads, AnAbortEndsAReadWaitingOnAnotherThread) {
    NvLogSinkCapture log;
    log.Install();
    NvxStandInReset();
    SNvAgpsHwContext* hw = nullptr;
    ASSERT_EQ(NvAgpsHwCreate(&hw), 0);
    uint32_t flags = 0;
    ASSERT_EQ(NvAgpsHwSetPower(hw, 0), 0);
    ASSERT_EQ(NvAgpsHwSelectBoard(hw, 1), 0);
    ASSERT_EQ(NvAgpsHwRfInit(hw, 1, &flags), 0);
    ASSERT_EQ(NvAgpsHwStart(hw), 0);
    void* buffer = nullptr;
    ASSERT_EQ(NvAgpsHwMapSnapBuffer(hw, kNvAgpsSnapBufferSize, &buffer), 0);
    uint64_t now = 0;
    ASSERT_EQ(NvAgpsHwReadCounter(hw, &now), 0);
    SNvAgpsHwCaptureRequest r{};
    r.mode = ENvAgpsHwCaptureRaw;
    r.lengthMs = 64;
    r.continuationMs = 1024;
    r.startCount = now + 16368000 / 10;  // 100 ms on
    r.formatCode = 1;
    r.samplesPerMs = 1024;
    ASSERT_EQ(NvAgpsHwStartCapture(hw, &r, buffer, 0), 0);
    NvStatus last = 0;
    std::thread reader([&] {
        for (uint32_t b = 0; b < 400 && last >= 0; ++b) {
            uint8_t* block = nullptr;
            last = NvAgpsHwReadBlock(hw, &r, 5000, &block, b);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(NvAgpsHwAbortCapture(hw), 0);
    reader.join();
    EXPECT_EQ(last, ENvOperationCanceled);
    NvAgpsHwReleaseSnapBuffer(hw, kNvAgpsSnapBufferSize, &buffer);
    NvAgpsHwDestroy(&hw);
    NvxStandInReset();
}

}  // namespace
