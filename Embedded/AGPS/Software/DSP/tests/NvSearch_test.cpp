/*
 * Runs the GPS snapshot search on simulated raw streams and checks its result codes, its
 * measurements and the arithmetic of its helpers. A simulated sky supplies both the stream and the
 * true values; RequestFor turns a chosen satellite order into a request, and Search sends it
 * through one of three forms, leaving the measurement set and the per-PRN results in a SearchRun.
 * The context inside the work pad carries state from step to step, so the test that wants
 * measurements straight from the correlator first fills in the transposed samples and the
 * oscillator terms by hand. The helper tests use small inputs whose answers can be worked out on
 * paper.
 */
#include "NvSearch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "support/NvSearchTestSupport.h"
#include "support/NvSkipClock.h"

namespace {
namespace nvsearch_test {

namespace {

using nvsearchtest::SatelliteCase;

// PerSatellite calls the loop directly. The other two go through NvSearchSatellites and differ
// only in the age put in the satellite table, which decides the path taken there.
enum class Form { PerSatellite, Fft, WideWindow };

// Owns the pad as well as the outputs, because the checks read the per-PRN results from the
// context after Search has returned. strong starts at -1, a value no count can have, so a count
// that was not written shows.
struct SearchRun {
    int32_t result = 0;
    SNvMeasurementSet set{};
    int16_t indices[33] = {};
    int16_t strong = -1;
    std::unique_ptr<nvsearchtest::WorkPad> pad = std::make_unique<nvsearchtest::WorkPad>();
};

// One search of the snapshot. The per-satellite form is called directly;
// through the job's entry the satellite table makes every satellite 100 s old
// (a 512-bin window, 64-sample code window: the FFT form) or 1000 s old (a
// code window of 406 samples, too wide for it: the per-satellite form).
void Search(Form form, const std::vector<uint8_t>& raw, const SNvSnapRequest& r, SearchRun* out,
            uint32_t flags = 0, const std::atomic<int32_t>* cancel = nullptr) {
    const SNvSpThresholds t = nvsearchtest::Thresholds();
    SNvSearchContext* c = out->pad->context();
    if (form == Form::PerSatellite) {
        // The direct call readies the context and the set itself, and must do so before the loop
        // runs on them.
        NvSearchInit(c, &r, &out->set);
        out->result = NvSearchSatellitesLoop(c, raw.data(), &r, 512, &out->set, &t, out->indices,
                                             flags, cancel);
        // The loop has no output argument for the strong count, so it is read from the context.
        out->strong = c->strongCount;
        return;
    }
    SNvSatTableEntry table[kNvSatTableSize] = {};
    // The age is subtracted from an unsigned second of the week, so the time tag must lie at least
    // 1000 s into its week or the time wraps. The tag of 345600 used here gives 344600 for the
    // wide window.
    const uint32_t age = form == Form::Fft ? 100 : 1000;
    for (auto& e : table) e.time = SNvGpsTime{r.timeTag.week, r.timeTag.seconds - age, 0};
    out->result = NvSearchSatellites(c, NvSearchGetWorkPadSize(), raw.data(), &r, 512, table,
                                     r.timeTag.week, r.timeTag.seconds, &out->set, &t, out->indices,
                                     r.snapDrift, flags, &out->strong, cancel);
}

class SearchForms : public ::testing::TestWithParam<Form> {};

// Twelve satellites from 45 to 30 dB-Hz, the oscillator 0.2 ppm off and the
// request not knowing it. Listed strongest first and weakest first, the stop
// rule ends each search after six strong satellites, so the two searches
// between them measure all twelve.
TEST_P(SearchForms, FindsTheListedSatellitesAndLearnsTheOscillator) {
    NvSkipClockScope clock;
    const auto s = nvsearchtest::TwelveSatellites(3);
    const std::vector<uint8_t> raw = gpssim::RawStream(s.sim);
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                                  {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.front() == 0 ? "strongest first" : "weakest first");
        // A new run for each order: results left by the first order would otherwise make
        // satellites the second one skips look searched.
        SearchRun run;
        Search(GetParam(), raw, nvsearchtest::RequestFor(s, order), &run);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.strong, 6) << "the sixth strong satellite stops the search";
        EXPECT_EQ(run.set.count, 6);
        EXPECT_EQ(run.set.kind, 1);
        EXPECT_EQ(run.set.lengthMs, 512);
        EXPECT_EQ(run.set.week, 2190);
        EXPECT_EQ(run.set.seconds, 345600u);
        EXPECT_NEAR(run.set.driftCorrection, s.oscillatorPpm, 0.005)
            << "0.005 ppm: the stated drift accuracy";
        for (size_t i = 0; i < order.size(); ++i) {
            const SatelliteCase& c = s.satellites[static_cast<size_t>(order[i])];
            // The context's results are indexed by PRN, not by the place in the request's list.
            const SNvSearchResult& e = run.pad->context()->results[c.prn];
            // i is the place in the search order, not the satellite's number: weakest first, the
            // six searched are satellites 11 down to 6.
            const bool searched = i < 6;
            EXPECT_EQ(e.found, searched ? 1 : 0) << "PRN " << int{c.prn};
            if (!searched) continue;
            // An oscillator 0.2 ppm off moves the 1575.42 MHz carrier by about 315 Hz, far beyond
            // the 2 Hz allowed below, so the true Doppler alone would be the wrong reference.
            const double apparent = gpssim::ApparentDopplerHz(c.dopplerHz, s.oscillatorPpm);
            const double chipError = nvsearchtest::ChipError(e.codePhase, c.codePhaseChips);
            std::printf(
                "%s C/N0 %.1f dB-Hz PRN %2d: ratio %.1f dB, Doppler error %+.2f Hz, code error "
                "%.3f chip (%+.3f) dopp %.0f\n",
                GetParam() == Form::Fft ? "FFT" : "per-satellite", c.cn0DbHz, c.prn, e.snr,
                e.doppler - apparent, chipError, e.codePhase - c.codePhaseChips, apparent);
            // The entry is looked up by PRN, so the test does not depend on the order in which the
            // set is filled.
            const SNvSvMeasurement* m = nullptr;
            for (int k = 0; k < run.set.count; ++k) {
                if (run.set.entries[k].prn == c.prn) m = &run.set.entries[k];
            }
            ASSERT_NE(m, nullptr) << "PRN " << int{c.prn};
            // Status 0 needs a ratio strictly above 15 dB; a satellite at 15 or below is still in
            // the set, with status 3.
            EXPECT_EQ(m->source, e.snr > 15.0f ? 0 : 3);
            // Below 35 dB-Hz a satellite has to be found and listed, but its Doppler, code phase
            // and ratio are not held to the limits that follow.
            if (c.cn0DbHz < 35.0) continue;
            EXPECT_NEAR(e.doppler, apparent, 2.0)
                << "2 Hz: the stated Doppler accuracy, PRN " << int{c.prn};
            // Over seeds 3 to 10 the worst error at 35 dB-Hz and above is
            // 0.092 chip in the FFT form (it wipes the bits in 2-ms slots of
            // a 256-row window and works on 4-bit row spectra), 0.067 in the
            // per-satellite form.
            EXPECT_LT(chipError, 0.1) << "0.1 chip: the stated code accuracy, PRN " << int{c.prn};
            EXPECT_GT(e.snr, 15.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SearchForms,
                         ::testing::Values(Form::PerSatellite, Form::Fft, Form::WideWindow),
                         [](const ::testing::TestParamInfo<Form>& i) {
                             // GoogleTest puts these names into the test names, so they must be
                             // unique and made of letters, digits and underscores; a new form
                             // needs its own branch, or it would share the name PerSatellite.
                             return i.param == Form::Fft          ? std::string("Fft")
                                    : i.param == Form::WideWindow ? std::string("WideWindow")
                                                                  : std::string("PerSatellite");
                         });

TEST(NvSearchSatellitesLoop, WithNothingFoundStopsAfterTheSixthListedSatellite) {
    NvSkipClockScope clock;
    auto s = nvsearchtest::TwelveSatellites(4);
    // Only the simulator's copy is weakened, and this has to happen before the stream is generated
    // from it.
    for (auto& g : s.sim.satellites) g.cn0DbHz = 10.0;
    const std::vector<uint8_t> raw = gpssim::RawStream(s.sim);
    SearchRun run;
    Search(Form::PerSatellite, raw,
           nvsearchtest::RequestFor(s, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), &run);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.set.count, 0);
    EXPECT_EQ(run.set.kind, 0);
    int processed = 0;
    // found marks a satellite as processed, not as detected: these flags add up to six although
    // the set is empty. The sum is a count because the flag is 0 or 1.
    for (const auto& c : s.satellites) processed += run.pad->context()->results[c.prn].found;
    EXPECT_EQ(processed, 6);

    // Reporting every satellite keeps the weak ones, with status 3.
    SearchRun all;
    // A second run with its own pad, so that the flag is the one difference from the search above.
    Search(Form::PerSatellite, raw,
           nvsearchtest::RequestFor(s, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), &all,
           ENvSearchReportAll);
    ASSERT_EQ(all.result, 0);
    EXPECT_EQ(all.set.count, 6);
    for (int k = 0; k < all.set.count; ++k) EXPECT_EQ(all.set.entries[k].source, 3);
}

TEST(NvSearchSatellitesLoop, CancelledSearchLeavesTheSetAsItWas) {
    NvSkipClockScope clock;
    const auto s = nvsearchtest::TwelveSatellites(5);
    const std::vector<uint8_t> raw = gpssim::RawStream(s.sim);
    SearchRun run;
    std::atomic<int32_t> cancel{1};
    const SNvSpThresholds t = nvsearchtest::Thresholds();
    const SNvSnapRequest r = nvsearchtest::RequestFor(s, {0, 1});
    // A count the search did not produce, so any write to it shows.
    run.set.count = 5;
    // Called without the Search helper, whose NvSearchInit also receives the set; here a changed
    // count could only come from the loop.
    EXPECT_EQ(NvSearchSatellitesLoop(run.pad->context(), raw.data(), &r, 512, &run.set, &t,
                                     run.indices, 0, &cancel),
              ENvSearchCancelled);
    EXPECT_EQ(run.set.count, 5);
}

TEST(NvSearchArguments, RefusalsAndTheirCodes) {
    NvSkipClockScope clock;
    const SNvSpThresholds t = nvsearchtest::Thresholds();
    const auto s = nvsearchtest::TwelveSatellites(6);
    SNvSnapRequest r = nvsearchtest::RequestFor(s, {0});
    nvsearchtest::WorkPad pad;
    // 512 ms at 256 bytes each: 1024 samples a millisecond, two bits a sample. The buffer has the
    // full length, so the refusals do not come from short data.
    std::vector<uint8_t> raw(512 * 256, 0);
    SNvMeasurementSet set{};
    int16_t indices[33];
    SNvSatTableEntry table[kNvSatTableSize] = {};
    // Starts at -1 so that the 0 expected after the refused calls proves a write.
    int16_t strong = -1;
    // The calls run while this array is being built, in the order listed, and the results are
    // compared afterwards. Each case spoils one argument. A length of 256 ms is refused by the
    // entry although the loop accepts it, as the shorter-snapshot test shows.
    struct Case {
        const char* name;
        int32_t result;
    } cases[] = {
        {"null table",
         NvSearchSatellites(pad.context(), NvSearchGetWorkPadSize(), raw.data(), &r, 512, nullptr,
                            2190, 345600, &set, &t, indices, 0.0f, 0, &strong, nullptr)},
        {"null samples",
         NvSearchSatellites(pad.context(), NvSearchGetWorkPadSize(), nullptr, &r, 512, table, 2190,
                            345600, &set, &t, indices, 0.0f, 0, &strong, nullptr)},
        {"small pad",
         NvSearchSatellites(pad.context(), NvSearchGetWorkPadSize() - 1, raw.data(), &r, 512, table,
                            2190, 345600, &set, &t, indices, 0.0f, 0, &strong, nullptr)},
        {"256 ms",
         NvSearchSatellites(pad.context(), NvSearchGetWorkPadSize(), raw.data(), &r, 256, table,
                            2190, 345600, &set, &t, indices, 0.0f, 0, &strong, nullptr)},
        {"loop: 100 ms",
         NvSearchSatellitesLoop(pad.context(), raw.data(), &r, 100, &set, &t, indices, 0, nullptr)},
        {"loop: null set", NvSearchSatellitesLoop(pad.context(), raw.data(), &r, 512, nullptr, &t,
                                                  indices, 0, nullptr)},
    };
    // Matched to the cases by position, so a new case needs its code at the same place here. A
    // null set given to the loop has a code of its own, distinct from the entry's bad argument.
    const int32_t expected[] = {ENvSearchBadArgument, ENvSearchBadArgument,
                                ENvSearchBadArgument, ENvSearchBadLength,
                                ENvSearchBadLength,   ENvSearchLoopBadArgument};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, expected[i]) << cases[i].name;
    EXPECT_EQ(strong, 0) << "the strong count is cleared by a refused call";

    // A predicted bit of 0: the correlator refuses the satellite (-2153), its entry stays.
    r.predictedBits[3] = 0;
    // A marker entry: a completed run writes found as 1, so a 7 that survives shows that the
    // correlator left the entry alone.
    pad.context()->results[s.satellites[0].prn] = SNvSearchResult{7, 1.0f, 2, 3.0f, 4.0f, 5.0f};
    SNvSearchContext* c = pad.context();
    // No NvSearchInit has run on this pad, so the two oscillator terms are set by hand.
    c->clockBias = 0.0f;
    c->learnedOffset = 0.0f;
    // A view into the request, not a copy: restoring the bit in r further down is seen through
    // this pointer.
    const auto* bits = reinterpret_cast<const int8_t*>(r.predictedBits);
    EXPECT_EQ(NvFreqDomainCorrelate(c, 0, &r.predictedList, 0.0f, bits, 512, 512, 0, c->results,
                                    6.31f, 0.1585f, nullptr),
              ENvSearchBadBits);
    // Restored so that each refusal below has only its own cause.
    r.predictedBits[3] = 1;
    EXPECT_EQ(NvFreqDomainCorrelate(c, 0, &r.predictedList, 0.0f, bits, 100, 64, 0, c->results,
                                    6.31f, 0.1585f, nullptr),
              ENvSearchBadLength);
    // A span of 256 ms cannot fit in a snapshot of 128 ms. Both are lengths the search otherwise
    // takes, so the code is for the pair.
    EXPECT_EQ(NvFreqDomainCorrelate(c, 0, &r.predictedList, 0.0f, bits, 128, 256, 0, c->results,
                                    6.31f, 0.1585f, nullptr),
              ENvSearchBadSpan);
    std::atomic<int32_t> cancel{1};
    EXPECT_EQ(NvFreqDomainCorrelate(c, 0, &r.predictedList, 0.0f, bits, 512, 512, 0, c->results,
                                    6.31f, 0.1585f, &cancel),
              ENvSearchCancelled);
    EXPECT_EQ(c->results[s.satellites[0].prn].found, 7)
        << "refused and cancelled runs leave the entry";
    EXPECT_EQ(c->results[s.satellites[0].prn].codePhase, 1.0f);
}

TEST(NvSearchContextSize, GettersCoverTheContextAndTheMinimums) {
    // The fixed figures are lower bounds, not exact sizes. The context may grow past them as long
    // as the getter still covers the structure and the pad still covers the context.
    EXPECT_GE(NvSearchGetContextSize(), 868216u);
    EXPECT_GE(NvSearchGetContextSize(), sizeof(SNvSearchContext));
    EXPECT_GE(NvSearchGetWorkPadSize(), 869312u);
    EXPECT_GE(NvSearchGetWorkPadSize(), NvSearchGetContextSize());
    EXPECT_EQ(NvSearchCheckContext(nullptr), -1);
    int x = 0;
    // The address of a plain int passes too, so a 0 says nothing about what the pointer points at.
    EXPECT_EQ(NvSearchCheckContext(&x), 0);
}

TEST(NvSearchSelectWindows, AgesGiveSpansAndCodeWindows) {
    const uint16_t week = 2190;
    const uint32_t now = 100000;
    // Ages are whole seconds with 604800 to the week. Five seconds later in the previous week
    // gives 604800 - 5, and week 0 gives 2190 * 604800 + 100000 = 1324612000, which fits 32 bits.
    // A time in the future takes the maximum age instead of a wrapped difference.
    struct AgeCase {
        const char* name;
        SNvGpsTime last;
        uint32_t age;
    } ages[] = {
        {"same week", {week, now - 10, 0}, 10},
        {"previous week", {week - 1, now + 5, 0}, 604800 - 5},
        {"three weeks back: whole weeks counted", {week - 3, now, 0}, 3 * 604800},
        {"a later week: the oldest", {week + 1, 0, 0}, kNvSearchAgeMax},
        {"a later second: the oldest", {week, now + 1, 0}, kNvSearchAgeMax},
        {"week 0: every week counted", {0, 0, 0}, 2190u * 604800u + now},
    };
    for (const auto& a : ages) EXPECT_EQ(NvSearchSatelliteAge(week, now, a.last), a.age) << a.name;

    // One age sets the span and window of the whole list. Of 500, 5, 900, 6, 7, 8 the fourth
    // smallest is 8, so the span is 128 in spite of the two old entries; with three listed the
    // first age, 100, gives 512. The integer division keeps the grown windows even: 61 / 2 is 30,
    // giving 126, and 341 / 2 is 170, giving 406.
    struct WindowCase {
        const char* name;
        std::vector<uint32_t> agesS;  // per listed satellite
        int16_t span;
        int32_t window;
        int32_t wide;
    } windows[] = {
        {"10 s", {10, 10, 10, 10, 10}, 128, 64, 0},
        {"20 s", {20, 20, 20, 20}, 256, 64, 0},
        {"100 s", {100, 100, 100, 100}, 512, 64, 0},
        {"the fourth smallest age rules", {500, 5, 900, 6, 7, 8}, 128, 64, 0},
        {"three listed: the first one's age", {100, 5, 5}, 512, 64, 0},
        {"181 s: the window grows", {181, 181, 181, 181}, 512, 2 * (61 / 2 + 33), 1},
        {"1000 s", {1000, 1000, 1000, 1000}, 512, 2 * (341 / 2 + 33), 1},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        SNvSatPredictionList list{};
        SNvSatTableEntry table[kNvSatTableSize] = {};
        for (size_t i = 0; i < w.agesS.size(); ++i) {
            list.entries[i].prn = static_cast<uint8_t>(i + 1);
            // The table is indexed by PRN, and the PRNs here start at 1, hence i + 1 against i in
            // the list.
            table[i + 1].time = SNvGpsTime{week, now - w.agesS[i], 0};
        }
        list.count = static_cast<uint16_t>(w.agesS.size());
        SNvSearchWindows out{};
        // The return value tells whether the code window has grown past 64 samples.
        EXPECT_EQ(NvSearchSelectWindows(&list, table, week, now, &out), w.wide);
        for (size_t i = 0; i < w.agesS.size(); ++i) {
            EXPECT_EQ(out.span[i], w.span);
            EXPECT_EQ(out.codeWindow[i], w.window);
        }
    }
}

TEST(NvSearchUpdateCounts, LearningAndTheStopRule) {
    const SNvSpThresholds t = nvsearchtest::Thresholds();
    nvsearchtest::WorkPad pad;
    SNvSearchContext* c = pad.context();
    // The bias is set to 300 rather than 0, so that its being dropped at the first strong
    // satellite can be seen. The counts and the Doppler sum carry over from call to call and must
    // be cleared before each sequence.
    auto reset = [&] {
        c->strongCount = c->weakCount = 0;
        c->dopplerSum = c->learnedOffset = 0.0f;
        c->clockBias = 300.0f;
    };
    reset();
    // Two strong satellites 310.6 and 320.2 Hz above their predictions: the
    // bias is dropped and the offset is the mean in whole hertz.
    EXPECT_FALSE(NvSearchUpdateCounts(c, SNvSearchResult{1, 0, 0, 1310.6f, 20.0f, 1000.0f}, 0, &t));
    EXPECT_EQ(c->clockBias, 0.0f);
    // 1310.6 - 1000 = 310.6, cut to whole hertz.
    EXPECT_EQ(c->learnedOffset, 310.0f);
    EXPECT_FALSE(NvSearchUpdateCounts(c, SNvSearchResult{1, 0, 0, -179.8f, 20.0f, -500.0f}, 1, &t));
    // -179.8 - (-500) = 320.2, and the mean of 310.6 and 320.2 is 315.4, cut to 315. The sum keeps
    // its fractions; only the mean is cut.
    EXPECT_EQ(c->learnedOffset, 315.0f);
    EXPECT_EQ(c->strongCount, 2);
    // A strong satellite counts as weak as well, so the weak count includes the strong ones.
    EXPECT_EQ(c->weakCount, 2);
    // A weak one counts as weak only.
    EXPECT_FALSE(NvSearchUpdateCounts(c, SNvSearchResult{1, 0, 0, 0.0f, 14.5f, 900.0f}, 2, &t));
    EXPECT_EQ(c->strongCount, 2);
    EXPECT_EQ(c->weakCount, 3);
    // The weak one lay 900 Hz below its prediction, so the offset would have moved if weak
    // satellites took part in the mean.
    EXPECT_EQ(c->learnedOffset, 315.0f);

    // List indices start at 0, so 5 is the sixth satellite. Six strong ones stop the search there,
    // while six that are merely weak do not: that takes a seventh, at index 6. With neither kind
    // by index 5 the search gives up, but a single weak one is enough to carry it through all
    // eight.
    struct StopCase {
        const char* name;
        std::vector<float> ratios;
        size_t stopsAfter;  // list index of the satellite that stops, or the size when none does
    } cases[] = {
        {"sixth strong", {20, 20, 20, 20, 20, 20, 20}, 5},
        {"seventh weak", {14.5f, 14.5f, 14.5f, 14.5f, 14.5f, 14.5f, 14.5f, 14.5f}, 6},
        {"nothing after the sixth listed", {1, 1, 1, 1, 1, 1, 1}, 5},
        {"one weak keeps it going", {1, 14.5f, 1, 1, 1, 1, 1, 1}, 8},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.name);
        reset();
        size_t stopped = sc.ratios.size();
        for (size_t i = 0; i < sc.ratios.size(); ++i) {
            if (NvSearchUpdateCounts(c, SNvSearchResult{1, 0, 0, 0, sc.ratios[i], 0},
                                     static_cast<int>(i), &t)) {
                stopped = i;
                break;
            }
        }
        EXPECT_EQ(stopped, sc.stopsAfter);
    }
}

TEST(NvFreqDomainWindow, HypothesesSplitIntoWindowsAndSubSteps) {
    int k = 0;
    float frac = 0.0f;
    NvSearchSplitKiloHertz(2300.0f, &k, &frac);
    EXPECT_EQ(k, 2);
    EXPECT_NEAR(frac, 0.3f, 1e-6f);
    int start = 0, end = 0;
    NvFreqDomainWindowBounds(frac, 512, 256, &start, &end);
    EXPECT_EQ(start, 28);
    EXPECT_EQ(end, 284);
    SNvFreqDomainSubSteps steps{};
    NvFreqDomainSubSteps(k, frac, &steps);
    const int16_t references[8] = {-2, -2, -2, -2, -2, -2, -1, -1};
    const int16_t notches[8] = {2, 2, 2, 2, 3, 3, 2, 2};
    // The two values do not change together: the notch goes to 3 at sub-step 4 and back to 2 at
    // sub-step 6, where the reference goes from -2 to -1.
    for (int l = 0; l < 8; ++l) {
        EXPECT_EQ(steps.reference[l], references[l]) << l;
        EXPECT_EQ(steps.notch[l], notches[l]) << l;
    }

    // An exact negative kilohertz splits into -2 and 1.0, not -1 and 0. The sum is still -1 kHz,
    // but the fraction can reach 1, so the window may be centred on the transform's full length.
    NvSearchSplitKiloHertz(-1000.0f, &k, &frac);
    EXPECT_EQ(k, -2);
    EXPECT_EQ(frac, 1.0f);
    NvFreqDomainWindowBounds(frac, 512, 256, &start, &end);
    EXPECT_EQ(start, 384) << "centred on bin 512, that is bin 0";
    EXPECT_EQ(end, 640);

    // A window below bin 0 wraps to the top of the transform.
    NvSearchSplitKiloHertz(-980.0f, &k, &frac);
    NvFreqDomainWindowBounds(frac, 64, 64, &start, &end);
    EXPECT_EQ(start, 32);
    EXPECT_EQ(end, 96);
    NvSearchSplitKiloHertz(10.0f, &k, &frac);
    NvFreqDomainWindowBounds(frac, 512, 512, &start, &end);
    // Centred on bin 4 the window would start at 4 - 256 = -252; adding the length of 512 gives
    // 260. The end remains start plus span, 772, so it can lie past the transform and bins there
    // have to be taken modulo its length.
    EXPECT_EQ(start, 260);
    EXPECT_EQ(end, 772);
}

TEST(NvSearchReplicaResample, AllOnesAndTheChipOrder) {
    int16_t code[1025];
    int16_t out[2048];
    code[0] = 0;
    code[1024] = 0;
    for (int i = 1; i < 1024; ++i) code[i] = 1;
    NvSearchReplicaResample(code, out);
    // The first sample stays below the full scale the others reach. code[0] is the one zero that
    // can count here, since code[1024] is not read.
    EXPECT_EQ(out[0], 18597);
    for (int n = 1; n < 1024; ++n) {
        // The output is complex pairs: the real part is at the 16-bit maximum and the imaginary
        // part is 0, since the code is real.
        ASSERT_EQ(out[2 * n], 32767) << n;
        ASSERT_EQ(out[2 * n + 1], 0) << n;
    }
    // c[1024] is never read.
    code[1024] = 99;
    int16_t again[2048];
    NvSearchReplicaResample(code, again);
    // Compares all 2048 values, including out[1], which the checks above pass over.
    EXPECT_EQ(std::memcmp(out, again, sizeof out), 0);
}

TEST(NvSearchCountAbove, CountsStrictlyAbove) {
    const int16_t pairs[8] = {3, 4, 0, 5, -5, 0, 1, 1};  // powers 25, 25, 25, 2
    uint16_t n = 0;
    NvSearchCountAbove(pairs, &n, 4, 24);
    EXPECT_EQ(n, 3);
    // The power 25 equals the threshold and is not counted. The 3 left in n by the call before
    // also shows that the count is assigned, not added to.
    NvSearchCountAbove(pairs, &n, 4, 25);
    EXPECT_EQ(n, 0);
}

// The transposed store holds sample 8w + p of millisecond m in plane p of row
// w: the gather of block w gives back each sample's signs.
TEST(NvSearchTransposeSamples, GatherGivesBackEverySample) {
    const int len = 64;
    std::vector<uint8_t> stream(256 * len);
    // A fixed seed, so a failure can be repeated with the same bytes.
    std::mt19937 rng(9);
    for (auto& b : stream) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> store(kNvSearchTransposedBytes, 0);
    NvSearchTransposeSamples(stream.data(), store.data(), len, 128);
    // Eight planes, one for each sample of a 16-bit word, each with an I, Q pair for every
    // millisecond.
    std::vector<int16_t> gather(8 * 2 * len);
    // The shift to each plane's two-bit symbol in a word read low byte first: planes 0 to 3 come
    // from the high byte and 4 to 7 from the low one. For w = 1 and p = 0 this is bits 8 and 9 of
    // the word at byte 2 of the millisecond, sample 8.
    const int planeBit[8] = {8, 10, 12, 14, 0, 2, 4, 6};
    // The first two rows, one inside and the last of the 128.
    for (int w : {0, 1, 77, 127}) {
        NvSearchGatherRows(store.data(), gather.data(), w, len);
        for (int p = 0; p < 8; ++p) {
            for (int m = 0; m < len; ++m) {
                const int word = stream[256 * m + 2 * w] | (stream[256 * m + 2 * w + 1] << 8);
                const int symbol = (word >> planeBit[p]) & 3;
                ASSERT_EQ(gather[2 * len * p + 2 * m], (symbol & 1) != 0 ? -16384 : 16384)
                    << w << " " << p << " " << m;
                ASSERT_EQ(gather[2 * len * p + 2 * m + 1], (symbol & 2) != 0 ? -16384 : 16384);
            }
        }
    }
}

// Two correlator runs on two threads, each on its own context, give what
// two runs one after the other give.
TEST(NvFreqDomainCorrelate, RunsOnTwoThreadsEqualRunsInTurn) {
    NvSkipClockScope clock;
    const auto s = nvsearchtest::TwelveSatellites(8);
    const std::vector<uint8_t> raw = gpssim::RawStream(s.sim);
    const SNvSnapRequest r = nvsearchtest::RequestFor(s, {0, 1});
    const auto* bits = reinterpret_cast<const int8_t*>(r.predictedBits);
    // Stands in for the steps that come before the correlator in a full search: the samples have
    // to be transposed and the oscillator terms set before it runs.
    auto prepare = [&](SNvSearchContext* c) {
        std::memset(c->transposed, 0, sizeof c->transposed);
        NvSearchTransposeSamples(raw.data(), c->transposed, 512, 128);
        // In size this is the shift of the carrier by 0.2 ppm. The same value is passed as an
        // argument in run below, and the two have to agree.
        c->clockBias = -315.0f;
        c->learnedOffset = 0.0f;
    };
    auto run = [&](SNvSearchContext* c, int satellite) {
        return NvFreqDomainCorrelate(c, satellite, &r.predictedList, -315.0f, bits, 512, 256, 0,
                                     c->results, 6.31f, 0.1585f, nullptr);
    };
    nvsearchtest::WorkPad a, b, inTurn;
    prepare(a.context());
    prepare(b.context());
    prepare(inTurn.context());
    ASSERT_EQ(run(inTurn.context(), 0), 0);
    // This second run uses the context the first has just worked in, while its threaded
    // counterpart gets a freshly prepared one. Equal results therefore also show that a run leaves
    // nothing behind that changes the next.
    ASSERT_EQ(run(inTurn.context(), 1), 0);
    int32_t ra = -1, rb = -1;
    // The threads share the stream and the request, which are captured by reference and must not
    // change until both have joined. Each writes its own context and result variable.
    std::thread ta([&] { ra = run(a.context(), 0); });
    std::thread tb([&] { rb = run(b.context(), 1); });
    // Both joins come before the assertions: an ASSERT that returned with a thread still joinable
    // would end the whole program.
    ta.join();
    tb.join();
    ASSERT_EQ(ra, 0);
    ASSERT_EQ(rb, 0);
    for (int i = 0; i < 2; ++i) {
        const uint8_t prn = r.predictedList.entries[i].prn;
        const SNvSearchResult& x = (i == 0 ? a : b).context()->results[prn];
        const SNvSearchResult& y = inTurn.context()->results[prn];
        EXPECT_EQ(x.found, 1);
        // Exact equality of floating-point values is intended: both runs do the same arithmetic on
        // the same input, so a difference would point to shared state.
        EXPECT_EQ(x.codePhase, y.codePhase);
        EXPECT_EQ(x.codeIndex, y.codeIndex);
        EXPECT_EQ(x.doppler, y.doppler);
        EXPECT_EQ(x.snr, y.snr);
    }
}

}  // namespace

namespace {

TEST(NvSearchFft, WindowChecks) {
    NvSkipClockScope clock;
    const SNvSpThresholds t = nvsearchtest::Thresholds();
    const auto s = nvsearchtest::TwelveSatellites(6);
    // Constant bytes are enough, since only the result code is checked and no satellite has to be
    // found.
    const std::vector<uint8_t> raw(512 * 256, 0x5a);
    // For 512 ms a window of 256 is accepted with a span of 256 or 128, while 200, or 65 with a
    // span of 512, is refused and not rounded. The length of 440 ms is refused here although the
    // loop takes it.
    struct Case {
        const char* name;
        int length;
        int16_t span;
        int32_t window;
        uint8_t bit3;
        int32_t expected;
    } cases[] = {
        {"span 256, window exactly 256", 512, 256, 256, 1, 0},
        {"span 256, window 200", 512, 256, 200, 1, ENvSearchBadArgument},
        {"span 512, window 65", 512, 512, 65, 1, ENvSearchBadArgument},
        {"span 128, window 256", 512, 128, 256, 1, 0},
        {"span 100", 512, 100, 64, 1, ENvSearchBadArgument},
        {"span longer than the snapshot", 256, 512, 64, 1, ENvSearchBadSpan},
        {"440 ms", 440, 256, 64, 1, ENvSearchBadLength},
        {"a predicted bit of 0", 512, 512, 64, 0, ENvSearchBadBits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SNvSnapRequest r = nvsearchtest::RequestFor(s, {0});
        r.predictedBits[3] = c.bit3;
        // Filled by hand in place of NvSearchSelectWindows, which allows combinations it would not
        // choose. One entry is enough for a request that lists one satellite.
        SNvSearchWindows w{};
        w.span[0] = c.span;
        w.codeWindow[0] = c.window;
        SearchRun run;
        EXPECT_EQ(NvSearchFft(run.pad->context(), NvSearchGetWorkPadSize(), raw.data(), &r,
                              c.length, &run.set, &t, run.indices, 0.0f, 0, &w, nullptr),
                  c.expected);
    }
}

}  // namespace

namespace {

// Shorter snapshots: 440 ms takes 512-point transforms of 440 tapered
// values, the shorter ones transforms of their own length.
TEST(NvSearchSatellitesLoop, ShorterSnapshots) {
    NvSkipClockScope clock;
    auto s = nvsearchtest::TwelveSatellites(12, 0.0);
    // The true values and the simulator's list are parallel, so both are cut to one entry and
    // index 0 remains the same satellite in each.
    s.satellites.resize(1);
    s.sim.satellites.resize(1);
    s.sim.satellites[0].cn0DbHz = 45.0;
    const std::vector<uint8_t> raw = gpssim::RawStream(s.sim);
    const SatelliteCase& c = s.satellites[0];
    // The bin width is 1000 Hz over the transform length: 1000 / 128 is 7.8 Hz, so 0.8 is allowed.
    // For 440 ms the 512-point transform counts, 1.95 Hz, hence 0.2.
    struct Case {
        int length;
        double dopplerHz;  // tolerance: a tenth of the bin width
    } cases[] = {{128, 0.8}, {256, 0.4}, {440, 0.2}, {64, 1.6}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.length);
        SNvSnapRequest r = nvsearchtest::RequestFor(s, {0});
        // The length is given twice, here and as an argument of the loop, and the two are kept
        // equal.
        r.processLengthMs = static_cast<uint16_t>(k.length);
        SearchRun run;
        const SNvSpThresholds t = nvsearchtest::Thresholds();
        NvSearchInit(run.pad->context(), &r, &run.set);
        ASSERT_EQ(NvSearchSatellitesLoop(run.pad->context(), raw.data(), &r, k.length, &run.set, &t,
                                         run.indices, 0, nullptr),
                  0);
        ASSERT_EQ(run.set.count, 1);
        EXPECT_EQ(run.set.lengthMs, k.length);
        const SNvSvMeasurement& m = run.set.entries[0];
        // Compared with the true Doppler without the apparent-Doppler step, which is right only
        // for a sky without oscillator error.
        EXPECT_NEAR(m.doppler, c.dopplerHz, k.dopplerHz);
        EXPECT_LT(nvsearchtest::ChipError(m.codePhase, c.codePhaseChips), 0.1);
    }
}

}  // namespace

namespace {

// A satellite within a few hertz of a kilohertz multiple has its Doppler
// spectrum in rows of two kilohertz shifts; its peak must come out as strong
// and as well placed as one in the middle of a kilohertz.
TEST(NvSearchFft, SatellitesNearAKilohertzMultipleKeepTheirPeak) {
    NvSkipClockScope clock;
    std::vector<double> ratios;
    // 250 Hz has to stay first: it lies well inside a kilohertz, and its ratio is the one the
    // others are measured against.
    const double dopplers[] = {250.0, 0.0, 4.0, -3.0, 995.0, -1002.0};
    for (double doppler : dopplers) {
        SCOPED_TRACE(doppler);
        auto s = nvsearchtest::TwelveSatellites(13, 0.0);
        s.satellites.resize(1);
        s.sim.satellites.resize(1);
        // Set in both lists, since one drives the simulated signal and the other holds the values
        // the checks use; both must be changed before the stream and the request are made.
        s.satellites[0].dopplerHz = doppler;
        s.sim.satellites[0].dopplerHz = doppler;
        s.sim.satellites[0].cn0DbHz = 40.0;
        s.satellites[0].dopplerErrorHz = 0.0;
        const std::vector<uint8_t> raw = gpssim::RawStream(s.sim);
        SearchRun run;
        Search(Form::Fft, raw, nvsearchtest::RequestFor(s, {0}), &run);
        ASSERT_EQ(run.result, 0);
        const SNvSearchResult& e = run.pad->context()->results[s.satellites[0].prn];
        EXPECT_NEAR(e.doppler, doppler, 2.0);
        EXPECT_LT(nvsearchtest::ChipError(e.codePhase, s.satellites[0].codePhaseChips), 0.1);
        ratios.push_back(e.snr);
        // A step of phase between the rows of the two kilohertz cost 4 dB here.
        EXPECT_GT(e.snr, ratios.front() - 1.5f) << "against the satellite at 250 Hz";
    }
}

}  // namespace

}  // namespace nvsearch_test
}  // namespace
