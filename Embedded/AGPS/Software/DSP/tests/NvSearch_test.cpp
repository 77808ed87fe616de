#include "NvSearch.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/NvSearchTestSupport.h"
#include "support/NvSkipClock.h"

namespace {

using nvsearchtest::SatelliteCase;

// The code phase in chips that the search reports for a satellite whose
// code period starts codePhaseChips into the snapshot.
double ExpectedChips(const SatelliteCase& c) { return c.codePhaseChips; }

TEST(NvSearchSatellitesLoop, Explore) {
    NvSkipClockScope clock;
    const auto s = nvsearchtest::TwelveSatellites(3);
    const std::vector<uint8_t> raw = gpssim::RawStream(s.sim);
    for (const auto& order : {std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                              std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}) {
        nvsearchtest::WorkPad pad;
        SNvSnapRequest r = nvsearchtest::RequestFor(s, order);
        SNvMeasurementSet set{};
        int16_t indices[33] = {};
        const SNvSpThresholds t = nvsearchtest::Thresholds();
        NvSearchInit(pad.context(), &r, &set);
        ASSERT_EQ(NvSearchSatellitesLoop(pad.context(), raw.data(), &r, 512, &set, &t, indices, 0, nullptr), 0);
        for (const auto& c : s.satellites) {
            const SNvSearchResult& e = pad.context()->results[c.prn];
            const double apparent = gpssim::ApparentDopplerHz(c.dopplerHz, s.oscillatorPpm);
            std::printf("prn %2d cn0 %.1f found %d snr %.1f dopp %.1f (true %.1f) code %.3f (true %.3f) idx %d\n", c.prn,
                        c.cn0DbHz, e.found, e.snr, e.doppler, apparent, e.codePhase, ExpectedChips(c), e.codeIndex);
        }
        std::printf("count %d drift %f strong %d weak %d\n", set.count, set.driftCorrection,
                    pad.context()->strongCount, pad.context()->weakCount);
    }
}

}  // namespace
