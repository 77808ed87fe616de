/*
 * Checks the helpers that plan and track the collection of almanac pages during tracking, and two
 * conversions used beside them. Time of week gives the page and subframe on air. A mask of
 * required satellites becomes one page mask for subframe 4 and one for subframe 5, and each
 * finished satellite then clears its bit in both places. Pure calculations run on a local area or
 * a null context, while page completion and reset run on a full flow context, whose state is
 * inspected directly afterwards.
 */
#include "AidingWhileTracking.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NvFlowContext.h"
#include "NvFmContext.h"

namespace {
namespace aidingwhiletracking_test {

namespace {

TEST(AidingWhileTracking, CurrentPageAndSubframeOfTheFrame) {
    struct Case {
        uint32_t seconds;
        uint32_t postProcessing;
        uint8_t page;
        uint8_t subframe;
    };
    // The seconds are taken one on unless post-processing.
    const Case cases[] = {
        {29, 1, 1, 4},      {30, 1, 2, 0},   {749, 1, 25, 4}, {750, 1, 1, 0},
        {604799, 1, 10, 4}, {29, 0, 2, 0},   {749, 0, 1, 0},  {162, 1, 6, 2},
        {744, 1, 25, 4},    {732, 1, 25, 2}, {0, 1, 1, 0},    {604798, 0, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " post " + std::to_string(c.postProcessing));
        SNvAwtArea area{};
        NvFmAwtCurrentPage(&area, c.seconds, c.postProcessing);
        EXPECT_EQ(area.currentPage, c.page);
        EXPECT_EQ(area.currentSubframe, c.subframe);
    }
}

// The SV ID each page of subframes 4 and 5 carries (IS-GPS-200 layout):
// subframe 5 pages 1..24 are satellites 1..24, subframe 4 pages 2-5 and 7-10
// are satellites 25..32, every other page carries none.
TEST(AidingWhileTracking, AlmanacSubjectOfEveryPage) {
    // The first argument is the zero-based subframe index, so 4 means subframe 5 and 3 means
    // subframe 4.
    for (uint32_t page = 1; page <= 25; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(NvFmAwtAlmanacSubject(4, page), page <= 24 ? page : 0u);
        uint32_t sf4 = 0;
        // Page 6 carries no satellite, so the constant drops by one after it: page 5 gives 28 and
        // page 7 gives 29.
        if (page >= 2 && page <= 5) sf4 = 23 + page;
        if (page >= 7 && page <= 10) sf4 = 22 + page;
        EXPECT_EQ(NvFmAwtAlmanacSubject(3, page), sf4);
        EXPECT_EQ(NvFmAwtAlmanacSubject(2, page), 0u) << "an ephemeris subframe has no almanac";
    }
    EXPECT_EQ(NvFmAwtAlmanacSubject(4, 0), 0u);
    EXPECT_EQ(NvFmAwtAlmanacSubject(4, 26), 0u);
}

TEST(AidingWhileTracking, PageMasksFromTheRequiredAlmanacs) {
    struct Case {
        const char* name;
        uint32_t required;
        uint32_t ionosphere;
        uint32_t sf4;
        uint32_t sf5;
    };
    // Bit n stands for page n + 1, as bit n of the required mask stands for PRN n + 1. Page 25 is
    // expected in both masks even when no almanac is required.
    const uint32_t p25 = 1u << 24;
    const Case cases[] = {
        {"nothing: page 25 only", 0, 0, p25, p25},
        {"PRN 1 and 24", 1u | 1u << 23, 0, p25, p25 | 1u | 1u << 23},
        {"PRN 25 is page 2, PRN 29 page 7", 1u << 24 | 1u << 28, 0, p25 | 1u << 1 | 1u << 6, p25},
        {"PRN 32 is page 10 (bit 31 is looked at)", 1u << 31, 0, p25 | 1u << 9, p25},
        {"ionosphere adds page 18", 0, 1, p25 | 1u << 17, p25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNvAwtArea area{};
        SNvFlowInputs needs{};
        needs.almanacRequiredMask = c.required;
        needs.ionosphereRequired = c.ionosphere;
        NvFmAwtAlmanacPageMasks(&area, needs);
        EXPECT_EQ(area.sf4PagesWanted.load(), c.sf4);
        EXPECT_EQ(area.sf5PagesWanted.load(), c.sf5);
    }
}

TEST(AidingWhileTracking, PageDoneClearsTheSubjectAndItsPage) {
    NvFlowContext context = NvFlowContextMake();
    SNvAwtArea& a = context->flow->awt;
    SNvFlowInputs& needs = context->flowInputs;
    needs.almanacRequiredMask = 0xFFFFFFFFu;
    // The page masks must be built while the requirements are still set, since the loop below
    // clears them one PRN at a time.
    NvFmAwtAlmanacPageMasks(&a, needs);
    for (uint8_t prn = 1; prn <= 32; ++prn)
        EXPECT_EQ(NvFmAwtAlmanacPageDone(context.get(), prn), ENvOk);
    EXPECT_EQ(needs.almanacRequiredMask.load(), 0u);
    EXPECT_EQ(a.sf4PagesWanted.load(), 1u << 24) << "page 25 stays wanted";
    EXPECT_EQ(a.sf5PagesWanted.load(), 1u << 24);
    // PRN 1 and 3 stay required here, so a wrong shift for PRN 0 or 33 could show up as a changed
    // mask.
    needs.almanacRequiredMask = 0x5u;
    EXPECT_EQ(NvFmAwtAlmanacPageDone(context.get(), 0), ENvOk);
    EXPECT_EQ(NvFmAwtAlmanacPageDone(context.get(), 33), ENvOk);
    EXPECT_EQ(needs.almanacRequiredMask.load(), 0x5u) << "no bit outside PRN 1..32";
}

TEST(AidingWhileTracking, AlmanacWeekWidenedToTheNearestFullWeek) {
    struct Case {
        uint8_t week8;
        uint16_t reference;
        uint16_t week;
    };
    // The signed 8-bit difference from the reference's low byte decides the week. 2190 ends in
    // 0x8E (142), so 0x0D gives 13 - 142 = -129, which wraps to +127 and yields 2317.
    const Case cases[] = {
        {0xFF, 0x0500, 0x04FF},  // one week behind, across the byte
        {0x00, 0x04FF, 0x0500},  // one week ahead, across the byte
        {0x8E, 2190, 2190},     {0x8F, 2190, 2191},
        {0x8D, 2190, 2189},     {0x0E, 2190, 2062},  // 128 ahead is taken as 128 behind
        {0x0D, 2190, 2317},                          // 127 ahead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.week8) + " near " + std::to_string(c.reference));
        EXPECT_EQ(NvFmAwtWeekNear(c.week8, c.reference), c.week);
    }
}

TEST(AidingWhileTracking, BitOffsetFromTheRangeAndTheSnapshotMillisecond) {
    struct Case {
        const char* name;
        uint32_t nanoseconds;
        float rangeMs;  // light time of the range
        uint32_t offset;
    };
    // Expected offsets are in 2 ms steps, rounded up: light time less the milliseconds past the 20
    // ms edge, less 60, plus 20 if negative. 86 ms leaves 26 and gives 13, so values above 20 are
    // not folded back.
    const Case cases[] = {
        {"70 ms at a whole 20 ms: the edge 10 ms in", 0, 70.0f, 5},
        {"86 ms", 0, 86.0f, 13},
        {"snapshot 7 ms past the edge", 7000000, 70.2f, 2},
        {"nanoseconds round to the millisecond", 6600000, 70.2f, 2},
        {"65 ms at 10 ms past: -5 ms becomes the edge 15 ms in", 10000000, 65.2f, 8},
        {"67 ms at 19 ms past: -12 ms becomes 8 ms in", 19000000, 67.0f, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns light time into metres by dividing seconds by the seconds light needs per metre.
        const float range = c.rangeMs / 1000.0f / 3.335641e-9f;
        // No case expects 99, so an offset that was never written fails the comparison.
        uint32_t offset = 99;
        EXPECT_EQ(NvFmAwtBitOffset(nullptr, SNvGpsTime{2190, 1000, c.nanoseconds}, &offset, range),
                  ENvOk);
        EXPECT_EQ(offset, c.offset);
    }
    uint32_t offset = 99;
    // A range of zero or less has no usable light time and must be reported as a failure.
    EXPECT_EQ(NvFmAwtBitOffset(nullptr, SNvGpsTime{}, &offset, 0.0f), ENvGeneralFailure);
    EXPECT_EQ(NvFmAwtBitOffset(nullptr, SNvGpsTime{}, &offset, -1.0f), ENvGeneralFailure);
}

TEST(AidingWhileTracking, PagesResetForgetsReferencesAndOnlyFullDropsPendingPages) {
    NvFlowContext context = NvFlowContextMake();
    SNvAwtArea& a = context->flow->awt;
    a.almanacRef[12] = {100, 2190};
    a.almanacRefKnown = 1;
    a.pendingPages[5].almanac.toa = 100;
    a.pendingPages[5].almanac.svId = 5;
    a.pendingPages[5].transmitter = 12;
    a.pendingCount = 1;
    // A partial reset must keep the pending page and its count; only the full reset below empties
    // them.
    EXPECT_EQ(NvFmAwtAlmanacPagesReset(context.get(), 0), ENvOk);
    EXPECT_EQ(a.almanacRef[12].toa, kNvAwtNoToa);
    EXPECT_EQ(a.almanacRefKnown, 0u);
    EXPECT_EQ(a.pendingCount, 1u);
    EXPECT_EQ(a.pendingPages[5].almanac.toa, 100);
    EXPECT_EQ(NvFmAwtAlmanacPagesReset(context.get(), 1), ENvOk);
    EXPECT_EQ(a.pendingCount, 0u);
    // Every slot is checked, not just the one filled above, because an empty slot is marked by
    // kNvAwtNoToa.
    for (const SNvAwtPendingPage& p : a.pendingPages) EXPECT_EQ(p.almanac.toa, kNvAwtNoToa);
}

}  // namespace

}  // namespace aidingwhiletracking_test
}  // namespace
