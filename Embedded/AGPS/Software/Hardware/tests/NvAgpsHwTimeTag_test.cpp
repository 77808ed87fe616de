// The sample counter as GPS time: time of the counter now, the counter a
// given time on, and time tags on their period grids, each against an
// independent computation, across a week's end, with the refusals.
#include <cmath>
#include <functional>

#include "NvAgpsHwFixture.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kWeek = 604800;

class NvAgpsHwTimeTagTest : public NvAgpsHwFixture {
protected:
    // Keeps the clock rate that the device was brought up with, because the tests turn seconds
    // into samples with it when they compute what to expect.
    void Up(uint32_t clockHz = 16368000) {
        BringUpOn("ZELPA", clockHz);
        clockHz_ = clockHz;
    }

    uint64_t Now() {
        uint64_t c = 0;
        EXPECT_EQ(NvAgpsHwReadCounter(hw_, &c), 0);
        return c;
    }

    // Moves the counter to exactly n.
    void CounterTo(uint64_t n) {
        // The step is signed, so the counter can also be moved back, as the roll-up case needs.
        // The check after it reads the counter again; when it fails, it leaves only this helper
        // and the calling test goes on.
        NvxStandInCounterStep(static_cast<int64_t>(n) - static_cast<int64_t>(Now()));
        ASSERT_EQ(Now(), n);
    }

    uint32_t clockHz_ = 0;
};

// The elapsed samples over the clock rate are added to the reference time. In the second case
// 17,368,000 - 1,000,000 = 16,368,000 samples are 1 s, so 604,799.5 s becomes 604,800.5 s, which
// is week 1501 at 0.5 s. In the last case the counter is 8,184,000 samples behind the reference,
// so the time falls 0.5 s into the week before.
TEST_F(NvAgpsHwTimeTagTest, GpsTimeOfTheCounterNowCarriesTheWeek) {
    Up();
    struct Case {
        uint64_t refCounter;
        uint32_t refSeconds, refNs;
        uint64_t now;
        uint16_t week;
        uint32_t seconds, ns;
        NvStatus status;
    } cases[] = {
        {1000000, 100, 0, 17368000, 1500, 101, 0, 0},
        {1000000, 604799, 500000000, 17368000, 1501, 0, 499999999, 0},
        {1000000, 604799, 0, 17368000, 1501, 0, 0,
         0},  // exactly 604,800 s is the next week's start
        // Before the reference week's start: -4107, the time still written.
        {10000000, 0, 0, 10000000 - 16368000 / 2, 1499, 604799, 500000000, ENvHwTimerRollUp},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.refSeconds << " s, counter " << k.now);
        const SNvAgpsHwTimeTag ref{k.refCounter, 1500, k.refSeconds, k.refNs};
        CounterTo(k.now);
        SNvAgpsHwTimeTag out{};
        EXPECT_EQ(NvAgpsHwGetGpsTime(hw_, &ref, &out), k.status);
        EXPECT_EQ(out.week, k.week);
        EXPECT_EQ(out.seconds, k.seconds);
        // One nanosecond of rounding is allowed here, while week and seconds above must match
        // exactly, so a result just short of a whole second fails.
        EXPECT_NEAR(out.nanoseconds, k.ns, 1.0);
        EXPECT_EQ(out.counter, k.now);
    }
    NvAgpsHwSetSuspended(hw_, 1);
    SNvAgpsHwTimeTag out{};
    const SNvAgpsHwTimeTag ref{1, 1500, 0, 0};
    // Clears what the cases above logged, so that a request found below can only come from the
    // suspended call.
    NvxStandInClearLogs();
    EXPECT_EQ(NvAgpsHwGetGpsTime(hw_, &ref, &out), ENvGeneralFailure);
    EXPECT_TRUE(NvxStandInRequests().empty()) << "suspended: the hardware is not touched";
}

// The counter moves by offset x clock x (1 + drift in ppm). With 10,000,000, -0.25 s and 3 ppm at
// 16.368 MHz that is 4,092,012.276 samples back, and 5,907,987.724 is cut to 5,907,987. The last
// case starts above 32 bits, so a counter held in one word would fail.
TEST_F(NvAgpsHwTimeTagTest, CounterAtOffsetRunsAtTheDriftingClock) {
    struct Case {
        uint32_t clockHz;
        uint64_t counter;
        double offset, drift;
    } cases[] = {
        {16368000, 1000000, 1.5, 0.0},
        {16368000, 10000000, -0.25, 3.0},
        {26000000, 123456789, 0.1, -12.5},
        {26000000, 5000000000ull, 60.0, 0.75},
    };
    Up();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.clockHz << " " << k.offset << " s " << k.drift << " ppm");
        // The rate is set straight in the handle, so a single bring-up serves both clock rates.
        hw_->sampleClockHz = k.clockHz;
        uint64_t c = k.counter;
        ASSERT_EQ(NvAgpsHwCounterAtOffset(hw_, &c, k.offset, k.drift), 0);
        const long double expected = k.counter + (1.0L + k.drift * 1e-6L) * k.clockHz * k.offset;
        EXPECT_NEAR(static_cast<double>(c), static_cast<double>(std::floor(expected)), 1.0);
    }
}

// The epoch the tag should choose: on the grid G + 0.68 - offset + k P, the
// first more than the lead after T0.
double Epoch(double t0, double period, double offset, double lead) {
    // A period below one second counts from the whole second, a longer one from a multiple of
    // itself. For 100.3 s and a period of 6 s the grid starts at 96.
    const double grid = period < 1.0 ? std::floor(t0) : std::floor(t0 / period) * period;
    for (int k = 0;; ++k) {
        const double e = grid + 0.68 - offset + k * period;
        // The lead must be exceeded, not just met. From 100.6 s with a period of 1 s and a lead of
        // 0.1 s, 100.68 is only 0.08 s away, so 101.68 is chosen.
        if (e - t0 > lead) return e;
    }
}

// Periods are tenths of a second. With period 60 from 604,799.9 s the grid starts at 604,794;
// 604,794.68 has passed, so the epoch is 604,800.68, which the tag must give as week 2191 at about
// 0.68 s.
TEST_F(NvAgpsHwTimeTagTest, TagsLieOnTheirGridsAcrossAWeekEnd) {
    struct Case {
        uint32_t refSeconds, refNs;
        double elapsed;  // s of counter since the reference
        uint8_t period;
        double offset, lead;
        float drift;
        double epoch;  // 0: from the independent computation
    } cases[] = {
        {100, 300000000, 0.0, 10, 0.0, 0.1, 0.0f, 100.68},  // 380 ms ahead
        {100, 600000000, 0.0, 10, 0.0, 0.1, 0.0f, 101.68},  // 1,080 ms ahead
        {100, 300000000, 0.0, 5, 0.0, 0.1, 0.0f, 100.68},   // half a second aligns to whole seconds
        {604799, 200000000, 0.5, 1, 0.0, 0.1, 0.0f, 0},
        {604799, 200000000, 0.5, 10, 0.68, 0.12, 1.5f, 0},
        {604799, 900000000, 0.0, 60, 0.0, 0.1, -2.0f, 0},
        {604790, 0, 9.1, 255, 0.2, 0.1, 0.0f, 0},
        {604799, 0, 0.3, 10, -0.3, 0.1, 4.0f, 0},
        {345600, 123456789, 0.75, 1, 0.68, 0.1, 0.0f, 0},
    };
    Up();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.refSeconds << "." << k.refNs << " +" << k.elapsed << " s, period "
                     << int(k.period) << ", offset " << k.offset << ", drift " << k.drift);
        // Samples per second of GPS time, with the drift in ppm applied to the nominal clock.
        const double rate = (1.0 + k.drift * 1e-6) * clockHz_;
        const uint64_t refCounter = Now();
        const SNvAgpsHwTimeTag ref{refCounter, 2190, k.refSeconds, k.refNs};
        CounterTo(refCounter + static_cast<uint64_t>(k.elapsed * rate));
        const uint64_t c = Now();
        // Worked out from the counter as read back, not from k.elapsed, because the step above was
        // cut to whole samples.
        const double t0 = k.refSeconds + k.refNs * 1e-9 + (c - refCounter) / rate;
        const double epoch = k.epoch != 0 ? k.epoch : Epoch(t0, k.period * 0.1, k.offset, k.lead);

        SNvAgpsHwTimeTag tag{};
        uint32_t ms = 0;
        SNvAgpsHwTimeTagSummary summary{};
        ASSERT_EQ(NvAgpsHwTimeTag(hw_, &ref, &k.period, &k.offset, k.drift, &k.lead, &tag, &ms, 1,
                                  &summary),
                  0);
        // The whole sample at or before the epoch; one on the week's first
        // instant has its sample in the week before.
        ASSERT_TRUE(tag.week == 2190 || tag.week == 2191);
        EXPECT_LT(tag.seconds, kWeek);
        // Puts the tag on the reference week's seconds, which run on past 604,800. The week check
        // above must come first: an earlier week would make the difference negative, and it would
        // wrap in the unsigned product.
        const double tagged = (tag.week - 2190) * kWeek + tag.seconds + tag.nanoseconds * 1e-9;
        // The tag names a whole sample, so it may lie up to one sample period before the epoch,
        // plus 1 ns of rounding.
        EXPECT_NEAR(tagged, epoch, 1.0 / rate + 1e-9);
        EXPECT_LE(tagged, epoch + 1e-9);
        EXPECT_NEAR(static_cast<double>(tag.counter), c + (epoch - t0) * rate, 1.0);
        // Cut to whole ms, from the whole sample up to one before the epoch.
        EXPECT_LE(ms, (epoch - t0) * 1000.0);
        // Cutting to whole milliseconds loses less than 1 ms, and the whole sample about 0.00006
        // ms more at 16.368 MHz; the 0.001 covers that.
        EXPECT_GT(ms, (epoch - t0) * 1000.0 - 1.001);
        EXPECT_EQ(summary.counter, c);
        EXPECT_DOUBLE_EQ(summary.sampleRate, rate);
        EXPECT_EQ(summary.first.counter, tag.counter);
    }
}

TEST_F(NvAgpsHwTimeTagTest, RefusalsLeaveTheOutputsAlone) {
    Up();
    // A lead of 150 s puts the epoch more than 150,000 ms ahead, past the limit of 100,000 ms.
    const double offset = 0.0, lead = 0.1, farLead = 150.0;
    const uint8_t period = 10, zero = 0;
    struct Case {
        const char* what;
        std::function<void(SNvAgpsHwTimeTag*)> arrange;  // may move the reference
        const uint8_t* period;
        const double* lead;
        NvStatus status;
        const char* trace;
        bool tagWritten;
    } cases[] = {
        {"period code 0 never moves the epoch", [](SNvAgpsHwTimeTag*) {}, &zero, &lead,
         ENvOutOfBounds, nullptr, false},
        {"counter reads 0", [](SNvAgpsHwTimeTag*) { NvxStandInCounterZero(1); }, &period, &lead,
         ENvHwTimerRollUp, "a1ws", false},
        {"counter 1.5 s behind the reference",
         [this](SNvAgpsHwTimeTag* r) { r->counter = Now() + uint64_t(1.5 * clockHz_); }, &period,
         &lead, ENvHwTimerRollUp, "a1wq", false},
        {"epoch beyond 100,000 ms", [](SNvAgpsHwTimeTag*) {}, &period, &farLead, ENvGeneralFailure,
         "a1wb", true},
        {"counter 0.5 s behind is accepted",
         [this](SNvAgpsHwTimeTag* r) { r->counter = Now() + uint64_t(0.5 * clockHz_); }, &period,
         &lead, ENvOk, nullptr, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case counts its trace exactly once, so records of earlier cases must go first.
        log_.records.clear();
        SNvAgpsHwTimeTag ref{Now(), 2190, 1000, 0};
        // Runs after the reference has taken its own counter reading, so the zero reading is met
        // by the call under test and not by the reference.
        k.arrange(&ref);
        // The sevens, 77 and 99 are marks: an output that still holds its mark was not written.
        SNvAgpsHwTimeTag tag{7, 7, 7, 7};
        uint32_t ms = 77;
        SNvAgpsHwTimeTagSummary summary{};
        summary.counter = 99;
        EXPECT_EQ(
            NvAgpsHwTimeTag(hw_, &ref, k.period, &offset, 0.0f, k.lead, &tag, &ms, 1, &summary),
            k.status);
        if (k.trace != nullptr) {
            EXPECT_EQ(Traces(k.trace), 1u) << Records();
        }
        EXPECT_EQ(tag.counter != 7, k.tagWritten);
        EXPECT_EQ(summary.counter != 99, k.status >= 0) << "the summary only on success";
        // For an epoch too far ahead the tag is already filled in, but the delay comes back as 0
        // and the summary keeps its mark.
        if (k.status == ENvGeneralFailure) {
            EXPECT_EQ(ms, 0u);
        }
    }
    SNvAgpsHwTimeTag t{0, 0, 100, 300000000};
    SNvAgpsHwTimeTag out{};
    EXPECT_EQ(NvAgpsHwNextAlignedTime(hw_, &t, 0, 0.0f, 0.1, &out), ENvOutOfBounds);
}

// With a period of 6 s and an offset of 0.72 s, 100.3 s gives the grid 96 and the epochs 95.96 and
// 101.96, of which the second is the first one ahead. With a lead of 0, an epoch exactly at the
// given time is passed over: 100.0 gives 100.1.
TEST_F(NvAgpsHwTimeTagTest, NextAlignedTimeOnItsGrid) {
    Up();
    struct Case {
        uint32_t seconds, ns;
        uint8_t period;
        float offset;
        double lead;
        double epoch;
    } cases[] = {
        {100, 300000000, 10, 0.0f, 0.1, 100.68}, {100, 600000000, 10, 0.0f, 0.1, 101.68},
        {100, 300000000, 5, 0.0f, 0.1, 100.68},  {100, 300000000, 60, 0.72f, 0.1, 101.96},
        {100, 0, 1, 0.68f, 0.0, 100.1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.seconds << "." << k.ns << " period " << int(k.period));
        const SNvAgpsHwTimeTag t{0, 0, k.seconds, k.ns};
        SNvAgpsHwTimeTag out{};
        ASSERT_EQ(NvAgpsHwNextAlignedTime(hw_, &t, k.period, k.offset, k.lead, &out), 0);
        // The offset is passed in single precision, so a microsecond is allowed instead of a
        // nanosecond.
        EXPECT_NEAR(out.seconds + out.nanoseconds * 1e-9, k.epoch, 1e-6);
    }
}

}  // namespace
